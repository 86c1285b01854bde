#include "all_in_one/window/password_mode.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "all_in_one/window/settings_local_device_tab.h"
#include "base/peer/user_list.h"
#include "client/testing/modal_helpers.h"
#include "host/system_settings.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The controller alone, on a settings file of its own, with the widgets the window hands it.
class PasswordModeControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        settings_ = std::make_unique<AllInOneSettings>(path());
        controller_ = std::make_unique<kelto::PasswordModeController>(*settings_, &window_);
        controller_->setMessenger([this](QMessageBox::Icon, QWidget*, const QString& title, const QString& text) {
            messages_.append(title + QStringLiteral(": ") + text);
        });
        controller_->setModeButton(&button_, &label_);
        controller_->setLocalDeviceTab(&tab_);
    }

    QString path() const { return dir_.filePath(QStringLiteral("kelto.json")); }

    QAction* modeAction(int mode) const
    {
        for (QAction* action : button_.menu()->actions())
        {
            if (action->data().toInt() == mode)
                return action;
        }
        return nullptr;
    }

    // Stores |mode| in both files, as an earlier choice would have.
    void storeMode(int mode)
    {
        settings_->setPasswordMode(mode);
        ASSERT_TRUE(settings_->save());
        host::SystemSettings system_settings(path());
        system_settings.setPasswordMode(mode);
        ASSERT_TRUE(system_settings.save());
    }

    QTemporaryDir dir_;
    std::unique_ptr<AllInOneSettings> settings_;
    QWidget window_;
    QPushButton button_;
    QLabel label_;
    kelto::SettingsLocalDeviceTab tab_;
    // Declared last: gone before the widgets it points to.
    std::unique_ptr<kelto::PasswordModeController> controller_;
    QStringList messages_;
};

TEST_F(PasswordModeControllerTest, MenuOffersBothModesAndTheLabelNamesTheStoredOne)
{
    EXPECT_EQ(button_.text(), QStringLiteral("🔓 Temporary Password"));
    ASSERT_NE(button_.menu(), nullptr);
    EXPECT_EQ(button_.menu()->objectName(), QStringLiteral("passwordModeMenu"));
    ASSERT_EQ(button_.menu()->actions().size(), 2);
    ASSERT_NE(modeAction(0), nullptr);
    ASSERT_NE(modeAction(1), nullptr);
    EXPECT_EQ(modeAction(1)->text(), QStringLiteral("🔐 Fixed Password"));

    struct Case
    {
        int mode;
        const char* text;
    } const cases[] = { { 0, "Temporary Password" }, { 1, "Fixed Password" }, { 2, "Unknown" } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        settings_->setPasswordMode(c.mode);
        controller_->updateModeLabel();
        EXPECT_EQ(label_.text(), QString::fromUtf8(c.text));
    }
}

TEST_F(PasswordModeControllerTest, ChosenModeIsStoredInBothFilesAndShownOnThePage)
{
    storeMode(1);
    tab_.showPasswordMode(1);

    int new_passwords = 0;
    QObject::connect(controller_.get(), &kelto::PasswordModeController::sig_newTemporaryPasswordWanted,
                     [&new_passwords]() { ++new_passwords; });
    modeAction(0)->trigger();

    EXPECT_EQ(new_passwords, 1);
    EXPECT_EQ(settings_->passwordMode(), 0);
    EXPECT_EQ(AllInOneSettings(path()).passwordMode(), 0);
    EXPECT_EQ(host::SystemSettings(path()).passwordMode(), 0);
    EXPECT_EQ(button_.text(), QStringLiteral("🔓 Temporary Password"));
    auto* auth_mode = tab_.findChild<QComboBox*>(QStringLiteral("authModeList"));
    ASSERT_NE(auth_mode, nullptr);
    EXPECT_EQ(auth_mode->currentData().toInt(), 0);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(PasswordModeControllerTest, SetButtonWritesTheDeviceAccountOnlyFromAnIdAndAPassword)
{
    int accounts_changed = 0;
    QObject::connect(controller_.get(), &kelto::PasswordModeController::sig_accountsChanged,
                     [&accounts_changed]() { ++accounts_changed; });
    struct Case
    {
        const char* id;
        const char* password;
        bool written;
        const char* message;
    } const cases[] = {
        { "42", "", false, "Warning: Password cannot be empty" },
        { "", "Secret12", false, "Error: Device ID not available, please start the service first" },
        { "0", "Secret12", false, "Error: Device ID not available, please start the service first" },
        { "42", "Secret12", true, "Success: Fixed password set successfully" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        messages_.clear();
        tab_.hostIdEdit()->setText(QString::fromUtf8(c.id));
        tab_.fixedPasswordEdit()->setText(QString::fromUtf8(c.password));
        EXPECT_EQ(controller_->setFixedPassword(), c.written);
        EXPECT_EQ(messages_, QStringList{ QString::fromUtf8(c.message) });
        EXPECT_EQ(accounts_changed, c.written ? 1 : 0);
        EXPECT_EQ(host::SystemSettings(path()).userList()->find(QStringLiteral("#42")).isValid(), c.written);
    }
    // The typed password is not kept once written.
    EXPECT_TRUE(tab_.fixedPasswordEdit()->text().isEmpty());
}

TEST_F(PasswordModeControllerTest, PromptWritesTheAccountOrPutsThePreviousModeBack)
{
    // Cancelled: the mode before the prompt comes back in both files and on the button.
    storeMode(1);
    button_.setText(QStringLiteral("🔐 Fixed Password"));
    bool seen = false;
    client::testing::handleNextModal<QDialog>([&seen](QDialog* dialog) {
        seen = true;
        dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    });
    controller_->promptForFixedPassword(7);
    ASSERT_TRUE(seen);
    EXPECT_EQ(messages_, QStringList{ QStringLiteral(
                             "Cancelled: Fixed password setup cancelled.\n\nWill revert to previous password mode.") });
    EXPECT_EQ(settings_->passwordMode(), 0);
    EXPECT_EQ(host::SystemSettings(path()).passwordMode(), 0);
    EXPECT_EQ(button_.text(), QStringLiteral("🔓 Temporary Password"));
    EXPECT_FALSE(host::SystemSettings(path()).userList()->find(QStringLiteral("#7")).isValid());

    // Accepted: the account "#7" with every session type, and the stored mode untouched.
    messages_.clear();
    seen = false;
    client::testing::handleNextModal<QDialog>([&seen](QDialog* dialog) {
        seen = true;
        dialog->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("Strong123"));
        dialog->findChild<QLineEdit*>(QStringLiteral("confirmEdit"))->setText(QStringLiteral("Strong123"));
        dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    controller_->promptForFixedPassword(7);
    ASSERT_TRUE(seen);
    EXPECT_EQ(messages_, QStringList{ QStringLiteral("Success: Fixed password set successfully!") });
    const base::User account = host::SystemSettings(path()).userList()->find(QStringLiteral("#7"));
    ASSERT_TRUE(account.isValid());
    EXPECT_EQ(account.sessions, 127u);
    EXPECT_EQ(host::SystemSettings(path()).passwordMode(), 0);
}

} // namespace
