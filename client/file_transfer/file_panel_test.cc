#include "client/file_transfer/file_panel.h"

#include "client/file_transfer/address_bar.h"
#include "client/file_transfer/address_bar_model.h"
#include "client/file_transfer/file_list.h"
#include "client/file_transfer/file_list_model.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace client {
namespace {

proto::file_transfer::List listing()
{
    proto::file_transfer::List list;
    auto add = [&list](const char* name, bool is_directory, uint64_t size) {
        auto* item = list.add_item();
        item->set_name(name);
        item->set_is_directory(is_directory);
        item->set_size(size);
    };
    add("b.txt", false, 20);
    add("sub", true, 0);
    add("a.txt", false, 10);
    return list;
}

class FilePanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FilePanel::setErrorHandlerForTesting(
            [this](QWidget*, const QString& message) { errors_.append(message); });
        FilePanel::setQuestionHandlerForTesting([this](QWidget*, const QString&) {
            ++questions_;
            return answer_yes_;
        });

        panel_.show();
        proto::file_transfer::DriveList drives;
        auto* root = drives.add_item();
        root->set_type(proto::file_transfer::DriveList::Item::TYPE_ROOT_DIRECTORY);
        root->set_path("/");
        panel_.onDriveList(proto::file_transfer::ERROR_CODE_SUCCESS, drives);
    }

    void TearDown() override
    {
        FilePanel::setErrorHandlerForTesting(nullptr);
        FilePanel::setQuestionHandlerForTesting(nullptr);
    }

    // Moves the panel to |path| and answers its listing request with |list|.
    void openFolder(const QString& path,
                    const proto::file_transfer::List& list = proto::file_transfer::List())
    {
        QSignalSpy requests(&panel_, &FilePanel::sig_fileList);
        AddressBarModel* model = panel_.addressBar()->addressModel();
        panel_.addressBar()->onPathIndexChanged(model->setCurrentPath(path));
        ASSERT_EQ(requests.size(), 1);
        ASSERT_EQ(requests[0][0].toString(), path);
        panel_.onFileList(proto::file_transfer::ERROR_CODE_SUCCESS, list);
    }

    QModelIndex rowOf(const QString& name) const
    {
        FileListModel* model = panel_.fileList()->fileModel();
        for (int row = 0; row < model->rowCount(); ++row)
        {
            if (model->nameAt(model->index(row, 0)) == name)
                return model->index(row, 0);
        }
        return QModelIndex();
    }

    void select(const QStringList& names)
    {
        QItemSelectionModel* selection = panel_.fileList()->selectionModel();
        selection->clearSelection();
        for (const QString& name : names)
            selection->select(rowOf(name),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    FilePanel panel_;
    QStringList errors_;
    int questions_ = 0;
    bool answer_yes_ = true;
};

TEST_F(FilePanelTest, StartsAtTheComputerLevelAfterTheDriveList)
{
    EXPECT_TRUE(panel_.isEnabled());
    EXPECT_EQ(panel_.currentPath(), AddressBarModel::computerPath());
    EXPECT_FALSE(panel_.fileList()->isFileView());
    EXPECT_FALSE(panel_.action("action_up")->isEnabled());
    EXPECT_EQ(panel_.makeContextMenu(), nullptr);
}

TEST_F(FilePanelTest, BackspaceWalksUpToTheComputerLevel)
{
    openFolder("/srv/a/");
    EXPECT_TRUE(panel_.fileList()->isFileView());

    struct Case
    {
        const char* from;
        const char* parent;
    } cases[] = { { "/srv/a/", "/srv/" }, { "/srv/", "/" } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.from);
        QSignalSpy requests(&panel_, &FilePanel::sig_fileList);
        QTest::keyClick(&panel_, Qt::Key_Backspace);
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0][0].toString(), QString::fromLatin1(c.parent));
        panel_.onFileList(proto::file_transfer::ERROR_CODE_SUCCESS, listing());
    }

    QSignalSpy paths(&panel_, &FilePanel::sig_pathChanged);
    QTest::keyClick(&panel_, Qt::Key_Backspace);
    EXPECT_EQ(panel_.currentPath(), AddressBarModel::computerPath());
    EXPECT_FALSE(panel_.fileList()->isFileView());

    // At the computer level Backspace does nothing.
    paths.clear();
    QTest::keyClick(&panel_, Qt::Key_Backspace);
    EXPECT_TRUE(paths.isEmpty());
}

TEST_F(FilePanelTest, ActivatingAFolderOpensIt)
{
    openFolder("/srv/", listing());
    QSignalSpy requests(&panel_, &FilePanel::sig_fileList);
    Q_EMIT panel_.fileList()->activated(rowOf("sub"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][0].toString(), "/srv/sub/");

    // A file row does nothing.
    panel_.onFileList(proto::file_transfer::ERROR_CODE_SUCCESS, listing());
    requests.clear();
    Q_EMIT panel_.fileList()->activated(rowOf("a.txt"));
    EXPECT_TRUE(requests.isEmpty());
}

TEST_F(FilePanelTest, FailedListingReturnsToThePreviousFolder)
{
    openFolder("/srv/", listing());
    QSignalSpy requests(&panel_, &FilePanel::sig_fileList);
    AddressBarModel* model = panel_.addressBar()->addressModel();
    panel_.addressBar()->onPathIndexChanged(model->setCurrentPath("/root/"));
    panel_.onFileList(proto::file_transfer::ERROR_CODE_ACCESS_DENIED, {});

    EXPECT_EQ(errors_, QStringList({ "Failed to get list of files: Access denied" }));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1][0].toString(), "/srv/");
    EXPECT_EQ(panel_.currentPath(), "/srv/");
}

TEST_F(FilePanelTest, RenameRules)
{
    openFolder("/srv/", listing());
    QSignalSpy renames(&panel_, &FilePanel::sig_rename);

    struct Case
    {
        const char* old_name;
        const char* new_name;
        bool sent;
        const char* error;
    } cases[] = {
        // Letter case is part of a name here: a.txt and A.TXT are two names.
        { "a.txt", "A.TXT", true, nullptr },
        { "a.txt", "a.txt", false, nullptr },
        { "a.txt", "", false, "Folder name can not be empty." },
        { "a.txt", "..", false, "Name contains invalid characters." },
        { "sub", "sub2", true, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.new_name);
        renames.clear();
        errors_.clear();
        Q_EMIT panel_.fileList()->sig_nameChangeRequest(c.old_name, c.new_name);
        EXPECT_EQ(renames.size(), c.sent ? 1 : 0);
        if (c.sent)
        {
            EXPECT_EQ(renames[0][0].toString(), QString("/srv/") + c.old_name);
            EXPECT_EQ(renames[0][1].toString(), QString("/srv/") + c.new_name);
        }
        EXPECT_EQ(errors_.size(), c.error ? 1 : 0);
        if (c.error)
        {
            EXPECT_EQ(errors_.front(), c.error);
        }
    }
}

TEST_F(FilePanelTest, NewFolderAddsOneRowAndCreatesItOnCommit)
{
    openFolder("/srv/", listing());
    QSignalSpy creates(&panel_, &FilePanel::sig_createDirectory);

    panel_.action("action_add_folder")->trigger();
    panel_.action("action_add_folder")->trigger();
    EXPECT_EQ(panel_.fileList()->fileModel()->rowCount(), 4);

    Q_EMIT panel_.fileList()->sig_createFolderRequest("new");
    ASSERT_EQ(creates.size(), 1);
    EXPECT_EQ(creates[0][0].toString(), "/srv/new");

    Q_EMIT panel_.fileList()->sig_createFolderRequest("bad/name");
    EXPECT_EQ(creates.size(), 1);
    EXPECT_EQ(errors_, QStringList({ "Name contains invalid characters." }));
}

TEST_F(FilePanelTest, DeleteAsksAndSendsFullPaths)
{
    openFolder("/srv/", listing());
    QSignalSpy removes(&panel_, &FilePanel::sig_removeItems);

    // Nothing selected: no question.
    QTest::keyClick(&panel_, Qt::Key_Delete);
    EXPECT_EQ(questions_, 0);

    select({ "sub", "b.txt" });
    EXPECT_EQ(panel_.statusLabel()->text(), "2 object(s) selected");
    answer_yes_ = false;
    QTest::keyClick(&panel_, Qt::Key_Delete);
    EXPECT_EQ(questions_, 1);
    EXPECT_TRUE(removes.isEmpty());

    answer_yes_ = true;
    QTest::keyClick(&panel_, Qt::Key_Delete);
    ASSERT_EQ(removes.size(), 1);
    EXPECT_EQ(removes[0][0].value<FilePanel*>(), &panel_);
    EXPECT_EQ(removes[0][1].value<FileRemover::TaskList>(),
              FileRemover::TaskList({ { "/srv/sub", true }, { "/srv/b.txt", false } }));
}

TEST_F(FilePanelTest, SendNeedsASelectionAndAFolderOnTheOtherSide)
{
    openFolder("/srv/", listing());
    QSignalSpy sends(&panel_, &FilePanel::sig_sendItems);
    select({ "a.txt", "sub" });

    EXPECT_FALSE(panel_.action("action_send")->isEnabled());
    QTest::keyClick(&panel_, Qt::Key_F11);
    EXPECT_TRUE(sends.isEmpty());
    std::unique_ptr<QMenu> menu = panel_.makeContextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[0]->text(), "&Send\tF11");
    EXPECT_FALSE(menu->actions()[0]->isEnabled());

    panel_.setTransferAllowed(true);
    EXPECT_TRUE(panel_.action("action_send")->isEnabled());
    QTest::keyClick(&panel_, Qt::Key_F11);
    ASSERT_EQ(sends.size(), 1);
    EXPECT_EQ(sends[0][1].value<QList<FileTransfer::Item>>(),
              QList<FileTransfer::Item>({ { "a.txt", false, 10 }, { "sub", true, 0 } }));

    // Without a selection the menu only creates folders.
    select({});
    EXPECT_FALSE(panel_.action("action_send")->isEnabled());
    menu = panel_.makeContextMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "&Create Folder");
}

TEST_F(FilePanelTest, DropTargetsTheCurrentFolderOrTheFolderRow)
{
    openFolder("/srv/", listing());
    QSignalSpy receives(&panel_, &FilePanel::sig_receiveItems);
    const QList<FileTransfer::Item> items = { { "x", false, 1 } };

    Q_EMIT panel_.fileList()->sig_fileListDropped("sub", items);
    Q_EMIT panel_.fileList()->sig_fileListDropped("", items);
    ASSERT_EQ(receives.size(), 2);
    EXPECT_EQ(receives[0][1].toString(), "/srv/sub");
    EXPECT_EQ(receives[1][1].toString(), "/srv/");
}

TEST_F(FilePanelTest, RefreshKeyAsksForTheDrives)
{
    QSignalSpy drives(&panel_, &FilePanel::sig_driveList);
    QTest::keyClick(&panel_, Qt::Key_F5);
    EXPECT_EQ(drives.size(), 1);
}

TEST_F(FilePanelTest, TypeAndDateColumnsShowWholeValues)
{
    proto::file_transfer::List list;
    auto* item = list.add_item();
    item->set_name("notes.txt");
    item->set_size(20);
    item->set_modification_time(1700000000);
    openFolder("/srv/", list);
    FileList* files = panel_.fileList();
    const int last = files->header()->count() - 1;
    for (int column = 1; column < last; ++column)
    {
        SCOPED_TRACE(column);
        EXPECT_GE(files->columnWidth(column), static_cast<QAbstractItemView*>(files)->sizeHintForColumn(column));
        EXPECT_GE(files->columnWidth(column), files->header()->sectionSizeHint(column));
    }
}

TEST_F(FilePanelTest, HeaderLayoutsSurviveSaveAndRestore)
{
    openFolder("/srv/", listing());
    panel_.fileList()->setColumnWidth(0, 321);
    const QByteArray state = panel_.saveState();

    FilePanel other;
    other.restoreState(QByteArray());
    other.restoreState("garbage");
    other.restoreState(state);
    other.onFileList(proto::file_transfer::ERROR_CODE_SUCCESS, listing());
    EXPECT_EQ(other.fileList()->columnWidth(0), 321);
}

} // namespace
} // namespace client
