#include "client/file_transfer_session_window.h"

#include "client/address_bar.h"
#include "client/address_bar_model.h"
#include "client/file_list.h"
#include "client/file_list_model.h"
#include "client/file_panel.h"
#include "client/file_transfer_dialog.h"

#include <QAction>
#include <QPointer>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

namespace client {
namespace {

proto::file_transfer::DriveList rootDrive()
{
    proto::file_transfer::DriveList drives;
    auto* item = drives.add_item();
    item->set_type(proto::file_transfer::DriveList::Item::TYPE_ROOT_DIRECTORY);
    item->set_path("/");
    return drives;
}

class FileTransferSessionWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileTransferSessionWindow::setErrorHandlerForTesting(
            [this](QWidget*, const QString& message) { errors_.append(message); });
        window_ = new FileTransferSessionWindow();
        window_->setAttribute(Qt::WA_DeleteOnClose);
        window_->show();
        for (common::FileTask::Target target :
             { common::FileTask::Target::LOCAL, common::FileTask::Target::REMOTE })
        {
            window_->onDriveList(target, proto::file_transfer::ERROR_CODE_SUCCESS, rootDrive());
        }
    }

    void TearDown() override
    {
        if (window_)
            window_->close();
        QTest::qWaitFor([this] { return window_.isNull(); }, 2000);
        FileTransferSessionWindow::setErrorHandlerForTesting(nullptr);
    }

    // Opens |path| in the panel of |target| with one file "f.bin" (1000 bytes) in it.
    void openFolder(common::FileTask::Target target, const QString& path)
    {
        FilePanel* panel = target == common::FileTask::Target::LOCAL ? window_->localPanel()
                                                                     : window_->remotePanel();
        QSignalSpy requests(window_.data(), &FileTransferSessionWindow::sig_fileListRequest);
        AddressBarModel* model = panel->addressBar()->addressModel();
        panel->addressBar()->onPathIndexChanged(model->setCurrentPath(path));
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0][0].value<common::FileTask::Target>(), target);

        proto::file_transfer::List list;
        auto* item = list.add_item();
        item->set_name("f.bin");
        item->set_size(1000);
        window_->onFileList(target, proto::file_transfer::ERROR_CODE_SUCCESS, list);
        FileList* view = panel->fileList();
        view->selectionModel()->select(view->fileModel()->index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    QPointer<FileTransferSessionWindow> window_;
    QStringList errors_;
};

TEST_F(FileTransferSessionWindowTest, DefaultLayoutAndOneDragTypePerWindow)
{
    EXPECT_EQ(window_->size(), QSize(1009, 709));
    EXPECT_EQ(window_->splitter()->count(), 2);
    EXPECT_TRUE(window_->mimeType().startsWith("application/{"));

    FileTransferSessionWindow other;
    EXPECT_NE(other.mimeType(), window_->mimeType());
}

TEST_F(FileTransferSessionWindowTest, SendIsAllowedOnlyWhileTheOtherSideShowsAFolder)
{
    openFolder(common::FileTask::Target::LOCAL, "/home/ann/");
    QAction* send = window_->localPanel()->action("action_send");
    EXPECT_FALSE(send->isEnabled());

    openFolder(common::FileTask::Target::REMOTE, "/srv/");
    EXPECT_TRUE(send->isEnabled());

    // The remote side goes back to the computer level.
    FilePanel* remote = window_->remotePanel();
    remote->addressBar()->onPathIndexChanged(
        remote->addressBar()->addressModel()->setCurrentPath(AddressBarModel::computerPath()));
    EXPECT_FALSE(send->isEnabled());
}

TEST_F(FileTransferSessionWindowTest, SendChoosesTheDirectionByPanel)
{
    openFolder(common::FileTask::Target::LOCAL, "/home/ann/");
    openFolder(common::FileTask::Target::REMOTE, "/srv/");

    struct Case
    {
        FilePanel* panel;
        FileTransfer::Type type;
        const char* source;
        const char* target;
    } cases[] = {
        { window_->localPanel(), FileTransfer::Type::UPLOADER, "/home/ann/", "/srv/" },
        { window_->remotePanel(), FileTransfer::Type::DOWNLOADER, "/srv/", "/home/ann/" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        QSignalSpy transfers(window_.data(), &FileTransferSessionWindow::sig_transferRequest);
        c.panel->action("action_send")->trigger();
        ASSERT_EQ(transfers.size(), 1);
        FileTransfer* transfer = transfers[0][0].value<FileTransfer*>();
        EXPECT_EQ(transfer->type(), c.type);
        EXPECT_EQ(transfer->sourcePath(), c.source);
        EXPECT_EQ(transfer->targetPath(), c.target);
        EXPECT_EQ(transfer->items(), QList<FileTransfer::Item>({ { "f.bin", false, 1000 } }));
        EXPECT_FALSE(window_->localPanel()->isEnabled());
        EXPECT_FALSE(window_->remotePanel()->isEnabled());

        // The engine ends: the dialog goes and both panels come back, listing their drives.
        QSignalSpy drives(window_.data(), &FileTransferSessionWindow::sig_driveListRequest);
        QPointer<FileTransferDialog> dialog = window_->transferDialog();
        ASSERT_FALSE(dialog.isNull());
        QObject::connect(transfer, &FileTransfer::sig_finished, transfer, &QObject::deleteLater);
        QMetaObject::invokeMethod(transfer, &FileTransfer::stop, Qt::QueuedConnection);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
        EXPECT_TRUE(window_->localPanel()->isEnabled());
        EXPECT_EQ(drives.size(), 2);
    }
}

TEST_F(FileTransferSessionWindowTest, DropOnTheLocalListDownloadsIntoThatFolder)
{
    openFolder(common::FileTask::Target::LOCAL, "/home/ann/");
    openFolder(common::FileTask::Target::REMOTE, "/srv/");
    QSignalSpy transfers(window_.data(), &FileTransferSessionWindow::sig_transferRequest);

    Q_EMIT window_->localPanel()->fileList()->sig_fileListDropped(
        "docs", { { "report.pdf", false, 5 } });
    ASSERT_EQ(transfers.size(), 1);
    FileTransfer* transfer = transfers[0][0].value<FileTransfer*>();
    EXPECT_EQ(transfer->type(), FileTransfer::Type::DOWNLOADER);
    EXPECT_EQ(transfer->sourcePath(), "/srv/");
    EXPECT_EQ(transfer->targetPath(), "/home/ann/docs");
    QPointer<FileTransfer> guard = transfer;
    QObject::connect(transfer, &FileTransfer::sig_finished, transfer, &QObject::deleteLater);
    window_->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 2000));
}

TEST_F(FileTransferSessionWindowTest, ClosingTheWindowStopsTheCopy)
{
    openFolder(common::FileTask::Target::LOCAL, "/home/ann/");
    openFolder(common::FileTask::Target::REMOTE, "/srv/");
    QSignalSpy transfers(window_.data(), &FileTransferSessionWindow::sig_transferRequest);
    window_->localPanel()->action("action_send")->trigger();
    ASSERT_EQ(transfers.size(), 1);
    QPointer<FileTransfer> transfer = transfers[0][0].value<FileTransfer*>();
    QObject::connect(transfer, &FileTransfer::sig_finished, transfer, &QObject::deleteLater);
    QPointer<FileTransferDialog> dialog = window_->transferDialog();

    window_->close();
    // No question: the dialog goes at once, and the engine it drove is stopped and gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return transfer.isNull(); }, 2000));
}

TEST_F(FileTransferSessionWindowTest, SessionErrorWarnsAndCloses)
{
    window_->onErrorOccurred(proto::file_transfer::ERROR_CODE_NO_LOGGED_ON_USER);
    EXPECT_EQ(errors_, QStringList({ "Session error: No logged in user" }));
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_.isNull(); }, 2000));
}

TEST_F(FileTransferSessionWindowTest, LayoutIsKeptBetweenWindows)
{
    window_->splitter()->setSizes({ 300, 700 });
    const QList<int> sizes = window_->splitter()->sizes();
    window_->close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_.isNull(); }, 2000));

    FileTransferSessionWindow next;
    next.show();
    EXPECT_EQ(next.splitter()->sizes(), sizes);
}

} // namespace
} // namespace client
