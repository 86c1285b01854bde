#include "client/file_transfer/file_transfer_session_window.h"

#include "client/file_transfer/address_bar.h"
#include "client/file_transfer/address_bar_model.h"
#include "client/file_transfer/file_list.h"
#include "client/file_transfer/file_list_model.h"
#include "client/file_transfer/file_panel.h"
#include "client/file_transfer/file_transfer_dialog.h"
#include "base/testing/test_support.h"
#include "client/testing/scripted_peer.h"
#include "common/file_name.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QPointer>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>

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
        (void)QTest::qWaitFor([this] { return window_.isNull(); }, 2000);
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

// The lists start sorted by name, A before Z, under an arrow that points up; the name column
// shows the names whole.
TEST_F(FileTransferSessionWindowTest, ListsStartAscendingUnderAnUpArrowWithNamesWhole)
{
    FilePanel* panel = window_->remotePanel();
    FileList* view = panel->fileList();
    AddressBarModel* drives = panel->addressBar()->addressModel();

    proto::file_transfer::DriveList drive_list = rootDrive();
    auto* home = drive_list.add_item();
    home->set_type(proto::file_transfer::DriveList::Item::TYPE_HOME_FOLDER);
    home->set_path("/home/ann");
    auto* san = drive_list.add_item();
    san->set_type(proto::file_transfer::DriveList::Item::TYPE_REMOTE);
    san->set_path("/mnt/san-storage-volume-01");
    window_->onDriveList(common::FileTask::Target::REMOTE, proto::file_transfer::ERROR_CODE_SUCCESS, drive_list);
    panel->addressBar()->onPathIndexChanged(drives->setCurrentPath(AddressBarModel::computerPath()));
    ASSERT_FALSE(view->isFileView());
    EXPECT_GE(view->columnWidth(0), static_cast<QAbstractItemView*>(view)->sizeHintForColumn(0));

    panel->addressBar()->onPathIndexChanged(drives->setCurrentPath("/srv/"));
    proto::file_transfer::List list;
    for (const char* name : { "beta", "Alpha", "a quarterly report of the year, final.pdf", "gamma" })
        list.add_item()->set_name(name);
    list.add_item()->set_name("zeta folder");
    list.mutable_item(4)->set_is_directory(true);
    window_->onFileList(common::FileTask::Target::REMOTE, proto::file_transfer::ERROR_CODE_SUCCESS, list);
    ASSERT_TRUE(view->isFileView());

    FileListModel* model = view->fileModel();
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->nameAt(model->index(row, 0));
    EXPECT_EQ(names, (QStringList{ "zeta folder", "a quarterly report of the year, final.pdf", "Alpha", "beta", "gamma" }));
    EXPECT_EQ(view->header()->sortIndicatorSection(), FileListModel::COLUMN_NAME);
    EXPECT_EQ(view->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_GE(view->columnWidth(0), static_cast<QAbstractItemView*>(view)->sizeHintForColumn(0));

    // The header draws the ascending arrow as the style draws its up arrow.
    auto arrow = [](QStyle* style, QStyleOptionHeader::SortIndicator indicator, const QWidget* widget) {
        QStyleOptionHeader option;
        option.rect = QRect(0, 0, 24, 24);
        option.sortIndicator = indicator;
        option.palette = widget->palette();
        QImage image(24, 24, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        style->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &option, &painter, widget);
        return image;
    };
    QHeaderView* header = view->header();
    const QImage ascending = arrow(header->style(), QStyleOptionHeader::SortDown, header);
    const QImage up = arrow(QApplication::style(), QStyleOptionHeader::SortUp, header);
    const QImage down = arrow(QApplication::style(), QStyleOptionHeader::SortDown, header);
    ASSERT_NE(up, down);
    EXPECT_EQ(ascending, up);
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

// A hostile host lists names that would show as something else, that are no entry of a folder,
// and a size past what a file can have. The list shows them as they are, and none of them can be
// opened or used.
TEST(FileTransferHostileHostTest, ListShowsSpoofedAndInvalidNamesAsTheyAreAndRefusesThem)
{
    constexpr uint32_t kFileTransfer = 2;
    testing::ScriptedPeer host("alice", "Secret123", kFileTransfer);
    ASSERT_TRUE(host.start());
    host.setHandler([&](const QByteArray& buffer) {
        proto::file_transfer::Request request;
        if (!request.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
            return;
        proto::file_transfer::Reply reply;
        reply.set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
        if (request.has_drive_list_request())
        {
            *reply.mutable_drive_list() = rootDrive();
            // A drive that no request could name is not offered.
            auto* bad = reply.mutable_drive_list()->add_item();
            bad->set_type(proto::file_transfer::DriveList::Item::TYPE_FIXED);
            bad->set_path(std::string("/mnt/x\0y", 9));
        }
        else if (request.has_file_list_request())
        {
            auto add = [&](const std::string& name, bool folder, uint64_t size, int64_t time) {
                auto* item = reply.mutable_file_list()->add_item();
                item->set_name(name);
                item->set_is_directory(folder);
                item->set_size(size);
                item->set_modification_time(time);
            };
            add("\xe2\x80\xaegnp.exe", false, 10, 1700000000);      // U+202E, right-to-left override.
            add("a/b", true, 0, 1700000000);
            add("/abs", true, 0, 1700000000);
            add(std::string("x\0y", 3), false, 5, 1700000000);
            add("huge.bin", false, uint64_t(1) << 63, INT64_MAX);
            add("plain", true, 0, 1700000000);
        }
        else
        {
            return;
        }
        host.send(QByteArray::fromStdString(reply.SerializeAsString()));
    });

    QPointer<FileTransferSessionWindow> window = new FileTransferSessionWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    Config config;
    config.address_or_id = "127.0.0.1";
    config.port = host.port();
    config.username = "alice";
    config.password = "Secret123";
    config.session_type = kFileTransfer;
    ASSERT_TRUE(window->connectToHost(config));
    FilePanel* panel = window->remotePanel();
    AddressBarModel* drives = panel->addressBar()->addressModel();
    ASSERT_TRUE(base::testing::waitUntil([&]() {
        return window->isVisible() && drives->rowCount(drives->computerIndex()) > 0;
    }));
    EXPECT_EQ(drives->rowCount(drives->computerIndex()), 1);

    panel->addressBar()->onPathIndexChanged(drives->setCurrentPath("/"));
    FileListModel* model = panel->fileList()->fileModel();
    ASSERT_TRUE(base::testing::waitUntil([&]() { return model->rowCount() == 6; }));

    struct Row
    {
        QString shown;
        bool valid;
        bool editable;
        QString size;
    };
    QMap<QString, Row> rows;
    for (int row = 0; row < model->rowCount(); ++row)
    {
        const QModelIndex name = model->index(row, FileListModel::COLUMN_NAME);
        rows.insert(model->nameAt(name),
                    Row{ name.data().toString(), model->isValidName(name),
                         model->flags(name).testFlag(Qt::ItemIsEditable),
                         model->index(row, FileListModel::COLUMN_SIZE).data().toString() });
        const bool enabled = model->flags(name).testFlag(Qt::ItemIsEnabled);
        EXPECT_EQ(enabled, model->isValidName(name)) << name.data().toString().toStdString();
        EXPECT_TRUE(name.data(Qt::ToolTipRole).toString().startsWith(name.data().toString()));
    }

    const QString rlo = QString::fromUtf16(u"\u202Egnp.exe");
    ASSERT_TRUE(rows.contains(rlo));
    EXPECT_EQ(rows[rlo].shown, QStringLiteral("\\u{202E}gnp.exe"));
    EXPECT_TRUE(rows[rlo].valid);
    // Not edited in place, where the editor would show it reversed.
    EXPECT_FALSE(rows[rlo].editable);
    EXPECT_TRUE(rows["plain"].editable);

    for (const QString& invalid : { QStringLiteral("a/b"), QStringLiteral("/abs"), QString::fromUtf16(u"x\0y", 3) })
    {
        SCOPED_TRACE(common::visibleFileName(invalid).toStdString());
        ASSERT_TRUE(rows.contains(invalid));
        EXPECT_FALSE(rows[invalid].valid);
    }
    EXPECT_EQ(rows[QString::fromUtf16(u"x\0y", 3)].shown, QStringLiteral("x\\u{0000}y"));
    EXPECT_EQ(rows["huge.bin"].size, QStringLiteral("Unknown"));
    for (int row = 0; row < model->rowCount(); ++row)
    {
        if (model->nameAt(model->index(row, 0)) == QLatin1String("huge.bin"))
            EXPECT_EQ(model->index(row, FileListModel::COLUMN_MODIFIED).data().toString(), QStringLiteral("Unknown"));
    }

    // Opening the invalid folder "a/b" (shown as a folder) lists nothing: no request leaves.
    const int requests_before = static_cast<int>(host.messages().size());
    for (int row = 0; row < model->rowCount(); ++row)
    {
        const QModelIndex name = model->index(row, FileListModel::COLUMN_NAME);
        if (model->nameAt(name) == QLatin1String("a/b"))
            Q_EMIT panel->fileList()->activated(name);
    }
    EXPECT_EQ(panel->currentPath(), QStringLiteral("/"));
    EXPECT_EQ(static_cast<int>(host.messages().size()), requests_before);

    window->close();
    ASSERT_TRUE(base::testing::waitUntil([&]() { return window.isNull(); }));
}

} // namespace
} // namespace client
