#include "host/ui/change_password_dialog.h"

#include "base/crypto/password_hash.h"
#include "host/system_settings.h"
#include "host/testing/modal_answerer.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace host {
namespace {

using Mode = ChangePasswordDialog::Mode;
using testing::ModalAnswerer;

class ChangePasswordDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settings_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
    }

    void TearDown() override { SystemSettings::setDefaultFolderForTesting(QString()); }

    static void storePassword(const QString& password)
    {
        const QByteArray salt("fedcba9876543210fedcba9876543210");
        SystemSettings settings;
        settings.setPasswordProtectionEnabled(true);
        settings.setPasswordSalt(salt);
        settings.setPasswordHash(base::PasswordHash::hash(base::PasswordHash::SCRYPT, password, salt));
        ASSERT_TRUE(settings.save());
    }

    static QLineEdit* edit(QDialog* dialog, const char* name)
    {
        return dialog->findChild<QLineEdit*>(QLatin1String(name));
    }

    static QPushButton* button(QDialog* dialog, QDialogButtonBox::StandardButton which)
    {
        return dialog->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))->button(which);
    }

    QTemporaryDir settings_dir_;
};

struct Entry
{
    const char* name;
    const char* old_password;
    const char* new_password;
    const char* repeat;
    // Empty when the entry is accepted.
    const char* warning;
    // The editor that has the focus, with its whole text selected, after a refusal.
    const char* focused;
};

void runEntries(Mode mode, const Entry* begin, const Entry* end)
{
    for (const Entry* c = begin; c != end; ++c)
    {
        SCOPED_TRACE(c->name);
        ChangePasswordDialog dialog(mode);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        if (mode == Mode::CHANGE_PASSWORD)
            QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("edit_old_pass")), c->old_password);
        QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("edit_new_pass")), c->new_password);
        QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("edit_new_pass_repeat")), c->repeat);

        ModalAnswerer answerer;
        answerer.box(QMessageBox::Ok);
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                              ->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        if (!*c->warning)
        {
            ASSERT_EQ(finished.size(), 1);
            EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
            EXPECT_EQ(answerer.answered(), 0);
            EXPECT_EQ(dialog.newPassword(), QString::fromUtf8(c->new_password));
            continue;
        }
        ASSERT_EQ(answerer.seen(), QStringList{ QStringLiteral("Warning|") + QString::fromUtf8(c->warning) });
        EXPECT_EQ(finished.size(), 0);
        EXPECT_TRUE(dialog.isVisible());
        auto* focused = dialog.findChild<QLineEdit*>(QLatin1String(c->focused));
        EXPECT_EQ(dialog.focusWidget(), focused);
        if (!focused->text().isEmpty())
        {
            EXPECT_EQ(focused->selectedText(), focused->text());
        }
    }
}

TEST_F(ChangePasswordDialogTest, CreateModeRefusesEmptyAndDifferingEntriesAndTakesAnyOtherPassword)
{
    const Entry entries[] = {
        { "empty", "", "", "", "Password cannot be empty.", "edit_new_pass" },
        { "empty with repeat", "", "", "x", "Password cannot be empty.", "edit_new_pass" },
        { "differ", "", "Secret1", "Secret2", "The passwords entered do not match.", "edit_new_pass" },
        { "differ in case", "", "secret", "SECRET", "The passwords entered do not match.", "edit_new_pass" },
        { "one character", "", "a", "a", "", "" },
        { "weak but equal", "", "password", "password", "", "" },
    };
    runEntries(Mode::CREATE_NEW_PASSWORD, std::begin(entries), std::end(entries));
}

TEST_F(ChangePasswordDialogTest, ChangeModeChecksTheOldPasswordFirstThenTheNewOnes)
{
    storePassword(QStringLiteral("Old-pass1"));
    const Entry entries[] = {
        { "old empty", "", "New-pass1", "New-pass1", "You must enter your old password.", "edit_old_pass" },
        { "old wrong", "old-pass1", "New-pass1", "New-pass1", "You entered an incorrect old password.",
          "edit_old_pass" },
        { "old wrong and new empty", "nope", "", "", "You entered an incorrect old password.", "edit_old_pass" },
        { "new empty", "Old-pass1", "", "", "New password cannot be empty.", "edit_new_pass" },
        { "new differs", "Old-pass1", "New-pass1", "New-pass2", "The passwords entered do not match.",
          "edit_new_pass" },
        { "accepted", "Old-pass1", "n", "n", "", "" },
    };
    runEntries(Mode::CHANGE_PASSWORD, std::begin(entries), std::end(entries));
}

TEST_F(ChangePasswordDialogTest, ChangeModeWithoutStoredHashRefusesEveryOldPassword)
{
    SystemSettings settings;
    settings.setPasswordProtectionEnabled(true);
    ASSERT_TRUE(settings.save());
    const Entry entries[] = {
        { "any", "anything", "New-pass1", "New-pass1", "You entered an incorrect old password.", "edit_old_pass" },
    };
    runEntries(Mode::CHANGE_PASSWORD, std::begin(entries), std::end(entries));
}

TEST_F(ChangePasswordDialogTest, NewPasswordStopsAt32CharactersWhileTheRepeatTakesMoreAndNeverMatches)
{
    ChangePasswordDialog dialog(Mode::CREATE_NEW_PASSWORD);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QString typed(33, QLatin1Char('k'));
    QTest::keyClicks(edit(&dialog, "edit_new_pass"), typed);
    QTest::keyClicks(edit(&dialog, "edit_new_pass_repeat"), typed);
    EXPECT_EQ(edit(&dialog, "edit_new_pass")->text(), QString(32, QLatin1Char('k')));
    EXPECT_EQ(edit(&dialog, "edit_new_pass_repeat")->text(), typed);

    ModalAnswerer answerer;
    answerer.box(QMessageBox::Ok);
    QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(answerer.texts(), QStringList{ QStringLiteral("The passwords entered do not match.") });
    EXPECT_EQ(finished.size(), 0);
}

TEST_F(ChangePasswordDialogTest, CreateModeHidesTheOldPasswordRowAndLeavesNoGap)
{
    ChangePasswordDialog create(Mode::CREATE_NEW_PASSWORD);
    ChangePasswordDialog change(Mode::CHANGE_PASSWORD);
    create.show();
    change.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&create));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&change));
    QTest::qWait(0);
    QCoreApplication::processEvents();

    EXPECT_FALSE(edit(&create, "edit_old_pass")->isVisible());
    EXPECT_FALSE(create.findChild<QLabel*>(QStringLiteral("label_old_pass"))->isVisible());
    EXPECT_TRUE(edit(&change, "edit_old_pass")->isVisible());
    // The height is fixed to what the visible rows need.
    EXPECT_EQ(create.minimumHeight(), create.maximumHeight());
    EXPECT_EQ(create.height(), create.sizeHint().height());
    EXPECT_LT(create.height(), change.height());

    EXPECT_EQ(create.windowTitle(), QStringLiteral("Change Password"));
    EXPECT_EQ(button(&create, QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
    for (const char* name : { "edit_old_pass", "edit_new_pass", "edit_new_pass_repeat" })
        EXPECT_EQ(edit(&change, name)->echoMode(), QLineEdit::Password) << name;
}

TEST_F(ChangePasswordDialogTest, CancelRejectsWithoutChecking)
{
    ChangePasswordDialog dialog(Mode::CHANGE_PASSWORD);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    ModalAnswerer answerer;
    QTest::mouseClick(button(&dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
    EXPECT_EQ(answerer.answered(), 0);
}

} // namespace
} // namespace host
