#include "client/authorization_dialog.h"

#include "client/client_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

namespace client {
namespace {

QLineEdit* userEdit(AuthorizationDialog& dialog)
{
    return dialog.findChild<QLineEdit*>("edit_username");
}

QLineEdit* passwordEdit(AuthorizationDialog& dialog)
{
    return dialog.findChild<QLineEdit*>("edit_password");
}

QCheckBox* oneTimeBox(AuthorizationDialog& dialog)
{
    return dialog.findChild<QCheckBox*>("checkbox_one_time_password");
}

QPushButton* button(AuthorizationDialog& dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox*>("buttonbox")->button(which);
}

// Clicks Ok and reports the warning text shown, if any (the box is closed right away).
QString clickOkAndReadWarning(AuthorizationDialog& dialog)
{
    QString warning;
    QTimer::singleShot(0, [&warning] {
        for (QWidget* widget : QApplication::topLevelWidgets())
        {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            {
                warning = box->windowTitle() + ": " + box->text();
                box->accept();
            }
        }
    });
    button(dialog, QDialogButtonBox::Ok)->click();
    return warning;
}

class AuthorizationDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { ClientSettings().setOneTimePasswordChecked(false); }
};

TEST_F(AuthorizationDialogTest, ShowPasswordTogglesEchoMode)
{
    AuthorizationDialog dialog;
    EXPECT_EQ(passwordEdit(dialog)->echoMode(), QLineEdit::Password);

    auto* show = dialog.findChild<QPushButton*>("button_show_password");
    show->setChecked(true);
    EXPECT_EQ(passwordEdit(dialog)->echoMode(), QLineEdit::Normal);
    show->setChecked(false);
    EXPECT_EQ(passwordEdit(dialog)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(passwordEdit(dialog)->inputMethodHints().testFlag(Qt::ImhSensitiveData));
}

TEST_F(AuthorizationDialogTest, OkChecksTheFields)
{
    struct Case
    {
        const char* name;
        bool one_time;
        const char* user;
        const char* password;
        const char* warning;  // Null: accepted.
    } const cases[] = {
        { "both", false, "bob", "pw", nullptr },
        { "no user", false, "", "pw", "Warning: Username cannot be empty." },
        { "no password", false, "bob", "", "Warning: Password cannot be empty." },
        { "one-time, no user", true, "", "pw", nullptr },
        { "one-time, no password", true, "", "", "Warning: Password cannot be empty." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AuthorizationDialog dialog;
        dialog.setOneTimePasswordAllowed(true);
        oneTimeBox(dialog)->setChecked(c.one_time);
        dialog.setUserName(c.user);
        dialog.setPassword(c.password);
        dialog.show();
        QSignalSpy accepted(&dialog, &QDialog::accepted);

        const QString warning = clickOkAndReadWarning(dialog);
        if (c.warning)
        {
            EXPECT_EQ(warning, c.warning);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(accepted.size(), 0);
        }
        else
        {
            EXPECT_TRUE(warning.isEmpty());
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(accepted.size(), 1);
        }
    }
}

TEST_F(AuthorizationDialogTest, OneTimePasswordHidesAndClearsTheUserName)
{
    AuthorizationDialog dialog;
    dialog.setOneTimePasswordAllowed(true);
    dialog.show();
    dialog.setUserName("typed");

    oneTimeBox(dialog)->setChecked(true);
    EXPECT_FALSE(userEdit(dialog)->isVisible());
    EXPECT_TRUE(dialog.userName().isEmpty());

    oneTimeBox(dialog)->setChecked(false);
    EXPECT_TRUE(userEdit(dialog)->isVisible());
    EXPECT_TRUE(dialog.userName().isEmpty());  // Not restored.

    // Without a router the box is not offered and the user name always shows.
    dialog.setOneTimePasswordAllowed(false);
    EXPECT_FALSE(oneTimeBox(dialog)->isVisible());
    EXPECT_TRUE(userEdit(dialog)->isVisible());
}

TEST_F(AuthorizationDialogTest, BoxStatePersistsHoweverTheDialogEnds)
{
    struct Case
    {
        const char* name;
        void (*end)(AuthorizationDialog&);
    } const cases[] = {
        { "cancel", [](AuthorizationDialog& d) { button(d, QDialogButtonBox::Cancel)->click(); } },
        { "close", [](AuthorizationDialog& d) { d.close(); } },
        { "escape", [](AuthorizationDialog& d) { d.reject(); } },
    };
    bool state = false;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        state = !state;
        {
            AuthorizationDialog dialog;
            dialog.setOneTimePasswordAllowed(true);
            dialog.show();
            oneTimeBox(dialog)->setChecked(state);
            c.end(dialog);
        }
        EXPECT_EQ(ClientSettings().isOneTimePasswordChecked(), state);

        AuthorizationDialog next;
        EXPECT_EQ(oneTimeBox(next)->isChecked(), state);
    }
}

} // namespace
} // namespace client
