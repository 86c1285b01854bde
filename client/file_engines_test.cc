// The copy and remove engines through the session client against a host: the host end of a
// loopback session channel answers each request with a file worker of its own, so both sides
// work on real folders.

#include "base/net/tcp_test_util.h"
#include "base/testing/test_support.h"
#include "client/client_file_transfer.h"
#include "client/file_remover.h"
#include "client/file_transfer.h"
#include "client/session_state.h"
#include "client/testing/scripted_peer.h"
#include "common/file_worker.h"
#include "proto/peer.pb.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace client {
namespace {

using base::testing::waitUntil;
using Error = FileTransfer::Error;
using ErrorCode = proto::file_transfer::ErrorCode;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Secret123";
constexpr std::chrono::seconds kEngineTimeout{ 30 };

QByteArray content(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
    return data;
}

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Relative path -> "dir" or the size and digest of the file.
QMap<QString, QString> snapshot(const QString& root)
{
    QMap<QString, QString> result;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir())
        {
            result[relative] = "dir";
            continue;
        }
        const QByteArray data = readFile(path);
        result[relative] = QString("%1 %2").arg(data.size()).arg(QString::fromLatin1(
            QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
    }
    return result;
}

// A tree with nested folders, an empty folder, an empty file and a file of several packets.
void makeTree(const QString& root)
{
    writeFile(root + "/docs/readme.txt", "hello");
    writeFile(root + "/docs/deep/big.bin", content(600000, 1));
    writeFile(root + "/docs/deep/empty.txt", QByteArray());
    QDir().mkpath(root + "/docs/nothing");
    writeFile(root + "/top.bin", content(262144, 2));
}

class FileEnginesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host_.setHandler([this](const QByteArray& message) {
            proto::file_transfer::Request request;
            proto::file_transfer::Reply reply;
            if (request.ParseFromArray(message.constData(), static_cast<int>(message.size())))
                host_worker_.doRequest(request, &reply);
            else
                reply.set_error_code(proto::file_transfer::ERROR_CODE_INVALID_REQUEST);
            host_.send(QByteArray::fromStdString(reply.SerializeAsString()));
        });
        ASSERT_TRUE(host_.start());

        Config config;
        config.address_or_id = "127.0.0.1";
        config.port = host_.port();
        config.username = kUser;
        config.password = kPassword;
        config.session_type = proto::peer::SESSION_TYPE_FILE_TRANSFER;
        auto state = std::make_shared<SessionState>(config);

        session_thread_.run([&] {
            client_ = new ClientFileTransfer();
            client_->setSessionState(state);
            QObject::connect(client_, &Client::sig_statusChanged, client_,
                             [this](Client::Status status, const QVariant&) {
                                 if (status == Client::Status::HOST_CONNECTED)
                                     connected_ = true;
                             });
            client_->start();
        });
        ASSERT_TRUE(waitUntil([this] { return connected_.load(); }));
        ASSERT_TRUE(local_.isValid());
        ASSERT_TRUE(remote_.isValid());
    }

    void TearDown() override
    {
        session_thread_.run([this] { delete client_; });
        host_.stop();
    }

    struct TransferRun
    {
        bool finished = false;
        QList<Error> errors;
        QList<std::pair<int, int>> progress;
        int items = 0;
    };

    // Runs a copy to its end; |answer| chooses the action for each error.
    TransferRun transfer(FileTransfer::Type type, const QString& source, const QString& target,
                         const QList<FileTransfer::Item>& items,
                         std::function<Error::Action(const Error&)> answer = nullptr,
                         std::function<void(FileTransfer*)> on_progress = nullptr)
    {
        TransferRun run;
        auto* engine = new FileTransfer(type, source, target, items);
        engine->moveToThread(engineThread());
        QObject context;
        QObject::connect(engine, &FileTransfer::sig_finished, &context,
                         [&run] { run.finished = true; });
        QObject::connect(engine, &FileTransfer::sig_currentItemChanged, &context,
                         [&run] { ++run.items; });
        QObject::connect(engine, &FileTransfer::sig_progressChanged, &context,
                         [&run, engine, on_progress](int total, int current) {
                             run.progress.append({ total, current });
                             if (on_progress)
                                 on_progress(engine);
                         });
        QObject::connect(engine, &FileTransfer::sig_errorOccurred, &context,
                         [&run, engine, answer](const Error& error) {
                             run.errors.append(error);
                             const Error::Action action =
                                 answer ? answer(error) : Error::ACTION_ABORT;
                             QMetaObject::invokeMethod(
                                 engine, [engine, type = error.type, action] {
                                     engine->setAction(type, action);
                                 });
                         });
        QMetaObject::invokeMethod(client_, [this, engine] { client_->onTransferRequest(engine); });
        EXPECT_TRUE(waitUntil([&run] { return run.finished; }, kEngineTimeout));
        return run;
    }

    struct RemoveRun
    {
        bool finished = false;
        QStringList removed;
        QList<int> percentages;
        QList<std::pair<QString, uint>> errors;
    };

    RemoveRun remove(common::FileTask::Target target, const FileRemover::TaskList& items,
                     std::function<FileRemover::Action(const QString&)> answer = nullptr)
    {
        RemoveRun run;
        auto* remover = new FileRemover(target, items);
        remover->moveToThread(engineThread());
        QObject context;
        QObject::connect(remover, &FileRemover::sig_finished, &context,
                         [&run] { run.finished = true; });
        QObject::connect(remover, &FileRemover::sig_progressChanged, &context,
                         [&run](const QString& name, int percentage) {
                             run.removed.append(name);
                             run.percentages.append(percentage);
                         });
        QObject::connect(remover, &FileRemover::sig_errorOccurred, &context,
                         [&run, remover, answer](const QString& path, ErrorCode,
                                                 uint available_actions) {
                             run.errors.append({ path, available_actions });
                             const FileRemover::Action action =
                                 answer ? answer(path) : FileRemover::ACTION_ABORT;
                             QMetaObject::invokeMethod(
                                 remover, [remover, action] { remover->setAction(action); });
                         });
        QMetaObject::invokeMethod(client_, [this, remover] { client_->onRemoveRequest(remover); });
        EXPECT_TRUE(waitUntil([&run] { return run.finished; }, kEngineTimeout));
        return run;
    }

    // Engines run on a thread of their own unless |engines_on_client_thread_| is set.
    QThread* engineThread()
    {
        return engines_on_client_thread_ ? session_thread_.thread() : engine_thread_.thread();
    }

    bool engines_on_client_thread_ = false;
    common::FileWorker host_worker_;
    testing::ScriptedPeer host_{ kUser, kPassword, 0x7F };
    base::testing::WorkerThread session_thread_;
    base::testing::WorkerThread engine_thread_;
    ClientFileTransfer* client_ = nullptr;
    std::atomic<bool> connected_{ false };
    QTemporaryDir local_;
    QTemporaryDir remote_;
};

TEST_F(FileEnginesTest, TreeCopiedBothWaysKeepsNamesSizesAndContents)
{
    const QString source = local_.path() + "/source";
    makeTree(source);
    const QList<FileTransfer::Item> selection = {
        { "docs", true, 0 }, { "top.bin", false, 262144 } };

    // Up to the host.
    QDir(remote_.path()).mkdir("up");
    TransferRun up = transfer(FileTransfer::Type::UPLOADER, source + "/", remote_.path() + "/up/",
                              selection);
    EXPECT_TRUE(up.errors.isEmpty());
    EXPECT_EQ(snapshot(remote_.path() + "/up"), snapshot(source));
    EXPECT_EQ(up.progress.last(), std::make_pair(100, 100));

    // And back down into another local folder.
    QDir(local_.path()).mkdir("down");
    TransferRun down = transfer(FileTransfer::Type::DOWNLOADER, remote_.path() + "/up/",
                                local_.path() + "/down/", selection);
    EXPECT_TRUE(down.errors.isEmpty());
    EXPECT_EQ(snapshot(local_.path() + "/down"), snapshot(source));
    EXPECT_EQ(snapshot(source).size(), 7);
}

// As the window runs them: on the session client's own thread, where each reply reaches the
// engine inside its delivery and the engine asks for its next step from there. A request sent
// twice would be answered twice and the extra reply taken for the next step's.
TEST_F(FileEnginesTest, EnginesOnTheClientsThreadCopyAndRemoveWithOneRequestAtATime)
{
    engines_on_client_thread_ = true;

    const QString source = local_.path() + "/source";
    makeTree(source);
    const QList<FileTransfer::Item> selection = {
        { "docs", true, 0 }, { "top.bin", false, 262144 } };

    QDir(remote_.path()).mkdir("up");
    TransferRun up = transfer(FileTransfer::Type::UPLOADER, source + "/", remote_.path() + "/up/",
                              selection);
    EXPECT_TRUE(up.finished);
    EXPECT_TRUE(up.errors.isEmpty());
    EXPECT_EQ(snapshot(remote_.path() + "/up"), snapshot(source));

    QDir(local_.path()).mkdir("down");
    TransferRun down = transfer(FileTransfer::Type::DOWNLOADER, remote_.path() + "/up/",
                                local_.path() + "/down/", selection);
    EXPECT_TRUE(down.errors.isEmpty());
    EXPECT_EQ(snapshot(local_.path() + "/down"), snapshot(source));

    RemoveRun removed = remove(common::FileTask::Target::REMOTE,
                               { { remote_.path() + "/up/docs", true } });
    EXPECT_TRUE(removed.finished);
    EXPECT_TRUE(removed.errors.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(remote_.path() + "/up/docs"));
    EXPECT_TRUE(QFileInfo::exists(remote_.path() + "/up/top.bin"));
}

TEST_F(FileEnginesTest, ProgressCountsPackets)
{
    writeFile(local_.path() + "/f.bin", content(300000, 3));
    writeFile(local_.path() + "/empty", QByteArray());

    TransferRun run = transfer(FileTransfer::Type::UPLOADER, local_.path(), remote_.path(),
                               { { "f.bin", false, 300000 }, { "empty", false, 0 } });
    // 262144 * 100 / 300000 = 87; the empty file moves in one packet and reports nothing.
    EXPECT_EQ(run.progress, (QList<std::pair<int, int>>{ { 87, 87 }, { 100, 100 } }));
    EXPECT_EQ(run.items, 2);
    EXPECT_EQ(readFile(remote_.path() + "/empty"), QByteArray());
}

TEST_F(FileEnginesTest, EmptySelectionFinishesWithoutItems)
{
    TransferRun run = transfer(FileTransfer::Type::UPLOADER, local_.path(), remote_.path(), {});
    EXPECT_EQ(run.items, 0);
    EXPECT_TRUE(run.errors.isEmpty());
}

TEST_F(FileEnginesTest, ExistingFilesFollowTheChosenAction)
{
    struct Case
    {
        const char* name;
        QList<Error::Action> answers;
        int questions;
        bool a_replaced;
        bool b_replaced;
        bool c_copied;
    } cases[] = {
        { "skip", { Error::ACTION_SKIP, Error::ACTION_SKIP }, 2, false, false, true },
        { "skip all", { Error::ACTION_SKIP_ALL }, 1, false, false, true },
        { "replace", { Error::ACTION_REPLACE, Error::ACTION_REPLACE }, 2, true, true, true },
        { "replace all", { Error::ACTION_REPLACE_ALL }, 1, true, true, true },
        { "replace then skip", { Error::ACTION_REPLACE, Error::ACTION_SKIP }, 2, true, false,
          true },
        { "abort", { Error::ACTION_ABORT }, 1, false, false, false },
    };

    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString source = QString("%1/src%2").arg(local_.path()).arg(round);
        const QString target = QString("%1/dst%2").arg(remote_.path()).arg(round);
        ++round;
        for (const char* name : { "a", "b", "c" })
            writeFile(source + "/" + name, content(1000, name[0]));
        writeFile(target + "/a", "old a");
        writeFile(target + "/b", "old b");

        int asked = 0;
        TransferRun run = transfer(
            FileTransfer::Type::UPLOADER, source, target,
            { { "a", false, 1000 }, { "b", false, 1000 }, { "c", false, 1000 } },
            [&](const Error& error) {
                EXPECT_EQ(error.type, Error::TYPE_ALREADY_EXISTS);
                EXPECT_EQ(error.availableActions(), 31u);
                return c.answers.value(asked++, Error::ACTION_ABORT);
            });
        EXPECT_EQ(run.errors.size(), c.questions);
        if (!run.errors.isEmpty())
        {
            EXPECT_EQ(run.errors.front().path, target + "/a");
        }
        EXPECT_EQ(readFile(target + "/a"), c.a_replaced ? content(1000, 'a') : "old a");
        EXPECT_EQ(readFile(target + "/b"), c.b_replaced ? content(1000, 'b') : "old b");
        EXPECT_EQ(QFile::exists(target + "/c"), c.c_copied);
    }
}

TEST_F(FileEnginesTest, FailuresMapToErrorTypes)
{
    writeFile(local_.path() + "/present", "data");
    // A plain file where the copy needs a folder: creating inside it fails.
    writeFile(remote_.path() + "/blocker", "not a folder");

    struct Case
    {
        const char* name;
        QList<FileTransfer::Item> items;
        QString source;
        QString target;
        Error::Type type;
        uint32_t actions;
    } cases[] = {
        { "missing source file", { { "absent", false, 4 } }, local_.path(), remote_.path(),
          Error::TYPE_OPEN_FILE, 7 },
        { "missing source folder", { { "absent", true, 0 } }, local_.path(), remote_.path(),
          Error::TYPE_QUEUE, 0 },
        { "target folder cannot be made", { { "present", false, 4 } }, local_.path(),
          remote_.path() + "/blocker", Error::TYPE_CREATE_FILE, 7 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TransferRun run = transfer(FileTransfer::Type::UPLOADER, c.source, c.target, c.items);
        ASSERT_EQ(run.errors.size(), 1);
        EXPECT_EQ(run.errors.front().type, c.type);
        EXPECT_EQ(run.errors.front().availableActions(), c.actions);
    }
}

TEST_F(FileEnginesTest, StopDuringCopyingEndsAfterTheFinalPacket)
{
    constexpr int kPackets = 64;
    constexpr int kSize = kPackets * 262144 + 5;
    writeFile(local_.path() + "/large.bin", content(kSize, 9));
    writeFile(local_.path() + "/next.bin", content(10, 9));

    bool stopped = false;
    TransferRun run = transfer(
        FileTransfer::Type::UPLOADER, local_.path(), remote_.path(),
        { { "large.bin", false, kSize }, { "next.bin", false, 10 } }, nullptr,
        [&stopped](FileTransfer* engine) {
            if (stopped)
                return;
            stopped = true;
            QMetaObject::invokeMethod(engine, &FileTransfer::stop);
        });
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_LT(run.progress.size(), kPackets);
    // The cut-short file is not kept whole, and nothing after it is copied.
    EXPECT_NE(QFileInfo(remote_.path() + "/large.bin").size(), kSize);
    EXPECT_FALSE(QFile::exists(remote_.path() + "/next.bin"));
}

TEST_F(FileEnginesTest, RemovalTakesContentsBeforeTheirFolder)
{
    const QString root = remote_.path();
    writeFile(root + "/A/x", "x");
    writeFile(root + "/A/y/z", "z");
    writeFile(root + "/B", "b");

    RemoveRun run = remove(common::FileTask::Target::REMOTE,
                           { { root + "/A", true }, { root + "/B", false } });
    ASSERT_TRUE(run.errors.isEmpty());
    // Listing order within a folder is the file system's; what matters is that nothing is
    // removed before what it holds, and the selection's own entries go last.
    ASSERT_EQ(run.removed.size(), 5);
    for (int i = 0; i < run.removed.size(); ++i)
    {
        for (int j = i + 1; j < run.removed.size(); ++j)
            EXPECT_FALSE(run.removed[j].startsWith(run.removed[i] + "/"))
                << run.removed[j].toStdString();
    }
    EXPECT_EQ(run.removed.mid(3), QStringList({ root + "/B", root + "/A" }));
    EXPECT_EQ(run.percentages, QList<int>({ 0, 20, 40, 60, 80 }));
    EXPECT_TRUE(QDir(root).isEmpty());
}

TEST_F(FileEnginesTest, RemovalErrorsFollowTheChosenAction)
{
    const QString root = local_.path();
    writeFile(root + "/keep", "k");
    writeFile(root + "/gone", "g");

    // The selection's own entries are removed in reverse order. Skip all: the second missing
    // entry is skipped without a question.
    RemoveRun run = remove(common::FileTask::Target::LOCAL,
                           { { root + "/gone", false }, { root + "/missing1", false },
                             { root + "/missing2", false } },
                           [](const QString&) { return FileRemover::ACTION_SKIP_ALL; });
    ASSERT_EQ(run.errors.size(), 1);
    EXPECT_EQ(run.errors[0].first, root + "/missing2");
    EXPECT_EQ(run.errors[0].second, 7u);
    EXPECT_FALSE(QFile::exists(root + "/gone"));

    // Abort: nothing after the failing entry is removed.
    run = remove(common::FileTask::Target::LOCAL,
                 { { root + "/keep", false }, { root + "/missing", false } });
    ASSERT_EQ(run.errors.size(), 1);
    EXPECT_TRUE(QFile::exists(root + "/keep"));

    // A folder that cannot be listed offers only abort, with no path.
    run = remove(common::FileTask::Target::LOCAL, { { root + "/nofolder", true } });
    ASSERT_EQ(run.errors.size(), 1);
    EXPECT_EQ(run.errors[0].first, QString());
    EXPECT_EQ(run.errors[0].second, static_cast<uint>(FileRemover::ACTION_ABORT));
}

TEST(FileTransferSpeedTest, NeverDividesByZero)
{
    struct Case
    {
        int64_t previous;
        int64_t bytes;
        int64_t elapsed_ms;
        int64_t expected;
    } cases[] = {
        { 0, 1000, 1000, 900 },
        { 1000, 2000, 500, 3700 },
        { 500, 123456, 0, 500 },
        { 500, 123456, -3, 500 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.elapsed_ms);
        EXPECT_EQ(FileTransfer::calculateSpeed(c.previous, c.bytes, c.elapsed_ms), c.expected);
    }
}

} // namespace
} // namespace client
