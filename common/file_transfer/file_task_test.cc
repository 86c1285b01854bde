#include "common/file_transfer/file_task.h"

#include "base/testing/test_support.h"
#include "common/file_transfer/file_worker.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace common {
namespace {

using proto::file_transfer::Request;

TEST(FileTaskTest, BuildersSetExactlyTheirSubMessage)
{
    FileTaskFactory factory(FileTask::Target::REMOTE, nullptr);
    proto::file_transfer::Packet packet;
    packet.set_flags(proto::file_transfer::Packet::FIRST_PACKET);
    packet.set_data("abc");

    struct Case
    {
        const char* name;
        FileTask task;
        std::function<bool(const Request&)> check;
    } const cases[] = {
        { "driveList", factory.driveList(),
          [](const Request& r) { return r.has_drive_list_request() && r.drive_list_request().dummy() == 1; } },
        { "fileList", factory.fileList(QStringLiteral("/tmp/ä")),
          [](const Request& r) { return r.file_list_request().path() == "/tmp/\xC3\xA4"; } },
        { "createDirectory", factory.createDirectory(QStringLiteral("/a")),
          [](const Request& r) { return r.create_directory_request().path() == "/a"; } },
        { "rename", factory.rename(QStringLiteral("/a"), QStringLiteral("/b")),
          [](const Request& r) { return r.rename_request().old_name() == "/a" && r.rename_request().new_name() == "/b"; } },
        { "remove", factory.remove(QStringLiteral("/a")),
          [](const Request& r) { return r.remove_request().path() == "/a"; } },
        { "download", factory.download(QStringLiteral("/a")),
          [](const Request& r) { return r.download_request().path() == "/a"; } },
        { "upload", factory.upload(QStringLiteral("/a"), true),
          [](const Request& r) { return r.upload_request().path() == "/a" && r.upload_request().overwrite(); } },
        { "packetRequest", factory.packetRequest(proto::file_transfer::PacketRequest::CANCEL),
          [](const Request& r) { return r.has_packet_request() && r.packet_request().flags() == 1; } },
        { "packet", factory.packet(packet),
          [](const Request& r) { return r.packet().data() == "abc" && r.packet().flags() == 1; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.task.target(), FileTask::Target::REMOTE);
        EXPECT_EQ(c.task.factory(), &factory);
        EXPECT_TRUE(c.check(c.task.request()));

        const Request& r = c.task.request();
        const int set = r.has_drive_list_request() + r.has_file_list_request() +
            r.has_create_directory_request() + r.has_rename_request() + r.has_remove_request() +
            r.has_download_request() + r.has_upload_request() + r.has_packet_request() + r.has_packet();
        EXPECT_EQ(set, 1);
    }
}

TEST(FileTaskTest, CopiesShareOneRecord)
{
    FileTaskFactory factory(FileTask::Target::LOCAL, nullptr);
    FileTask task = factory.driveList();
    const FileTask copy = task;
    proto::file_transfer::Reply reply;
    reply.set_error_code(proto::file_transfer::ERROR_CODE_ACCESS_DENIED);
    task.setReply(std::move(reply));
    EXPECT_EQ(copy.reply().error_code(), proto::file_transfer::ERROR_CODE_ACCESS_DENIED);
}

// The requester's factory on this thread, the worker on its own thread, as the client uses them.
TEST(FileTaskTest, WorkerOnAnotherThreadAnnouncesThroughTheFactory)
{
    QThread thread;
    auto* worker = new FileWorker();
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();

    FileTaskFactory factory(FileTask::Target::LOCAL, nullptr);
    QList<FileTask> done;
    QObject::connect(&factory, &FileTaskFactory::sig_taskDone, &factory,
                     [&](const FileTask& task) { done.append(task); });

    auto dispatch = [&](const FileTask& task)
    {
        QMetaObject::invokeMethod(worker, [worker, task]() { worker->doRequest(task); },
                                  Qt::QueuedConnection);
    };

    // A task whose factory is gone is carried out but not announced.
    auto gone = std::make_unique<FileTaskFactory>(FileTask::Target::LOCAL, nullptr);
    QList<FileTask> gone_done;
    QObject::connect(gone.get(), &FileTaskFactory::sig_taskDone, &factory,
                     [&](const FileTask& task) { gone_done.append(task); });
    const FileTask orphan = gone->packetRequest(0);
    gone.reset();
    EXPECT_EQ(orphan.factory(), nullptr);
    dispatch(orphan);

    const FileTask task = factory.packetRequest(0);
    dispatch(task);

    EXPECT_TRUE(base::testing::waitUntil([&] { return !done.isEmpty(); }));
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0].reply().error_code(), proto::file_transfer::ERROR_CODE_UNKNOWN);
    EXPECT_EQ(&done[0].request(), &task.request());
    EXPECT_TRUE(gone_done.isEmpty());

    thread.quit();
    thread.wait();
}

// A finished task reaches its factory on the factory's own thread, and a factory destroyed while
// the worker finishes its tasks is never touched from the worker's thread.
TEST(FileTaskTest, FinishedTasksReachTheFactoryOnItsOwnThreadOnly)
{
    QThread thread;
    auto* worker = new FileWorker();
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();

    QThread* const factory_thread = QThread::currentThread();
    std::atomic<int> delivered{ 0 };
    std::atomic<int> elsewhere{ 0 };
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round)
    {
        auto factory = std::make_unique<FileTaskFactory>(FileTask::Target::LOCAL, nullptr);
        // Direct: the receiver runs wherever the signal is emitted.
        QObject::connect(factory.get(), &FileTaskFactory::sig_taskDone, factory.get(),
                         [&](const FileTask&) {
                             ++delivered;
                             if (QThread::currentThread() != factory_thread)
                                 ++elsewhere;
                         },
                         Qt::DirectConnection);
        for (int i = 0; i < 3; ++i)
        {
            const FileTask task = factory->packetRequest(0);
            QMetaObject::invokeMethod(worker, [worker, task]() { worker->doRequest(task); },
                                      Qt::QueuedConnection);
        }
        // Every other factory goes at once, while its tasks may be in the worker's hands; the
        // others get their tasks first.
        if (round % 2 != 0)
        {
            const int expected = delivered.load() + 3;
            EXPECT_TRUE(base::testing::waitUntil([&] { return delivered.load() >= expected; }));
        }
        factory.reset();
    }

    // Drain: whatever the worker still finishes is delivered (or dropped) here.
    std::atomic<bool> drained{ false };
    QMetaObject::invokeMethod(worker, [&drained]() { drained = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(base::testing::waitUntil([&] { return drained.load(); }));
    QCoreApplication::processEvents();

    EXPECT_GE(delivered.load(), kRounds / 2 * 3);
    EXPECT_EQ(elsewhere.load(), 0);

    thread.quit();
    thread.wait();
}

} // namespace
} // namespace common
