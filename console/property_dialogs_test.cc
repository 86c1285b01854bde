#include "console/address_book_dialog.h"
#include "console/address_book_file.h"
#include "console/computer_dialog.h"
#include "console/computer_group_dialog.h"
#include "console/desktop_defaults.h"
#include "console/testing/modal_answerer.h"
#include "proto/peer.pb.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace console {
namespace {

using proto::address_book::Computer;
using proto::address_book::Data;
using proto::address_book::File;
using testing::ModalAnswerer;

template <typename T>
T* child(QWidget* dialog, const char* name)
{
    T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

void setText(QWidget* dialog, const char* name, const QString& text)
{
    child<QLineEdit>(dialog, name)->setText(text);
}

// The general tab and the credentials page both have an "edit_password"; these look in one of
// them only.
QWidget* generalTab(QWidget* dialog)
{
    return child<QWidget>(dialog, "tab_general");
}

QWidget* pageArea(QWidget* dialog)
{
    return child<QWidget>(dialog, "widget");
}

struct Book
{
    File file;
    Data data;
    QByteArray key;
};

Book encryptedBook()
{
    Book book;
    book.file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
    book.file.set_hashing_salt(std::string(256, 's'));
    book.key = QByteArray(32, 'k');
    book.data.mutable_root_group()->set_name("Book");
    book.data.set_guid("{guid}");
    return book;
}

TEST(AddressBookDialogTest, ARefusedSaveStoresNothingSoCancelLeavesTheBookAsItWas)
{
    struct Case
    {
        const char* name;
        std::function<void(AddressBookDialog*)> edit;
        const char* warning;
    } cases[] = {
        { "passwords differ",
          [](AddressBookDialog* d) {
              setText(generalTab(d), "edit_password", "Abcdefg1");
              setText(generalTab(d), "edit_password_repeat", "Abcdefg2");
          },
          "The passwords you entered do not match." },
        { "router address invalid after a good password",
          [](AddressBookDialog* d) {
              setText(generalTab(d), "edit_password", "Abcdefg1");
              setText(generalTab(d), "edit_password_repeat", "Abcdefg1");
              child<QCheckBox>(d, "checkbox_use_router")->setChecked(true);
              setText(d, "edit_router_address", "bad host");
          },
          "An invalid router address was entered." },
        { "root credentials refused after password and router",
          [](AddressBookDialog* d) {
              setText(generalTab(d), "edit_password", "Abcdefg1");
              setText(generalTab(d), "edit_password_repeat", "Abcdefg1");
              child<QCheckBox>(d, "checkbox_use_router")->setChecked(true);
              setText(d, "edit_router_address", "router.example");
              setText(d, "edit_router_username", "admin");
              setText(d, "edit_router_password", "pw");
              setText(pageArea(d), "edit_username", "bad name");
          },
          "The user name can not be empty" },
        { "empty name", [](AddressBookDialog* d) { setText(d, "edit_name", ""); }, "Name can not be empty." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Book book;
        book.file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
        book.data.mutable_root_group()->set_name("Book");
        const std::string data_before = book.data.SerializeAsString();

        AddressBookDialog dialog(nullptr, QString(), &book.file, &book.data, &book.key);
        const std::string data_opened = book.data.SerializeAsString();
        c.edit(&dialog);
        ModalAnswerer answerer;
        EXPECT_FALSE(dialog.saveChanges());
        ASSERT_EQ(answerer.seen().size(), 1);
        EXPECT_TRUE(answerer.seen().at(0).startsWith(QString::fromUtf8(c.warning))) << answerer.seen().at(0).toStdString();
        dialog.reject();

        EXPECT_TRUE(book.file.hashing_salt().empty());
        EXPECT_TRUE(book.key.isEmpty());
        EXPECT_FALSE(book.data.has_router());
        EXPECT_EQ(book.data.SerializeAsString(), data_opened);
        (void)data_before;
    }
}

TEST(AddressBookDialogTest, LockedPasswordKeepsSaltAndKeyAndDoubleClickUnlocksIt)
{
    Book book = encryptedBook();
    {
        AddressBookDialog dialog(nullptr, "/tmp/x.kab", &book.file, &book.data, &book.key);
        EXPECT_EQ(child<QLineEdit>(generalTab(&dialog), "edit_password")->text(), "Double-click to change");
        EXPECT_FALSE(child<QLineEdit>(generalTab(&dialog), "edit_password")->isEnabled());
        ASSERT_TRUE(dialog.saveChanges());
    }
    EXPECT_EQ(book.file.hashing_salt(), std::string(256, 's'));
    EXPECT_EQ(book.key, QByteArray(32, 'k'));
    EXPECT_EQ(book.data.guid(), "{guid}");

    AddressBookDialog dialog(nullptr, "/tmp/x.kab", &book.file, &book.data, &book.key);
    QLineEdit* password = child<QLineEdit>(generalTab(&dialog), "edit_password");
    QMouseEvent double_click(QEvent::MouseButtonDblClick, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                             Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(password, &double_click);
    EXPECT_TRUE(password->isEnabled());
    EXPECT_TRUE(password->text().isEmpty());
    password->setText("weak");
    setText(generalTab(&dialog), "edit_password_repeat", "weak");
    ModalAnswerer answerer;
    answerer.answerBox(QMessageBox::No);  // Keep the weak password.
    ASSERT_TRUE(dialog.saveChanges());
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_TRUE(answerer.seen().at(0).contains("does not meet the security requirements"));
    EXPECT_EQ(book.file.hashing_salt().size(), 256u);
    EXPECT_NE(book.file.hashing_salt(), std::string(256, 's'));
    EXPECT_EQ(book.key, keyFromPassword("weak", QByteArray::fromStdString(book.file.hashing_salt())));
}

TEST(AddressBookDialogTest, ConfirmingStoresRouterNameGuidAndDefaultConfiguration)
{
    struct Case
    {
        const char* text;
        std::string host;
        uint32_t port;
    } cases[] = {
        { "router.example", "router.example", 8060 },
        { "router.example:9000", "router.example", 9000 },
        { "[fe80::1]:9001", "fe80::1", 9001 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Book book;
        book.file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
        book.file.set_hashing_salt("old");
        AddressBookDialog dialog(nullptr, QString(), &book.file, &book.data, &book.key);
        // A root group without configuration gets both desktop defaults at once.
        EXPECT_EQ(book.data.root_group().config().session_config().desktop_manage().flags(), 271u);
        EXPECT_EQ(child<QLineEdit>(&dialog, "edit_name")->text(), "Address Book");
        child<QCheckBox>(&dialog, "checkbox_use_router")->setChecked(true);
        setText(&dialog, "edit_router_address", QString::fromLatin1(c.text));
        setText(&dialog, "edit_router_username", "admin");
        setText(&dialog, "edit_router_password", "pw");
        ASSERT_TRUE(dialog.saveChanges());
        EXPECT_EQ(book.data.router().address(), c.host);
        EXPECT_EQ(book.data.router().port(), c.port);
        EXPECT_TRUE(book.data.enable_router());
        EXPECT_EQ(book.data.root_group().name(), "Address Book");
        EXPECT_TRUE(book.file.hashing_salt().empty());
        EXPECT_FALSE(book.data.guid().empty());
        EXPECT_FALSE(book.data.root_group().config().inherit().credentials());
    }
}

TEST(ComputerDialogTest, GeneralPageValidatesBeforeAnythingIsStored)
{
    struct Case
    {
        const char* name;
        const char* computer_name;
        const char* address;
        const char* user;
        const char* warning;  // Empty: accepted.
        std::string stored_address;
        uint32_t stored_port;
    } cases[] = {
        { "empty name", "", "10.0.0.1", "", "Name can not be empty.", "", 0 },
        { "user with blank", "pc", "10.0.0.1", "a b", "The user name can not be empty", "", 0 },
        { "invalid address", "pc", "bad host", "", "An invalid computer address was entered.", "", 0 },
        { "host id keeps port", "pc", "123456", "", "", "123456", 1234 },
        { "empty address", "pc", "", "", "", "", 1234 },
        { "host with port", "pc", "h.example:9000", "user_1", "", "h.example", 9000 },
        { "host without port", "pc", "h.example", "", "", "h.example", 8050 },
        { "one-time user of a host id", "pc", "123456", "#356751490", "", "123456", 1234 },
        { "one-time user without host id", "pc", "123456", "#one_time", "", "123456", 1234 },
        { "hash alone", "pc", "123456", "#", "The user name can not be empty", "", 0 },
        { "hash before letters", "pc", "123456", "#abc", "The user name can not be empty", "", 0 },
        { "hash inside a name", "pc", "123456", "a#1", "The user name can not be empty", "", 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Computer computer = ComputerDialog::defaultComputer();
        computer.set_port(1234);
        ComputerDialog dialog(nullptr, ComputerDialog::Mode::MODIFY, "Root Group", computer);
        setText(&dialog, "edit_name", QString::fromUtf8(c.computer_name));
        setText(&dialog, "edit_address", QString::fromUtf8(c.address));
        child<QGroupBox>(&dialog, "groupbox_inherit_creds")->setChecked(false);
        setText(&dialog, "edit_username", QString::fromUtf8(c.user));
        ModalAnswerer answerer;
        const bool saved = dialog.saveChanges();
        EXPECT_EQ(saved, c.warning[0] == 0);
        if (!saved)
        {
            ASSERT_EQ(answerer.seen().size(), 1);
            EXPECT_TRUE(answerer.seen().at(0).startsWith(QString::fromUtf8(c.warning)));
            EXPECT_EQ(dialog.computer().name(), "");
            continue;
        }
        EXPECT_EQ(dialog.computer().address(), c.stored_address);
        EXPECT_EQ(dialog.computer().port(), c.stored_port);
        EXPECT_GT(dialog.computer().modify_time(), 0);
        EXPECT_EQ(dialog.computer().create_time(), 0);
    }
}

TEST(ComputerDialogTest, CopyRenamesAndNewComputersFollowTheirAddress)
{
    Computer original = ComputerDialog::defaultComputer();
    original.set_name("N");
    original.set_address("h");
    original.set_create_time(5);
    ComputerDialog copy(nullptr, ComputerDialog::Mode::COPY, "Root Group", original);
    ASSERT_TRUE(copy.saveChanges());
    EXPECT_EQ(copy.computer().name(), "N (copy)");
    EXPECT_GT(copy.computer().create_time(), 5);

    ComputerDialog create(nullptr, ComputerDialog::Mode::CREATE, "Root Group");
    QLineEdit* address = child<QLineEdit>(&create, "edit_address");
    address->setFocus();
    QTest::keyClicks(address, "10.1.1.1");
    EXPECT_EQ(child<QLineEdit>(&create, "edit_name")->text(), "10.1.1.1");
    ASSERT_TRUE(create.saveChanges());
    EXPECT_EQ(create.computer().session_type(), proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
    EXPECT_EQ(create.computer().create_time(), create.computer().modify_time());
}

TEST(ComputerDialogTest, DesktopPagesStoreWhatTheirBoxesAllow)
{
    Computer computer = ComputerDialog::defaultComputer();
    computer.set_name("pc");
    computer.set_address("h");
    auto* manage = computer.mutable_session_config()->mutable_desktop_manage();
    manage->set_video_encoding(proto::desktop::VIDEO_ENCODING_H264);
    manage->set_compress_ratio(0);
    computer.mutable_inherit()->set_desktop_manage(true);
    ComputerDialog dialog(nullptr, ComputerDialog::Mode::MODIFY, "Root Group", computer);
    ASSERT_TRUE(dialog.saveChanges());
    const auto& stored = dialog.computer().session_config().desktop_manage();
    // An encoding not offered shows and stores VP9; while inheriting, the feature bits are off.
    EXPECT_EQ(stored.video_encoding(), proto::desktop::VIDEO_ENCODING_VP9);
    EXPECT_EQ(stored.flags() & (proto::desktop::ENABLE_CURSOR_SHAPE | proto::desktop::ENABLE_CLIPBOARD), 0u);
    EXPECT_TRUE(stored.flags() & proto::desktop::CLEAR_CLIPBOARD);
    const auto& view = dialog.computer().session_config().desktop_view();
    EXPECT_EQ(view.flags() & (proto::desktop::ENABLE_CURSOR_SHAPE | proto::desktop::ENABLE_CLIPBOARD |
                              proto::desktop::BLOCK_REMOTE_INPUT | proto::desktop::LOCK_AT_DISCONNECT |
                              proto::desktop::CLEAR_CLIPBOARD),
              0u);
    // Stored port 0 is shown and stored as 1.
    EXPECT_EQ(dialog.computer().session_config().port_forwarding().local_port(), 1u);
    EXPECT_FALSE(dialog.computer().inherit().port_forwarding());
}

// The group and address-book dialogs store each session page into its own part of the group's
// configuration: manage and view apart, and the port-forwarding page with its inherit box.
TEST(ComputerGroupDialogTest, EachSessionPageStoresIntoItsOwnPartOfTheConfiguration)
{
    proto::address_book::ComputerGroupConfig config;
    fillNewGroupConfig(&config);
    config.mutable_inherit()->set_desktop_manage(true);
    config.mutable_inherit()->set_desktop_view(false);
    config.mutable_inherit()->set_port_forwarding(true);
    auto* session = config.mutable_session_config();
    session->mutable_desktop_manage()->set_video_encoding(proto::desktop::VIDEO_ENCODING_H264);
    session->mutable_desktop_view()->set_compress_ratio(0);
    session->mutable_port_forwarding()->set_local_port(0);
    session->mutable_port_forwarding()->set_remote_port(7000);

    proto::address_book::ComputerGroup group;
    group.set_name("G");
    *group.mutable_config() = config;
    Book book = encryptedBook();
    *book.data.mutable_root_group()->mutable_config() = config;
    std::string stored_group;
    std::string stored_root;
    {
        ComputerGroupDialog dialog(nullptr, ComputerGroupDialog::Mode::MODIFY, "Root Group", &group);
        ASSERT_TRUE(dialog.saveChanges());
        stored_group = group.config().SerializeAsString();
    }
    {
        AddressBookDialog dialog(nullptr, QString(), &book.file, &book.data, &book.key);
        ASSERT_TRUE(dialog.saveChanges());
        stored_root = book.data.root_group().config().SerializeAsString();
    }

    for (const std::string& bytes : { stored_group, stored_root })
    {
        proto::address_book::ComputerGroupConfig stored;
        ASSERT_TRUE(stored.ParseFromString(bytes));
        // An encoding not offered stores VP9; a stored port 0 shows and stores as 1.
        EXPECT_EQ(stored.session_config().desktop_manage().video_encoding(), proto::desktop::VIDEO_ENCODING_VP9);
        EXPECT_EQ(stored.session_config().port_forwarding().local_port(), 1u);
        EXPECT_EQ(stored.session_config().port_forwarding().remote_port(), 7000u);
    }
    proto::address_book::ComputerGroupConfig stored;
    ASSERT_TRUE(stored.ParseFromString(stored_group));
    EXPECT_TRUE(stored.inherit().desktop_manage());
    EXPECT_FALSE(stored.inherit().desktop_view());
    EXPECT_TRUE(stored.inherit().port_forwarding());
    // The root group has nothing to inherit from.
    ASSERT_TRUE(stored.ParseFromString(stored_root));
    EXPECT_FALSE(stored.inherit().desktop_manage());
}

TEST(ComputerGroupDialogTest, RefusedCredentialsLeaveTheGroupUntouched)
{
    proto::address_book::ComputerGroup group;
    group.set_name("G");
    fillNewGroupConfig(group.mutable_config());
    group.mutable_config()->set_username("bad name");
    const std::string before = group.SerializeAsString();
    {
        ComputerGroupDialog dialog(nullptr, ComputerGroupDialog::Mode::MODIFY, "Root Group", &group);
        setText(&dialog, "edit_name", "Renamed");
        ModalAnswerer answerer;
        EXPECT_FALSE(dialog.saveChanges());
        EXPECT_EQ(answerer.seen().size(), 1);
    }
    EXPECT_EQ(group.SerializeAsString(), before);

    ComputerGroupDialog dialog(nullptr, ComputerGroupDialog::Mode::CREATE, "Root Group", &group);
    child<QGroupBox>(&dialog, "groupbox_inherit_creds")->setChecked(false);
    setText(&dialog, "edit_username", "good");
    ASSERT_TRUE(dialog.saveChanges());
    EXPECT_EQ(group.config().username(), "good");
    EXPECT_FALSE(group.config().inherit().credentials());
    EXPECT_EQ(group.create_time(), group.modify_time());
}

TEST(PropertyDialogTest, SessionsShowsThePlaceholderAndChildrenTheirPage)
{
    Computer computer = ComputerDialog::defaultComputer();
    ComputerDialog dialog(nullptr, ComputerDialog::Mode::CREATE, "Root Group", computer);
    dialog.show();
    QTreeWidget* tree = child<QTreeWidget>(&dialog, "tree");
    QTreeWidgetItem* sessions = tree->topLevelItem(1);
    tree->setCurrentItem(sessions);
    QWidget* area = child<QWidget>(&dialog, "widget");
    int visible = 0;
    for (QWidget* page : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        visible += page->isVisible();
    EXPECT_EQ(visible, 1);
    EXPECT_TRUE(area->findChild<QLabel*>("label")->isVisible());
    tree->setCurrentItem(sessions->child(2));
    EXPECT_FALSE(area->findChild<QLabel*>("label")->isVisible());
    EXPECT_TRUE(area->findChild<QWidget*>("spinbox_local_port")->isVisible());
}

// Each dialog lists under "Sessions" the types that have settings of their own, in the order of
// the session-type boxes, and each item shows its own page and nothing else.
TEST(PropertyDialogTest, SessionsListsTheTypesWithAPageInOrderEachShowingItsOwn)
{
    proto::address_book::ComputerGroup group;
    group.set_name("G");
    fillNewGroupConfig(group.mutable_config());
    ComputerGroupDialog group_dialog(nullptr, ComputerGroupDialog::Mode::MODIFY, "Root Group", &group);
    Computer computer = ComputerDialog::defaultComputer();
    ComputerDialog computer_dialog(nullptr, ComputerDialog::Mode::CREATE, "Root Group", computer);
    Book book = encryptedBook();
    AddressBookDialog book_dialog(nullptr, QString(), &book.file, &book.data, &book.key);

    const struct
    {
        const char* text;
        int kind;
    } expected[] = { { "Manage", 2 }, { "View", 3 }, { "Ports", 4 } };
    const struct
    {
        QDialog* dialog;
        const char* tree;
    } dialogs[] = { { &group_dialog, "tree_category" },
                    { &computer_dialog, "tree" },
                    { &book_dialog, "tree_category" } };
    for (const auto& [dialog, tree_name] : dialogs)
    {
        SCOPED_TRACE(dialog->metaObject()->className());
        dialog->show();
        QTreeWidget* tree = child<QTreeWidget>(dialog, tree_name);
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        QTreeWidgetItem* sessions = tree->topLevelItem(1);
        ASSERT_EQ(sessions->childCount(), static_cast<int>(std::size(expected)));
        QWidget* area = pageArea(dialog);
        QList<QWidget*> shown;
        for (int i = 0; i < sessions->childCount(); ++i)
        {
            SCOPED_TRACE(i);
            QTreeWidgetItem* item = sessions->child(i);
            EXPECT_EQ(item->text(0), QString::fromLatin1(expected[i].text));
            EXPECT_EQ(item->type(), expected[i].kind);
            EXPECT_FALSE(item->icon(0).isNull());
            tree->setCurrentItem(item);
            QList<QWidget*> visible;
            for (QWidget* page : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            {
                if (page->isVisibleTo(area))
                    visible.append(page);
            }
            ASSERT_EQ(visible.size(), 1);
            EXPECT_FALSE(shown.contains(visible.front()));
            EXPECT_FALSE(area->findChild<QLabel*>("label")->isVisibleTo(area));
            shown.append(visible.front());
        }
    }
}

TEST(ComputerDialogTest, GeneralPageChoosesTheSessionTypeThatConnectOpens)
{
    struct Case
    {
        uint32_t stored;
        uint32_t shown;
        uint32_t chosen;  // 0: left as shown.
        uint32_t saved;
    } const cases[] = {
        { proto::peer::SESSION_TYPE_DESKTOP_MANAGE, proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
          proto::peer::SESSION_TYPE_PORT_FORWARDING, proto::peer::SESSION_TYPE_PORT_FORWARDING },
        { proto::peer::SESSION_TYPE_PORT_FORWARDING, proto::peer::SESSION_TYPE_PORT_FORWARDING, 0,
          proto::peer::SESSION_TYPE_PORT_FORWARDING },
        { proto::peer::SESSION_TYPE_SHELL, proto::peer::SESSION_TYPE_SHELL,
          proto::peer::SESSION_TYPE_FILE_TRANSFER, proto::peer::SESSION_TYPE_FILE_TRANSFER },
        // An imported computer without a type opens a desktop once the dialog is confirmed.
        { 0, proto::peer::SESSION_TYPE_DESKTOP_MANAGE, 0, proto::peer::SESSION_TYPE_DESKTOP_MANAGE },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Computer computer = ComputerDialog::defaultComputer();
        computer.set_name("pc");
        computer.set_address("10.0.0.5");
        computer.set_session_type(static_cast<proto::peer::SessionType>(c.stored));
        ComputerDialog dialog(nullptr, ComputerDialog::Mode::MODIFY, "Root Group", computer);
        auto* types = child<QComboBox>(&dialog, "combo_session_type");
        ASSERT_EQ(types->count(), 7);
        EXPECT_EQ(types->currentData().toUInt(), c.shown);
        if (c.chosen)
            types->setCurrentIndex(types->findData(c.chosen));
        ASSERT_TRUE(dialog.saveChanges());
        EXPECT_EQ(static_cast<uint32_t>(dialog.computer().session_type()), c.saved);
    }
}

TEST(PropertyDialogTest, CategoryNamesAreWholeAtTheFirstSize)
{
    ComputerDialog dialog(nullptr, ComputerDialog::Mode::CREATE, "Root Group", std::nullopt);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTreeWidget* tree = child<QTreeWidget>(&dialog, "tree");
    EXPECT_GE(tree->viewport()->width(), static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0));
}

} // namespace
} // namespace console
