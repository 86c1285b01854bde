#include "console/address_book_tab.h"

#include "base/crypto/scoped_log_capture.h"
#include "base/testing/file_log.h"
#include "base/testing/test_support.h"
#include "console/computer_dialog.h"
#include "console/computer_group_dialog.h"
#include "console/computer_group_item.h"
#include "console/computer_item.h"
#include "console/computer_tree.h"
#include "console/testing/modal_answerer.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace console {
namespace {

using proto::address_book::Computer;
using proto::address_book::Data;
using proto::address_book::File;
using testing::ModalAnswerer;

File plainFile()
{
    File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
    return file;
}

Computer* addComputer(proto::address_book::ComputerGroup* group, const char* name, const char* address,
                      uint32_t port)
{
    Computer* computer = group->add_computer();
    computer->set_name(name);
    computer->set_address(address);
    computer->set_port(port);
    computer->set_session_type(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
    return computer;
}

ComputerItem* row(AddressBookTab& tab, int index)
{
    return dynamic_cast<ComputerItem*>(tab.computerTree()->topLevelItem(index));
}

ComputerItem* rowNamed(AddressBookTab& tab, const QString& name)
{
    for (int i = 0; i < tab.computerTree()->topLevelItemCount(); ++i)
    {
        if (row(tab, i)->text(0) == name)
            return row(tab, i);
    }
    return nullptr;
}

TEST(AddressBookTabTest, OnlineCheckMarksARunningHostOnlineAndAClosedPortOffline)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    quint16 closed_port = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        closed_port = closed.serverPort();
    }

    Data data;
    addComputer(data.mutable_root_group(), "up", "127.0.0.1", listener.serverPort());
    addComputer(data.mutable_root_group(), "down", "127.0.0.1", closed_port);
    AddressBookTab tab(QString(), plainFile(), std::move(data), QByteArray());
    tab.setOnlineCheckTimeoutsForTesting(std::chrono::seconds(5));

    QSignalSpy state(&tab, &AddressBookTab::sig_updateStateForComputers);
    tab.startOnlineChecker();
    ASSERT_TRUE(base::testing::waitUntil([&] { return state.count() >= 3; }, std::chrono::seconds(15)));
    EXPECT_EQ(state.at(1).at(0).toBool(), true);
    EXPECT_EQ(state.last().at(0).toBool(), false);
    EXPECT_EQ(rowNamed(tab, "up")->text(ComputerItem::COLUMN_STATUS), "Online");
    EXPECT_EQ(rowNamed(tab, "down")->text(ComputerItem::COLUMN_STATUS), "Offline");

    // Stopping clears the column; a late result for an unknown id changes nothing.
    tab.stopOnlineChecker();
    EXPECT_EQ(rowNamed(tab, "up")->text(ComputerItem::COLUMN_STATUS), "");
    tab.onOnlineCheckerResult(-42, true);
    EXPECT_EQ(rowNamed(tab, "up")->text(ComputerItem::COLUMN_STATUS), "");
}

TEST(AddressBookTabTest, EmptyGroupHasNothingToCheck)
{
    AddressBookTab tab(QString(), plainFile(), Data(), QByteArray());
    QSignalSpy state(&tab, &AddressBookTab::sig_updateStateForComputers);
    tab.startOnlineChecker();
    // Only the stop that every start begins with.
    ASSERT_EQ(state.count(), 1);
    EXPECT_FALSE(state.at(0).at(0).toBool());
}

TEST(AddressBookTabTest, DoubleClickEmitsTheComputerCompletedFromItsGroups)
{
    Data data;
    auto* root = data.mutable_root_group();
    root->mutable_config()->set_username("root-user");
    root->mutable_config()->set_password("root-pass");
    Computer* computer = addComputer(root, "pc", "10.0.0.1", 8050);
    computer->mutable_inherit()->set_credentials(true);
    AddressBookTab tab(QString(), plainFile(), std::move(data), QByteArray());

    QSignalSpy clicked(&tab, &AddressBookTab::sig_computerDoubleClicked);
    tab.onComputerItemDoubleClicked(row(tab, 0), 0);
    ASSERT_EQ(clicked.count(), 1);
    const auto emitted = clicked.at(0).at(0).value<Computer>();
    EXPECT_EQ(emitted.username(), "root-user");
    EXPECT_EQ(emitted.password(), "root-pass");
    EXPECT_EQ(tab.data().root_group().computer(0).username(), "");
}

TEST(AddressBookTabTest, RemovingSelectedComputersDeletesMessagesAndRowsAndMarksChangedOnce)
{
    Data data;
    for (const char* name : { "a", "b", "c", "d" })
        addComputer(data.mutable_root_group(), name, "h", 8050);
    AddressBookTab tab(QString(), plainFile(), std::move(data), QByteArray());
    for (const char* name : { "a", "c", "d" })
        rowNamed(tab, name)->setSelected(true);

    QSignalSpy changed(&tab, &AddressBookTab::sig_addressBookChanged);
    ModalAnswerer answerer;
    answerer.answerBox(QMessageBox::Yes);
    tab.removeSelectedComputers();
    ASSERT_EQ(answerer.seen(), QStringList { "Are you sure you want to delete 3 computer(s)?" });
    ASSERT_EQ(tab.data().root_group().computer_size(), 1);
    EXPECT_EQ(tab.data().root_group().computer(0).name(), "b");
    EXPECT_EQ(tab.computerTree()->topLevelItemCount(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(tab.isChanged());
}

TEST(AddressBookTabTest, EncryptedBookSavesReopensAndRefusesAWrongPassword)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("book.kab");
    {
        File file;
        file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
        file.set_hashing_salt(newHashingSalt().toStdString());
        const QByteArray key = keyFromPassword("Sup3rSecret", QByteArray::fromStdString(file.hashing_salt()));
        Data data;
        data.mutable_root_group()->set_name("Book");
        data.mutable_root_group()->set_expanded(true);
        addComputer(data.mutable_root_group(), "pc", "h", 8050);
        AddressBookTab tab(QString(), file, std::move(data), key);
        tab.setChanged(true);
        ASSERT_TRUE(tab.saveToFile(path));
        EXPECT_FALSE(tab.isChanged());
        EXPECT_EQ(tab.filePath(), path);
    }

    auto type_password = [](const QString& password) {
        return [password](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("edit_password")->setText(password);
            dialog->accept();
        };
    };

    {
        ModalAnswerer answerer;
        answerer.answerDialog(type_password("Sup3rSecret"));
        std::unique_ptr<AddressBookTab> tab(AddressBookTab::openFromFile(path, nullptr));
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->addressBookName(), "Book");
        EXPECT_EQ(tab->data().root_group().computer(0).name(), "pc");
        EXPECT_FALSE(tab->isChanged());
        EXPECT_TRUE(answerer.seen().isEmpty());
    }
    {
        ModalAnswerer answerer;
        answerer.answerDialog(type_password("wrong"));
        std::unique_ptr<AddressBookTab> tab(AddressBookTab::openFromFile(path, nullptr));
        EXPECT_FALSE(tab);
        EXPECT_EQ(answerer.seen(),
                  QStringList { "Could not open address book\n"
                                "Unable to decrypt the address book with the specified password." });
    }
    {
        // Cancelling the prompt opens nothing and says nothing.
        ModalAnswerer answerer;
        std::unique_ptr<AddressBookTab> tab(AddressBookTab::openFromFile(path, nullptr));
        EXPECT_FALSE(tab);
        EXPECT_EQ(answerer.dialogsSeen(), 1);
        EXPECT_TRUE(answerer.seen().isEmpty());
    }
}

// Adding a group or a computer and copying a computer log the action and the user's answer, and
// only an accepted dialog adds anything to the book.
TEST(AddressBookTabTest, AddingAndCopyingLogTheActionAndAddOnlyWhatIsAccepted)
{
    const int32_t level = base::minLogLevel();
    struct Case
    {
        const char* what;
        void (AddressBookTab::*act)();
        bool accept;
        const char* action;
        int computers;
        int groups;
        int rows;  // The new group is the current one, with no computers yet.
    } const cases[] = {
        { "add computer", &AddressBookTab::addComputer, true, "Add computer", 2, 0, 2 },
        { "add computer, cancelled", &AddressBookTab::addComputer, false, "Add computer", 1, 0, 1 },
        { "copy computer", &AddressBookTab::copyComputer, true, "Copy computer", 2, 0, 2 },
        { "copy computer, cancelled", &AddressBookTab::copyComputer, false, "Copy computer", 1, 0, 1 },
        { "add group", &AddressBookTab::addComputerGroup, true, "Add computer group", 1, 1, 0 },
        { "add group, cancelled", &AddressBookTab::addComputerGroup, false, "Add computer group", 1, 0, 1 },
    };
    {
        base::testing::ScopedFileLog file_log;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            Data data;
            data.mutable_root_group()->set_name("Book");
            addComputer(data.mutable_root_group(), "Alpha", "10.0.0.1", 8050);
            AddressBookTab tab(QString(), plainFile(), std::move(data), QByteArray());
            tab.computerTree()->setCurrentItem(tab.computerTree()->topLevelItem(0));

            base::ScopedLogCapture log;
            ModalAnswerer answerer;
            answerer.answerDialog([&c](QDialog* dialog) {
                if (!c.accept)
                {
                    dialog->reject();
                    return;
                }
                dialog->findChild<QLineEdit*>("edit_name")->setText(QStringLiteral("Beta"));
                if (auto* address = dialog->findChild<QLineEdit*>("edit_address"))
                    address->setText(QStringLiteral("10.0.0.2"));
                ASSERT_TRUE(static_cast<PropertyDialog*>(dialog)->saveChanges());
                dialog->accept();
            });
            (tab.*c.act)();
            ASSERT_EQ(answerer.dialogsSeen(), 1);

            const QString action = QString::fromLatin1(c.action);
            QStringList actions;
            for (const QString& line : log.lines())
            {
                if (line.startsWith(QStringLiteral("[ACTION] ") + action))
                    actions.append(line);
            }
            EXPECT_EQ(actions, QStringList({ "[ACTION] " + action,
                                             "[ACTION] " + action +
                                                 (c.accept ? " accepted by user" : " rejected by user") }));
            EXPECT_EQ(tab.data().root_group().computer_size(), c.computers);
            EXPECT_EQ(tab.computerTree()->topLevelItemCount(), c.rows);
            EXPECT_EQ(tab.data().root_group().computer_group_size(), c.groups);
            EXPECT_EQ(tab.isChanged(), c.accept);
        }
    }

    // Later tests log as they did before.
    base::LogConfig config;
    config.destinations = base::LogConfig::DESTINATION_STDERR;
    config.min_log_level = level;
    base::startLogging(config);
    base::stopLogging();
}

TEST(AddressBookTabTest, ComputerColumnsShowWholeNamesAndHeaders)
{
    Data data;
    data.mutable_root_group()->set_name("Book");
    addComputer(data.mutable_root_group(), "Computer 12 in the meeting room", "workstation-12.example.org", 8050);
    AddressBookTab tab(QString(), plainFile(), std::move(data), QByteArray());
    tab.resize(800, 500);
    tab.show();
    QTreeWidget* tree = tab.computerTree();
    for (int column = 0; column < 2; ++column)
    {
        SCOPED_TRACE(column);
        EXPECT_GE(tree->columnWidth(column), static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column));
        EXPECT_GE(tree->columnWidth(column), tree->header()->sectionSizeHint(column));
    }
}

TEST(AddressBookTabTest, ComputersStartInNameOrderFromAToZ)
{
    Data data;
    data.mutable_root_group()->set_name("Book");
    for (const char* name : { "Mike", "Zulu", "Alpha" })
        addComputer(data.mutable_root_group(), name, "10.0.0.1", 8050);
    AddressBookTab tab(QString(), plainFile(), std::move(data), QByteArray());
    QTreeWidget* tree = tab.computerTree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names.append(tree->topLevelItem(i)->text(0));
    EXPECT_EQ(names, QStringList({ "Alpha", "Mike", "Zulu" }));
    EXPECT_EQ(tree->header()->sortIndicatorSection(), 0);
    EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

// A computer added through its dialog, or changed there, shows whole in every column but the
// stretched last one (the dates of a new row were cut before).
TEST(AddressBookTabTest, ComputerColumnsWidenForAComputerAddedOrChanged)
{
    Data data;
    data.mutable_root_group()->set_name("Book");
    AddressBookTab tab(QString(), plainFile(), std::move(data), QByteArray());
    tab.resize(800, 500);
    tab.show();
    QTreeWidget* tree = tab.computerTree();

    auto fill = [](const QString& name, const QString& address) {
        return [name, address](QDialog* dialog) {
            auto* computer_dialog = qobject_cast<ComputerDialog*>(dialog);
            ASSERT_TRUE(computer_dialog);
            computer_dialog->findChild<QLineEdit*>("edit_name")->setText(name);
            computer_dialog->findChild<QLineEdit*>("edit_address")->setText(address);
            ASSERT_TRUE(computer_dialog->saveChanges());
            dialog->accept();
        };
    };
    auto expectWhole = [&]() {
        for (int column = 0; column < tree->columnCount() - 1; ++column)
        {
            SCOPED_TRACE(column);
            EXPECT_GE(tree->columnWidth(column), static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column));
            EXPECT_GE(tree->columnWidth(column), tree->header()->sectionSizeHint(column));
        }
    };

    {
        ModalAnswerer answerer;
        answerer.answerDialog(fill(QStringLiteral("Computer 12 in the meeting room"),
                                   QStringLiteral("workstation-12.example.org")));
        tab.addComputer();
        ASSERT_EQ(answerer.dialogsSeen(), 1);
    }
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    {
        SCOPED_TRACE("added");
        expectWhole();
    }

    tree->setCurrentItem(tree->topLevelItem(0));
    {
        ModalAnswerer answerer;
        answerer.answerDialog(fill(QStringLiteral("The computer in the far corner of the second floor"),
                                   QStringLiteral("a-much-longer-name-of-the-workstation.branch.example.org")));
        tab.modifyComputer();
        ASSERT_EQ(answerer.dialogsSeen(), 1);
    }
    {
        SCOPED_TRACE("changed");
        expectWhole();
    }
}

TEST(AddressBookTabTest, SaveAsAddsTheExtensionItsFilterShows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* typed;
        const char* saved;
    } const cases[] = {
        { "office", "office.kab" },
        { "office.2024", "office.2024.kab" },
        { "kept.kab", "kept.kab" },
        { "upper.KAB", "upper.KAB" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        Data data;
        data.mutable_root_group()->set_name("Book");
        AddressBookTab tab(QString(), plainFile(), std::move(data), QByteArray());
        ModalAnswerer answerer;
        const QString typed = dir.filePath(QString::fromLatin1(c.typed));
        answerer.answerDialog([typed](QDialog* dialog) {
            auto* file_dialog = qobject_cast<QFileDialog*>(dialog);
            ASSERT_TRUE(file_dialog);
            file_dialog->selectFile(typed);
            dialog->accept();
        });
        ASSERT_TRUE(tab.saveAs());
        EXPECT_EQ(tab.filePath(), dir.filePath(QString::fromLatin1(c.saved)));
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QString::fromLatin1(c.saved))));
    }
}

TEST(AddressBookTabTest, CryptorFailureOnSaveIsReportedAndKeepsTheEdits)
{
    QTemporaryDir dir;
    File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
    Data data;
    addComputer(data.mutable_root_group(), "pc", "h", 8050);
    AddressBookTab tab(QString(), file, std::move(data), QByteArray());
    tab.setChanged(true);

    ModalAnswerer answerer;
    EXPECT_FALSE(tab.saveToFile(dir.filePath("book.kab")));
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_TRUE(answerer.seen().at(0).startsWith("Failed to save address book"));
    EXPECT_TRUE(tab.isChanged());
    EXPECT_EQ(tab.data().root_group().computer_size(), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("book.kab")));
}

TEST(AddressBookTabTest, ExpandingAGroupIsAnEditThatSurvivesSaving)
{
    QTemporaryDir dir;
    Data data;
    data.mutable_root_group()->add_computer_group()->set_name("child");
    data.mutable_root_group()->mutable_computer_group(0)->add_computer_group()->set_name("grandchild");
    AddressBookTab tab(QString(), plainFile(), std::move(data), QByteArray());
    ASSERT_FALSE(tab.isChanged());

    QTreeWidgetItem* child = tab.rootItem()->child(0);
    tab.rootItem()->setExpanded(true);
    child->setExpanded(true);
    EXPECT_TRUE(tab.isChanged());
    ASSERT_TRUE(tab.saveToFile(dir.filePath("b.kab")));

    std::unique_ptr<AddressBookTab> reopened(AddressBookTab::openFromFile(dir.filePath("b.kab"), nullptr));
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->rootItem()->child(0)->isExpanded());
    EXPECT_FALSE(reopened->isChanged());
}

TEST(AddressBookTabTest, StatusFollowsTheAddressThatConnected)
{
    Data data;
    addComputer(data.mutable_root_group(), "pc", "10.1.2.3", 8050);
    AddressBookTab tab(QString(), plainFile(), std::move(data), QByteArray());
    tab.onComputerConnected("10.1.2.3");
    EXPECT_EQ(row(tab, 0)->text(ComputerItem::COLUMN_STATUS), "Online");
    tab.updateComputerStatus("10.1.2.3", false);
    EXPECT_EQ(row(tab, 0)->text(ComputerItem::COLUMN_STATUS), "Offline");
    tab.updateComputerStatus("10.9.9.9", true);
    EXPECT_EQ(row(tab, 0)->text(ComputerItem::COLUMN_STATUS), "Offline");
}

} // namespace
} // namespace console
