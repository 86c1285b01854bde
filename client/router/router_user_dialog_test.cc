#include "client/router/router_user_dialog.h"

#include "client/testing/modal_helpers.h"
#include "proto/router_common.pb.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace client {
namespace {

using testing::AnsweredBox;
using testing::answerNextMessageBox;

QLineEdit* edit(RouterUserDialog& dialog, const char* name)
{
    return dialog.findChild<QLineEdit*>(name);
}

QTreeWidget* sessions(RouterUserDialog& dialog)
{
    return dialog.findChild<QTreeWidget*>("tree_sessions");
}

// Types into the fields as a user does (the name's edits count as the user's).
void fill(RouterUserDialog& dialog, const QString& name, const QString& password,
          const QString& retry)
{
    QLineEdit* name_edit = edit(dialog, "edit_username");
    name_edit->selectAll();
    QTest::keyClicks(name_edit, name);
    if (name.isEmpty())
        QTest::keyClick(name_edit, Qt::Key_Delete);
    edit(dialog, "edit_password")->setText(password);
    edit(dialog, "edit_password_retry")->setText(retry);
}

// Presses OK; returns the warning shown (empty when none), answering it with |answer|.
QString pressOk(RouterUserDialog& dialog,
                QMessageBox::StandardButton answer = QMessageBox::Ok)
{
    auto box = std::make_shared<AnsweredBox>();
    answerNextMessageBox(answer, box);
    dialog.findChild<QDialogButtonBox*>("buttonbox")->button(QDialogButtonBox::Ok)->click();
    *box->cancelled = true;
    return box->answered ? box->text : QString();
}

base::User existingUser()
{
    base::User user = base::User::create("operator", "Secret123");
    user.entry_id = 7;
    user.sessions = proto::router::SESSION_TYPE_ADMIN;
    user.flags = base::User::FLAG_ENABLED;
    return user;
}

TEST(RouterUserDialogTest, NewAccountChecksItsFields)
{
    const QString long_password = QString(61, 'a') + "Bc1";  // 64 characters, safe.
    struct Case
    {
        const char* name;
        QString user_name;
        QString password;
        QString retry;
        QString warning;  // Empty: accepted.
    } const cases[] = {
        { "valid", "new.user@site", "Secret123", "Secret123", QString() },
        { "64 characters", "longpass", long_password, long_password, QString() },
        { "empty name", "", "Secret123", "Secret123",
          "The user name can not be empty and can contain only alphabet characters, numbers "
          "and _, -, ., @ characters." },
        { "blank in name", "new user", "Secret123", "Secret123",
          "The user name can not be empty and can contain only alphabet characters, numbers "
          "and _, -, ., @ characters." },
        { "name of another account in other case", "ADMIN", "Secret123", "Secret123",
          "The username you entered already exists." },
        { "passwords differ", "newuser", "Secret123", "Secret124",
          "The passwords you entered do not match." },
        { "empty password", "newuser", "", "",
          "Password can not be empty and should not exceed 64 characters." },
        { "65 characters", "newuser", long_password + "d", long_password + "d",
          "Password can not be empty and should not exceed 64 characters." },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RouterUserDialog dialog(base::User(), { "admin", "client" });
        fill(dialog, c.user_name, c.password, c.retry);
        EXPECT_EQ(pressOk(dialog), c.warning);

        if (c.warning.isEmpty())
        {
            ASSERT_EQ(dialog.result(), QDialog::Accepted);
            const base::User& user = dialog.user();
            EXPECT_TRUE(user.isValid());
            EXPECT_EQ(user.name, c.user_name);
            EXPECT_EQ(user.entry_id, 0);
            // A new account may open client sessions and is enabled.
            EXPECT_EQ(user.sessions, uint32_t(proto::router::SESSION_TYPE_CLIENT));
            EXPECT_EQ(user.flags, uint32_t(base::User::FLAG_ENABLED));
        }
        else
        {
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            EXPECT_FALSE(dialog.user().isValid());
        }
    }
}

TEST(RouterUserDialogTest, WeakPasswordIsQuestioned)
{
    struct Case
    {
        QMessageBox::StandardButton answer;
        bool accepted;
    } const cases[] = {
        { QMessageBox::Yes, false },
        { QMessageBox::No, true },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.accepted);
        RouterUserDialog dialog(base::User(), {});
        fill(dialog, "newuser", "secret12", "secret12");
        const QString question = pressOk(dialog, c.answer);
        EXPECT_TRUE(question.contains("does not meet the security requirements")) << question.toStdString();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        if (!c.accepted)
        {
            // Asked for another password: both fields are emptied.
            EXPECT_TRUE(edit(dialog, "edit_password")->text().isEmpty());
            EXPECT_TRUE(edit(dialog, "edit_password_retry")->text().isEmpty());
        }
    }
}

TEST(RouterUserDialogTest, ModifyingWithoutNewPasswordKeepsTheVerifier)
{
    const base::User original = existingUser();
    RouterUserDialog dialog(original, {});

    EXPECT_EQ(edit(dialog, "edit_username")->text(), "operator");
    EXPECT_FALSE(edit(dialog, "edit_password")->isEnabled());
    EXPECT_EQ(edit(dialog, "edit_password")->text(), "Double-click to change");
    QTreeWidget* tree = sessions(dialog);
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Client");
    EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "Administrator");
    EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Checked);

    // Only sessions and the disabled box change; no session kind at all gives 0.
    tree->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    dialog.findChild<QCheckBox*>("checkbox_disable")->setChecked(true);
    EXPECT_EQ(pressOk(dialog), QString());

    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const base::User& user = dialog.user();
    EXPECT_EQ(user.entry_id, 7);
    EXPECT_EQ(user.name, original.name);
    EXPECT_EQ(user.salt, original.salt);
    EXPECT_EQ(user.verifier, original.verifier);
    EXPECT_EQ(user.sessions, 0u);
    EXPECT_EQ(user.flags, 0u);
}

TEST(RouterUserDialogTest, DoubleClickUnlocksThePasswordForANewVerifier)
{
    const base::User original = existingUser();
    RouterUserDialog dialog(original, { "admin" });

    QLineEdit* password = edit(dialog, "edit_password_retry");
    QTest::mouseDClick(password, Qt::LeftButton);
    EXPECT_TRUE(password->isEnabled());
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    edit(dialog, "edit_password")->setText("Another123");
    password->setText("Another123");
    EXPECT_EQ(pressOk(dialog), QString());

    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.user().entry_id, 7);
    EXPECT_EQ(dialog.user().name, "operator");
    EXPECT_NE(dialog.user().verifier, original.verifier);
}

TEST(RouterUserDialogTest, EditingTheNameEmptiesThePasswords)
{
    // In a new account as well as in a locked existing one.
    RouterUserDialog added(base::User(), {});
    edit(added, "edit_password")->setText("Secret123");
    edit(added, "edit_password_retry")->setText("Secret123");
    QTest::keyClicks(edit(added, "edit_username"), "x");
    EXPECT_TRUE(edit(added, "edit_password")->text().isEmpty());
    EXPECT_TRUE(edit(added, "edit_password_retry")->text().isEmpty());

    RouterUserDialog modified(existingUser(), {});
    QTest::keyClicks(edit(modified, "edit_username"), "2");
    EXPECT_TRUE(edit(modified, "edit_password")->isEnabled());
    EXPECT_TRUE(edit(modified, "edit_password")->text().isEmpty());
    // A renamed account needs a password again.
    EXPECT_EQ(pressOk(modified),
              "Password can not be empty and should not exceed 64 characters.");
}

} // namespace
} // namespace client
