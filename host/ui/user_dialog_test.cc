#include "host/ui/user_dialog.h"
#include "host/ui/user_tree_item.h"

#include "base/crypto/big_num.h"
#include "base/crypto/srp_constants.h"
#include "base/crypto/srp_math.h"
#include "common/session_type.h"
#include "host/testing/modal_answerer.h"
#include "proto/peer.pb.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace host {
namespace {

using testing::ModalAnswerer;

// True when |user|'s verifier was made from |password|.
bool hasPassword(const base::User& user, const QString& password)
{
    const base::SrpNgPair pair = base::pairByGroup(user.group);
    if (!pair.is_valid)
        return false;
    const QByteArray utf8 = password.toUtf8();
    const base::BigNum v = base::SrpMath::calc_v(
        user.name, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())),
        base::BigNum::fromByteArray(user.salt), base::BigNum::fromBytes(pair.N), base::BigNum::fromBytes(pair.g));
    return v.toByteArray() == user.verifier;
}

QLineEdit* edit(QDialog* dialog, const char* name)
{
    return dialog->findChild<QLineEdit*>(QLatin1String(name));
}

QTreeWidget* sessions(QDialog* dialog)
{
    return dialog->findChild<QTreeWidget*>(QStringLiteral("tree_sessions"));
}

QList<uint32_t> checkedTypes(QDialog* dialog)
{
    QList<uint32_t> result;
    for (int i = 0; i < sessions(dialog)->topLevelItemCount(); ++i)
    {
        const QTreeWidgetItem* item = sessions(dialog)->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            result.append(item->data(0, Qt::UserRole).toUInt());
    }
    return result;
}

void clickOk(QDialog* dialog)
{
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
}

base::User storedUser()
{
    base::User user = base::User::create(QStringLiteral("alice"), QStringLiteral("Alice-pass1"));
    user.sessions = proto::peer::SESSION_TYPE_DESKTOP_VIEW | proto::peer::SESSION_TYPE_SHELL;
    // Bits beyond "enabled" are not the dialog's to keep.
    user.flags = base::User::FLAG_ENABLED | 0x6;
    return user;
}

TEST(UserDialogTest, NewAccountStartsEnabledWithEverySessionTypeInListOrder)
{
    UserDialog dialog(base::User(), {});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("User Properties"));
    EXPECT_FALSE(dialog.findChild<QCheckBox*>(QStringLiteral("checkbox_disable_user"))->isChecked());
    for (const char* name : { "edit_password", "edit_password_repeat" })
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(edit(&dialog, name)->isEnabled());
        EXPECT_TRUE(edit(&dialog, name)->text().isEmpty());
        EXPECT_EQ(edit(&dialog, name)->echoMode(), QLineEdit::Password);
    }
    const QList<uint32_t> expected = { 1, 2, 4, 8, 16, 64, 32 };
    EXPECT_EQ(checkedTypes(&dialog), expected);
    ASSERT_EQ(sessions(&dialog)->topLevelItemCount(), 7);
    EXPECT_EQ(sessions(&dialog)->topLevelItem(5)->text(0), common::sessionTypeToString(64));
    EXPECT_EQ(sessions(&dialog)->topLevelItem(6)->text(0), common::sessionTypeToString(32));

    dialog.show();
    QTest::keyClicks(edit(&dialog, "edit_username"), QStringLiteral("bob.smith@home"));
    QTest::keyClicks(edit(&dialog, "edit_password"), QStringLiteral("Strong-pass9"));
    QTest::keyClicks(edit(&dialog, "edit_password_repeat"), QStringLiteral("Strong-pass9"));
    ModalAnswerer answerer;
    clickOk(&dialog);
    EXPECT_EQ(answerer.answered(), 0);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const base::User& user = dialog.user();
    EXPECT_TRUE(user.isValid());
    EXPECT_EQ(user.name, QStringLiteral("bob.smith@home"));
    EXPECT_TRUE(hasPassword(user, QStringLiteral("Strong-pass9")));
    EXPECT_EQ(user.sessions, 127u);
    EXPECT_EQ(user.flags, 1u);
}

TEST(UserDialogTest, RefusedEntriesWarnAndKeepTheDialogOpen)
{
    const QString length_message = QStringLiteral("Password can not be empty and should not exceed 64 characters.");
    const QString name_message = QStringLiteral(
        "The user name can not be empty and can contain only alphabet characters, numbers and _, -, ., @ characters.");
    struct Case
    {
        const char* label;
        QString name;
        QString password;
        QString repeat;
        QString message;
        const char* focused;
    } const cases[] = {
        { "empty name", QString(), QStringLiteral("Strong-pass9"), QStringLiteral("Strong-pass9"), name_message,
          "edit_username" },
        { "space in name", QStringLiteral("bob smith"), QStringLiteral("Strong-pass9"),
          QStringLiteral("Strong-pass9"), name_message, "edit_username" },
        { "slash in name", QStringLiteral("bob/smith"), QStringLiteral("Strong-pass9"),
          QStringLiteral("Strong-pass9"), name_message, "edit_username" },
        { "name of 65", QString(65, QLatin1Char('n')), QStringLiteral("Strong-pass9"),
          QStringLiteral("Strong-pass9"), name_message, "edit_username" },
        { "taken in other case", QStringLiteral("ALICE"), QStringLiteral("Strong-pass9"),
          QStringLiteral("Strong-pass9"), QStringLiteral("The username you entered already exists."),
          "edit_username" },
        { "passwords differ", QStringLiteral("bob"), QStringLiteral("Strong-pass9"), QStringLiteral("Strong-pass8"),
          QStringLiteral("The passwords you entered do not match."), "edit_password" },
        { "password empty", QStringLiteral("bob"), QString(), QString(), length_message, "edit_password" },
        { "password of 65", QStringLiteral("bob"), QStringLiteral("Aa1") + QString(62, QLatin1Char('x')),
          QStringLiteral("Aa1") + QString(62, QLatin1Char('x')), length_message, "edit_password" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        UserDialog dialog(base::User(), { QStringLiteral("alice") });
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        edit(&dialog, "edit_username")->setText(c.name);
        edit(&dialog, "edit_password")->setText(c.password);
        edit(&dialog, "edit_password_repeat")->setText(c.repeat);

        ModalAnswerer answerer;
        answerer.box(QMessageBox::Ok);
        clickOk(&dialog);
        EXPECT_EQ(answerer.seen(), QStringList{ QStringLiteral("Warning|") + c.message });
        EXPECT_EQ(finished.size(), 0);
        EXPECT_EQ(dialog.focusWidget(), edit(&dialog, c.focused));
    }
}

TEST(UserDialogTest, WeakPasswordIsQuestionedYesAsksAgainNoKeepsIt)
{
    for (const bool enter_another : { true, false })
    {
        SCOPED_TRACE(enter_another ? "yes" : "no");
        UserDialog dialog(base::User(), {});
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        edit(&dialog, "edit_username")->setText(QStringLiteral("bob"));
        edit(&dialog, "edit_password")->setText(QStringLiteral("abcdefgh"));
        edit(&dialog, "edit_password_repeat")->setText(QStringLiteral("abcdefgh"));

        ModalAnswerer answerer;
        answerer.box(enter_another ? QMessageBox::Yes : QMessageBox::No);
        clickOk(&dialog);
        ASSERT_EQ(answerer.seen().size(), 1);
        EXPECT_EQ(answerer.seen().front(),
                  QStringLiteral("Warning|<b>Password you entered does not meet the security requirements!</b><br/>"
                                 "The password must contain lowercase and uppercase characters, numbers and should "
                                 "not be shorter than 8 characters.<br/>Do you want to enter a different password?"));
        if (enter_another)
        {
            EXPECT_EQ(finished.size(), 0);
            EXPECT_TRUE(edit(&dialog, "edit_password")->text().isEmpty());
            EXPECT_TRUE(edit(&dialog, "edit_password_repeat")->text().isEmpty());
            EXPECT_EQ(dialog.focusWidget(), edit(&dialog, "edit_password"));
        }
        else
        {
            ASSERT_EQ(finished.size(), 1);
            EXPECT_TRUE(hasPassword(dialog.user(), QStringLiteral("abcdefgh")));
        }
    }
}

TEST(UserDialogTest, EditingOnlySessionsAndStateKeepsTheVerifierAndWritesFlagsAsZeroOrOne)
{
    const base::User stored = storedUser();
    struct Case
    {
        bool disable;
        uint32_t flags;
    } const cases[] = { { false, 1u }, { true, 0u } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.disable);
        UserDialog dialog(stored, {});
        dialog.show();
        for (const char* name : { "edit_password", "edit_password_repeat" })
        {
            EXPECT_FALSE(edit(&dialog, name)->isEnabled());
            EXPECT_EQ(edit(&dialog, name)->text(), QStringLiteral("Double-click to change"));
            EXPECT_EQ(edit(&dialog, name)->echoMode(), QLineEdit::Normal);
        }
        EXPECT_EQ(edit(&dialog, "edit_username")->text(), QStringLiteral("alice"));
        EXPECT_EQ(checkedTypes(&dialog), (QList<uint32_t>{ 2, 64 }));

        // Desktop view off, file transfer on.
        sessions(&dialog)->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        sessions(&dialog)->topLevelItem(2)->setCheckState(0, Qt::Checked);
        dialog.findChild<QCheckBox*>(QStringLiteral("checkbox_disable_user"))->setChecked(c.disable);

        ModalAnswerer answerer;
        clickOk(&dialog);
        EXPECT_EQ(answerer.answered(), 0);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.user().name, stored.name);
        EXPECT_EQ(dialog.user().group, stored.group);
        EXPECT_EQ(dialog.user().salt, stored.salt);
        EXPECT_EQ(dialog.user().verifier, stored.verifier);
        EXPECT_EQ(dialog.user().sessions, uint32_t(proto::peer::SESSION_TYPE_FILE_TRANSFER | proto::peer::SESSION_TYPE_SHELL));
        EXPECT_EQ(dialog.user().flags, c.flags);
    }
}

TEST(UserDialogTest, DisabledAccountOpensWithTheBoxChecked)
{
    base::User stored = storedUser();
    stored.flags = 0x4;
    UserDialog dialog(stored, {});
    EXPECT_TRUE(dialog.findChild<QCheckBox*>(QStringLiteral("checkbox_disable_user"))->isChecked());
}

TEST(UserDialogTest, EditingTheNameAsksForANewPasswordAndTheOwnNameMayChangeCase)
{
    const base::User stored = storedUser();
    UserDialog dialog(stored, { QStringLiteral("bob") });
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    QLineEdit* name = edit(&dialog, "edit_username");
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("ALICE"));
    for (const char* field : { "edit_password", "edit_password_repeat" })
    {
        SCOPED_TRACE(field);
        EXPECT_TRUE(edit(&dialog, field)->isEnabled());
        EXPECT_TRUE(edit(&dialog, field)->text().isEmpty());
        EXPECT_EQ(edit(&dialog, field)->echoMode(), QLineEdit::Password);
    }

    {
        // Without a password the account is not taken.
        ModalAnswerer answerer;
        answerer.box(QMessageBox::Ok);
        clickOk(&dialog);
        EXPECT_EQ(answerer.texts(),
                  QStringList{ QStringLiteral("Password can not be empty and should not exceed 64 characters.") });
        EXPECT_EQ(finished.size(), 0);
    }

    edit(&dialog, "edit_password")->setText(QStringLiteral("Other-pass2"));
    edit(&dialog, "edit_password_repeat")->setText(QStringLiteral("Other-pass2"));
    ModalAnswerer answerer;
    clickOk(&dialog);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(dialog.user().name, QStringLiteral("ALICE"));
    EXPECT_NE(dialog.user().salt, stored.salt);
    EXPECT_TRUE(hasPassword(dialog.user(), QStringLiteral("Other-pass2")));
    EXPECT_EQ(dialog.user().sessions, stored.sessions);
}

TEST(UserDialogTest, DoubleClickOnAPasswordFieldUnlocksBothFields)
{
    for (const char* clicked : { "edit_password", "edit_password_repeat" })
    {
        SCOPED_TRACE(clicked);
        UserDialog dialog(storedUser(), {});
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseDClick(edit(&dialog, clicked), Qt::LeftButton);
        for (const char* field : { "edit_password", "edit_password_repeat" })
        {
            EXPECT_TRUE(edit(&dialog, field)->isEnabled());
            EXPECT_TRUE(edit(&dialog, field)->text().isEmpty());
            EXPECT_EQ(edit(&dialog, field)->echoMode(), QLineEdit::Password);
        }
        EXPECT_EQ(dialog.focusWidget(), edit(&dialog, clicked));
    }
}

TEST(UserDialogTest, CheckAllAndNoneButtons)
{
    UserDialog dialog(storedUser(), {});
    dialog.show();
    QTest::mouseClick(dialog.findChild<QToolButton*>(QStringLiteral("button_check_none")), Qt::LeftButton);
    EXPECT_TRUE(checkedTypes(&dialog).isEmpty());
    QTest::mouseClick(dialog.findChild<QToolButton*>(QStringLiteral("button_check_all")), Qt::LeftButton);
    EXPECT_EQ(checkedTypes(&dialog).size(), 7);

    QTest::mouseClick(dialog.findChild<QToolButton*>(QStringLiteral("button_check_none")), Qt::LeftButton);
    ModalAnswerer answerer;
    clickOk(&dialog);
    EXPECT_EQ(dialog.user().sessions, 0u);
}

TEST(UserDialogTest, EverySessionTypeIsInViewWithoutScrolling)
{
    UserDialog dialog(storedUser(), {});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("tree_sessions"));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->topLevelItemCount(), 7);
    EXPECT_EQ(tree->verticalScrollBar()->maximum(), 0);
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
    {
        SCOPED_TRACE(row);
        const QRect rect = tree->visualItemRect(tree->topLevelItem(row));
        EXPECT_TRUE(tree->viewport()->rect().contains(rect));
    }
}

TEST(UserTreeItemTest, RowsSortByNameIgnoringCaseAndComparingNumbersByValue)
{
    QTreeWidget tree;
    tree.setSortingEnabled(true);
    tree.sortByColumn(0, Qt::AscendingOrder);
    for (const char* name : { "user10", "Bob", "User2", "alice", "user1", "user02b", "user2a" })
    {
        base::User user;
        user.name = QLatin1String(name);
        tree.addTopLevelItem(new UserTreeItem(user));
    }
    QStringList order;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        order.append(tree.topLevelItem(i)->text(0));
    EXPECT_EQ(order, (QStringList{ "alice", "Bob", "user1", "User2", "user2a", "user02b", "user10" }));
}

TEST(UserTreeItemTest, IconFollowsTheEnabledFlag)
{
    auto image = [](const QIcon& icon) { return icon.pixmap(24, 24).toImage(); };
    base::User user;
    user.name = QStringLiteral("carol");
    user.flags = base::User::FLAG_ENABLED;
    UserTreeItem item(user);
    EXPECT_EQ(image(item.icon(0)), image(QIcon(QStringLiteral(":/img/user.svg"))));

    user.flags = 0x2;
    item.setUser(user);
    item.updateItem();
    EXPECT_EQ(image(item.icon(0)), image(QIcon(QStringLiteral(":/img/locked-user.svg"))));
    EXPECT_NE(image(item.icon(0)), image(QIcon(QStringLiteral(":/img/user.svg"))));
}

} // namespace
} // namespace host
