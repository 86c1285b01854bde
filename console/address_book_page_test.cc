#include "console/address_book_page.h"

#include "base/testing/test_support.h"
#include "client/session_window.h"
#include "console/address_book_tab.h"
#include "console/computer_item.h"
#include "console/computer_tree.h"
#include "console/testing/modal_answerer.h"

#include <QApplication>
#include <QFile>
#include <QSplitter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace console {
namespace {

using proto::address_book::Computer;
using testing::ModalAnswerer;

// A session window that never gets as far as a client: without credentials its connect asks
// for them, and the answerer cancels that prompt.
class FakeSessionWindow final : public client::SessionWindow
{
public:
    client::Client* createClient() final { return nullptr; }
    void onInternalReset() final {}
};

struct Opened
{
    int windows = 0;
    Computer computer;
};

class AddressBookPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        page_.setSessionWindowFactory([this](const Computer& computer) -> client::SessionWindow* {
            ++opened_.windows;
            opened_.computer = computer;
            if (computer.session_type() == 0)
                return nullptr;
            return new FakeSessionWindow();
        });
        page_.setDisplayNameProvider([] { return QStringLiteral("Operator"); });
    }

    Computer* addToRoot(const char* name, const char* address)
    {
        Computer* computer = page_.addressBookTab()->rootComputerGroup()->add_computer();
        computer->set_name(name);
        computer->set_address(address);
        computer->set_port(8050);
        computer->set_session_type(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
        return computer;
    }

    AddressBookPage page_;
    Opened opened_;
};

TEST_F(AddressBookPageTest, DoubleClickOpensTheComputersSessionWindowAndItsCloseMarksItOffline)
{
    // The group gives a user name and no password, so the window asks for the password and the
    // answerer cancels: the window closes without ever connecting.
    auto* root = page_.addressBookTab()->rootComputerGroup();
    root->mutable_config()->set_username("inherited");
    Computer* computer = addToRoot("Office", "10.0.0.7");
    computer->set_username("own");
    computer->mutable_inherit()->set_credentials(true);
    page_.addressBookTab()->reloadAll();

    QSignalSpy starting(&page_, &AddressBookPage::sig_sessionStarting);
    QSignalSpy status(&page_, &AddressBookPage::sig_connectionStatusChanged);
    ModalAnswerer answerer;
    auto* item = dynamic_cast<ComputerItem*>(page_.addressBookTab()->computerTree()->topLevelItem(0));
    ASSERT_TRUE(item);
    page_.addressBookTab()->onComputerItemDoubleClicked(item, 0);

    ASSERT_EQ(opened_.windows, 1);
    EXPECT_EQ(opened_.computer.username(), "inherited");
    ASSERT_EQ(starting.count(), 1);
    const auto config = starting.at(0).at(0).value<client::Config>();
    EXPECT_EQ(config.address_or_id, "10.0.0.7");
    EXPECT_EQ(config.username, "inherited");
    EXPECT_EQ(config.display_name, "Operator");
    EXPECT_EQ(config.computer_name, "Office");
    EXPECT_EQ(config.session_type, proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
    EXPECT_FALSE(config.router_config.has_value());

    EXPECT_EQ(answerer.dialogsSeen(), 1);
    ASSERT_TRUE(base::testing::waitUntil([&] { return status.count() == 1; }, std::chrono::seconds(5)));
    EXPECT_FALSE(status.at(0).at(0).toBool());
    EXPECT_EQ(item->text(ComputerItem::COLUMN_STATUS), "Offline");
}

TEST_F(AddressBookPageTest, HostIdsNeedTheBooksRouterAndUnknownTypesOpenNothing)
{
    for (const char* address : { "123456789", "" })
    {
        SCOPED_TRACE(address);
        Computer computer;
        computer.set_address(address);
        computer.set_session_type(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
        ModalAnswerer answerer;
        page_.onComputerDoubleClicked(computer);
        ASSERT_EQ(answerer.seen().size(), 1);
        EXPECT_TRUE(answerer.seen().at(0).startsWith("Connection by ID is specified"));
        EXPECT_EQ(opened_.windows, 0);
    }

    Computer untyped;
    untyped.set_address("10.0.0.1");
    QSignalSpy started(&page_, &AddressBookPage::sig_sessionStarted);
    page_.onComputerDoubleClicked(untyped);
    EXPECT_EQ(opened_.windows, 1);
    EXPECT_EQ(started.count(), 0);
}

TEST_F(AddressBookPageTest, UnsavedChangesAskBeforeTheBookIsReplaced)
{
    QTemporaryDir dir;
    const QString other = dir.filePath("other.kab");
    {
        // A second book on disk to open.
        AddressBookTab tab(QString(), [] {
            proto::address_book::File f;
            f.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
            return f;
        }(), proto::address_book::Data(), QByteArray());
        tab.rootComputerGroup()->set_name("Other");
        ASSERT_TRUE(tab.saveToFile(other));
    }

    {
        // The book the page starts with has nothing to lose until it is edited.
        ModalAnswerer answerer;
        EXPECT_TRUE(page_.maybeSaveChanges());
        EXPECT_TRUE(answerer.seen().isEmpty());
    }

    addToRoot("unsaved", "h");
    page_.addressBookTab()->setChanged(true);
    AddressBookTab* first = page_.addressBookTab();

    {
        ModalAnswerer answerer;
        answerer.answerBox(QMessageBox::Cancel);
        EXPECT_FALSE(page_.maybeSaveChanges());
        EXPECT_EQ(answerer.seen(), QStringList { "The address book has unsaved changes. Do you want to save them?" });
    }
    EXPECT_EQ(page_.addressBookTab(), first);

    {
        ModalAnswerer answerer;
        answerer.answerBox(QMessageBox::Discard);
        ASSERT_TRUE(page_.maybeSaveChanges());
    }
    ASSERT_TRUE(page_.openAddressBookFile(other));
    EXPECT_NE(page_.addressBookTab(), first);
    EXPECT_EQ(page_.addressBookTab()->addressBookName(), "Other");

    // Nothing changed: no question.
    ModalAnswerer answerer;
    EXPECT_TRUE(page_.maybeSaveChanges());
    EXPECT_TRUE(answerer.seen().isEmpty());
}

TEST_F(AddressBookPageTest, BothListsAreVisibleWhenThePageIsFirstShown)
{
    page_.resize(900, 600);
    page_.show();
    QApplication::processEvents();
    QSplitter* splitter = page_.addressBookTab()->findChild<QSplitter*>(QStringLiteral("splitter"));
    ASSERT_NE(splitter, nullptr);
    const QList<int> sizes = splitter->sizes();
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_GE(sizes[0], 100);
    EXPECT_GE(sizes[1], 300);

    // A pane dragged to nothing comes back.
    splitter->setSizes({ 900, 0 });
    QApplication::processEvents();
    EXPECT_GT(splitter->sizes()[1], 0);
}

TEST_F(AddressBookPageTest, ImportedComputersJoinTheRootGroupAndOpenADesktopSession)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("in.json");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"([{"name": "A", "address": "10.0.0.1", "port": 8050}, {"name": "B", "address": "h"}])");
    }
    ModalAnswerer answerer;
    answerer.answerBox(QMessageBox::Yes);
    ASSERT_TRUE(page_.importComputersFrom(path));
    const auto& root = *page_.addressBookTab()->rootComputerGroup();
    ASSERT_EQ(root.computer_size(), 2);
    EXPECT_EQ(root.computer(0).session_type(), proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
    EXPECT_TRUE(page_.addressBookTab()->isChanged());
    EXPECT_EQ(page_.addressBookTab()->computerTree()->topLevelItemCount(), 2);
}

// A book that cannot be opened (a wrong password, a damaged file) is reported once.
TEST_F(AddressBookPageTest, ABookThatCannotBeOpenedIsReportedOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.kab");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an address book at all");
    }
    ModalAnswerer answerer;
    EXPECT_FALSE(page_.openAddressBookFile(path));
    ASSERT_EQ(answerer.seen().size(), 1) << answerer.seen().join(" | ").toStdString();
    EXPECT_TRUE(answerer.seen().at(0).startsWith("Could not open address book")) << answerer.seen().at(0).toStdString();
}

TEST_F(AddressBookPageTest, ExportFailureIsReported)
{
    addToRoot("pc", "h");
    page_.addressBookTab()->reloadAll();
    page_.addressBookTab()->selectAllComputers();
    QTemporaryDir dir;
    ModalAnswerer answerer;
    EXPECT_FALSE(page_.exportSelectedComputersTo(dir.filePath("missing/out.csv")));
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_TRUE(answerer.seen().at(0).startsWith("Cannot open file for writing: "));

    ModalAnswerer answerer2;
    EXPECT_TRUE(page_.exportSelectedComputersTo(dir.filePath("out.txt")));
    EXPECT_TRUE(QFile::exists(dir.filePath("out.txt.csv")));
}

} // namespace
} // namespace console
