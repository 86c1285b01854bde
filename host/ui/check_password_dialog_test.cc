#include "host/ui/check_password_dialog.h"

#include "base/crypto/password_hash.h"
#include "host/system_settings.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace host {
namespace {

// Answers the next message box with OK and keeps its title and text; gives up after 5 s.
class MessageBoxAnswerer
{
public:
    MessageBoxAnswerer()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            if (++polls_ > 250)
            {
                timer_.stop();
                return;
            }
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            title_ = box->windowTitle();
            text_ = box->text();
            ++answered_;
            timer_.stop();
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start();
    }

    int answered() const { return answered_; }
    const QString& title() const { return title_; }
    const QString& text() const { return text_; }

private:
    QTimer timer_;
    int polls_ = 0;
    int answered_ = 0;
    QString title_;
    QString text_;
};

class CheckPasswordDialogTest : public ::testing::Test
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
        const QByteArray salt("0123456789abcdef0123456789abcdef");
        SystemSettings settings;
        settings.setPasswordProtectionEnabled(true);
        settings.setPasswordSalt(salt);
        settings.setPasswordHash(base::PasswordHash::hash(base::PasswordHash::SCRYPT, password, salt));
        ASSERT_TRUE(settings.save());
    }

    static QLineEdit* edit(QDialog* dialog) { return dialog->findChild<QLineEdit*>(QStringLiteral("edit_pass")); }
    static QPushButton* button(QDialog* dialog, QDialogButtonBox::StandardButton which)
    {
        return dialog->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))->button(which);
    }

    QTemporaryDir settings_dir_;
};

TEST_F(CheckPasswordDialogTest, OnlyTheStoredPasswordOpensAndAWrongOneKeepsTheDialogOpen)
{
    storePassword(QStringLiteral("s3cret"));

    struct Case
    {
        const char* typed;
        bool accepted;
    } const cases[] = {
        { "", false },
        { "wrong", false },
        { "S3CRET", false },
        { "s3cret ", false },
        { "s3cret", true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        CheckPasswordDialog dialog;
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClicks(edit(&dialog), QString::fromUtf8(c.typed));

        MessageBoxAnswerer answerer;
        QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        if (c.accepted)
        {
            ASSERT_EQ(finished.size(), 1);
            EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
            EXPECT_EQ(answerer.answered(), 0);
            continue;
        }
        EXPECT_EQ(answerer.answered(), 1);
        EXPECT_EQ(answerer.title(), QStringLiteral("Warning"));
        EXPECT_EQ(answerer.text(), QStringLiteral("You entered an incorrect password."));
        EXPECT_EQ(finished.size(), 0);
        EXPECT_TRUE(dialog.isVisible());
        // Ready for another try.
        EXPECT_EQ(edit(&dialog)->selectedText(), edit(&dialog)->text());
    }
}

TEST_F(CheckPasswordDialogTest, WithoutStoredHashEveryPasswordIsRefused)
{
    SystemSettings settings;
    settings.setPasswordProtectionEnabled(true);
    ASSERT_TRUE(settings.save());

    CheckPasswordDialog dialog;
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    edit(&dialog)->setText(QStringLiteral("anything"));
    MessageBoxAnswerer answerer;
    QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(answerer.answered(), 1);
    EXPECT_EQ(finished.size(), 0);
}

TEST_F(CheckPasswordDialogTest, CancelEscapeAndCloseReject)
{
    storePassword(QStringLiteral("s3cret"));
    struct Case
    {
        const char* name;
        std::function<void(QDialog*)> act;
    } const cases[] = {
        { "cancel", [](QDialog* d) { QTest::mouseClick(button(d, QDialogButtonBox::Cancel), Qt::LeftButton); } },
        { "escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); } },
        { "close button", [](QDialog* d) { d->close(); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CheckPasswordDialog dialog;
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Even with the right password typed.
        edit(&dialog)->setText(QStringLiteral("s3cret"));
        c.act(&dialog);
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
    }
}

TEST_F(CheckPasswordDialogTest, FormTakesAtMost32HiddenCharacters)
{
    CheckPasswordDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("CheckPasswordDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Password Protection"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label"))->text(),
              QStringLiteral("The configuration is password protected. Enter the password to view and change the "
                             "configuration."));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label_pass"))->text(), QStringLiteral("Password:"));
    EXPECT_EQ(button(&dialog, QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(edit(&dialog), QString(33, QLatin1Char('x')));
    EXPECT_EQ(edit(&dialog)->text(), QString(32, QLatin1Char('x')));
    EXPECT_EQ(edit(&dialog)->echoMode(), QLineEdit::Password);
}

} // namespace
} // namespace host
