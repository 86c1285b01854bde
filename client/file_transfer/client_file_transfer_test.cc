#include "client/file_transfer/client_file_transfer.h"

#include "base/testing/test_support.h"
#include "client/testing/client_file_transfer_peer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace client {
namespace {

using Peer = ClientFileTransferTestPeer;
using Target = common::FileTask::Target;

proto::file_transfer::Reply replyWith(proto::file_transfer::ErrorCode code)
{
    proto::file_transfer::Reply reply;
    reply.set_error_code(code);
    return reply;
}

class ClientFileTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client_ = std::make_unique<ClientFileTransfer>();
        Peer::startSession(client_.get());
    }

    std::unique_ptr<ClientFileTransfer> client_;
};

TEST_F(ClientFileTransferTest, HostRepliesAnswerTheOldestRequestOneAtATime)
{
    common::FileTaskFactory factory(Target::REMOTE, nullptr);
    QList<common::FileTask> done;
    QObject::connect(&factory, &common::FileTaskFactory::sig_taskDone,
                     [&done](common::FileTask task) { done.append(task); });

    client_->onTask(factory.fileList("/first"));
    client_->onTask(factory.fileList("/second"));
    EXPECT_EQ(Peer::waitingRemoteTasks(client_.get()), 2);

    Peer::receive(client_.get(), replyWith(proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND));
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0].request().file_list_request().path(), "/first");
    EXPECT_EQ(done[0].reply().error_code(), proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND);
    EXPECT_EQ(Peer::waitingRemoteTasks(client_.get()), 1);

    Peer::receive(client_.get(), replyWith(proto::file_transfer::ERROR_CODE_SUCCESS));
    ASSERT_EQ(done.size(), 2);
    EXPECT_EQ(done[1].request().file_list_request().path(), "/second");
}

TEST_F(ClientFileTransferTest, SessionErrorsLeaveTheRequestInFlight)
{
    QSignalSpy errors(client_.get(), &ClientFileTransfer::sig_errorOccurred);

    // A reply with nothing waiting.
    Peer::receive(client_.get(), replyWith(proto::file_transfer::ERROR_CODE_SUCCESS));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].value<proto::file_transfer::ErrorCode>(),
              proto::file_transfer::ERROR_CODE_UNKNOWN);

    common::FileTaskFactory factory(Target::REMOTE, nullptr);
    client_->onTask(factory.fileList("/x"));
    Peer::receive(client_.get(), replyWith(proto::file_transfer::ERROR_CODE_NO_LOGGED_ON_USER));
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[1][0].value<proto::file_transfer::ErrorCode>(),
              proto::file_transfer::ERROR_CODE_NO_LOGGED_ON_USER);
    EXPECT_EQ(Peer::waitingRemoteTasks(client_.get()), 1);

    Peer::receiveBytes(client_.get(), QByteArray("\xff\xff\xff", 3));
    EXPECT_EQ(errors.size(), 2);
    EXPECT_EQ(Peer::waitingRemoteTasks(client_.get()), 1);
}

TEST_F(ClientFileTransferTest, ReplyForAGoneEngineIsDroppedAndTheQueueMovesOn)
{
    auto gone = std::make_unique<common::FileTaskFactory>(Target::REMOTE, nullptr);
    common::FileTaskFactory alive(Target::REMOTE, nullptr);
    int delivered = 0;
    QObject::connect(&alive, &common::FileTaskFactory::sig_taskDone,
                     [&delivered](common::FileTask) { ++delivered; });

    client_->onTask(gone->fileList("/a"));
    client_->onTask(alive.fileList("/b"));
    gone.reset();

    Peer::receive(client_.get(), replyWith(proto::file_transfer::ERROR_CODE_SUCCESS));
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(Peer::waitingRemoteTasks(client_.get()), 1);
    Peer::receive(client_.get(), replyWith(proto::file_transfer::ERROR_CODE_SUCCESS));
    EXPECT_EQ(delivered, 1);
}

TEST_F(ClientFileTransferTest, WindowRequestsComeBackAsReplySignals)
{
    QSignalSpy drives(client_.get(), &ClientFileTransfer::sig_driveListReply);
    QSignalSpy renames(client_.get(), &ClientFileTransfer::sig_renameReply);

    // Remote: answered by the host, a drive list reply without a list reads as an empty one.
    client_->onDriveListRequest(Target::REMOTE);
    Peer::receive(client_.get(), replyWith(proto::file_transfer::ERROR_CODE_SUCCESS));
    ASSERT_EQ(drives.size(), 1);
    EXPECT_EQ(drives[0][0].value<Target>(), Target::REMOTE);
    EXPECT_EQ(drives[0][2].value<proto::file_transfer::DriveList>().item_size(), 0);

    // Local: answered by the worker thread without waiting for the host.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("old"));
    client_->onFileListRequest(Target::REMOTE, "/pending");
    client_->onRenameRequest(Target::LOCAL, dir.path() + "/old", dir.path() + "/new");
    ASSERT_TRUE(base::testing::waitUntil([&] { return renames.size() == 1; }));
    EXPECT_EQ(renames[0][0].value<Target>(), Target::LOCAL);
    EXPECT_EQ(renames[0][1].value<proto::file_transfer::ErrorCode>(),
              proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_TRUE(QDir(dir.path() + "/new").exists());
    EXPECT_EQ(Peer::waitingRemoteTasks(client_.get()), 1);
}

} // namespace
} // namespace client
