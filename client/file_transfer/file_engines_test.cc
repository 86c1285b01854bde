// The copy and remove engines through the session client against a host: the host end of a
// loopback session channel answers each request with a file worker of its own, so both sides
// work on real folders.

#include "base/net/tcp_test_util.h"
#include "base/testing/test_support.h"
#include "client/file_transfer/client_file_transfer.h"
#include "client/file_transfer/file_remover.h"
#include "client/file_transfer/file_transfer.h"
#include "client/session_state.h"
#include "client/testing/scripted_peer.h"
#include "common/file_transfer/file_worker.h"
#include "proto/peer.pb.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

using Request = proto::file_transfer::Request;
using Reply = proto::file_transfer::Reply;

// A scripted host: sees every request first; may change it and let the host's worker serve it,
// answer it itself, or leave it unanswered. Runs on the host's thread.
struct Script
{
    enum class Answer
    {
        SERVE,   // The host's worker serves |request| (as the script may have changed it).
        REPLIED, // The script filled the reply.
        NONE     // No reply at all.
    };
    using Function =
        std::function<Answer(proto::file_transfer::Request&, proto::file_transfer::Reply*)>;
};

class FileEnginesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host_.setHandler([this](const QByteArray& message) {
            proto::file_transfer::Request request;
            proto::file_transfer::Reply reply;
            if (!request.ParseFromArray(message.constData(), static_cast<int>(message.size())))
            {
                reply.set_error_code(proto::file_transfer::ERROR_CODE_INVALID_REQUEST);
            }
            else
            {
                std::lock_guard lock(host_lock_);
                const Script::Answer answer =
                    script_ ? script_(request, &reply) : Script::Answer::SERVE;
                if (answer == Script::Answer::NONE)
                    return;
                if (answer == Script::Answer::SERVE && host_worker_)
                    host_worker_->doRequest(request, &reply);
            }
            sendReply(&reply);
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
        destroyClient();
        host_.stop();
    }

    // The session ends on the client: the client and its local worker go.
    void destroyClient()
    {
        session_thread_.run([this] {
            delete client_;
            client_ = nullptr;
        });
    }

    struct TransferRun
    {
        bool finished = false;
        QList<Error> errors;
        QList<std::pair<int, int>> progress;
        int items = 0;
    };

    // Starts a copy; |answer| chooses the action for each error, |configure| sees the engine
    // before it starts.
    std::shared_ptr<TransferRun> startTransfer(
        FileTransfer::Type type, const QString& source, const QString& target,
        const QList<FileTransfer::Item>& items,
        std::function<Error::Action(const Error&)> answer = nullptr,
        std::function<void(FileTransfer*)> on_progress = nullptr,
        std::function<void(FileTransfer*)> configure = nullptr)
    {
        auto run = std::make_shared<TransferRun>();
        auto* engine = new FileTransfer(type, source, target, items);
        if (configure)
            configure(engine);
        engine->moveToThread(engineThread());
        QObject* context = contexts_.emplace_back(std::make_unique<QObject>()).get();
        QObject::connect(engine, &FileTransfer::sig_finished, context,
                         [run] { run->finished = true; });
        QObject::connect(engine, &FileTransfer::sig_currentItemChanged, context,
                         [run] { ++run->items; });
        QObject::connect(engine, &FileTransfer::sig_progressChanged, context,
                         [run, engine, on_progress](int total, int current) {
                             run->progress.append({ total, current });
                             if (on_progress)
                                 on_progress(engine);
                         });
        QObject::connect(engine, &FileTransfer::sig_errorOccurred, context,
                         [run, engine, answer](const Error& error) {
                             run->errors.append(error);
                             const Error::Action action =
                                 answer ? answer(error) : Error::ACTION_ABORT;
                             QMetaObject::invokeMethod(
                                 engine, [engine, type = error.type, action] {
                                     engine->setAction(type, action);
                                 });
                         });
        QMetaObject::invokeMethod(client_, [this, engine] { client_->onTransferRequest(engine); });
        return run;
    }

    // Runs a copy to its end.
    TransferRun transfer(FileTransfer::Type type, const QString& source, const QString& target,
                         const QList<FileTransfer::Item>& items,
                         std::function<Error::Action(const Error&)> answer = nullptr,
                         std::function<void(FileTransfer*)> on_progress = nullptr,
                         std::function<void(FileTransfer*)> configure = nullptr)
    {
        std::shared_ptr<TransferRun> run =
            startTransfer(type, source, target, items, answer, on_progress, configure);
        EXPECT_TRUE(waitUntil([run] { return run->finished; }, kEngineTimeout));
        return *run;
    }

    struct RemoveRun
    {
        bool finished = false;
        QStringList removed;
        QList<int> percentages;
        QList<std::pair<QString, uint>> errors;
    };

    RemoveRun remove(common::FileTask::Target target, const FileRemover::TaskList& items,
                     std::function<FileRemover::Action(const QString&)> answer = nullptr,
                     std::function<void(FileRemover*)> configure = nullptr)
    {
        RemoveRun run;
        auto* remover = new FileRemover(target, items);
        if (configure)
            configure(remover);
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

    // As the host's file agent sends it: a reply of nothing but ERROR_CODE_UNKNOWN would be an
    // empty message, which no channel carries, so it gets an empty packet.
    void sendReply(Reply* reply)
    {
        if (reply->ByteSizeLong() == 0)
            reply->mutable_packet();
        host_.send(QByteArray::fromStdString(reply->SerializeAsString()));
    }

    void setScript(Script::Function script)
    {
        std::lock_guard lock(host_lock_);
        script_ = std::move(script);
    }

    // The host's file agent ends (its worker goes with it).
    void endHostWorker()
    {
        std::lock_guard lock(host_lock_);
        host_worker_.reset();
    }

    // The session goes: the host stops, and so does the end of the side that was writing (the
    // client and its worker for a download, the host's file agent for an upload).
    void loseSession(bool download)
    {
        host_.stop();
        if (download)
            destroyClient();
        else
            endHostWorker();
    }

    // The engine left after loseSession() waits for nothing any more: stopped, it finishes on its
    // own.
    void stopLeftEngine(FileTransfer* engine, const std::shared_ptr<TransferRun>& run)
    {
        QMetaObject::invokeMethod(engine, &FileTransfer::stop);
        EXPECT_TRUE(waitUntil([run] { return run->finished; }, kEngineTimeout));
    }

    // A new session after loseSession().
    void reconnect()
    {
        setScript(nullptr);
        TearDown();
        connected_ = false;
        SetUp();
    }

    std::vector<std::unique_ptr<QObject>> contexts_;
    bool engines_on_client_thread_ = false;
    std::mutex host_lock_;
    Script::Function script_;
    std::unique_ptr<common::FileWorker> host_worker_ = std::make_unique<common::FileWorker>();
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

using Answer = Script::Answer;

QStringList temporaryFiles(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral(".kelto-*.part") }, QDir::Files | QDir::Hidden);
}

void addListItem(Reply* reply, const std::string& name, bool is_directory, uint64_t size)
{
    proto::file_transfer::List::Item* item = reply->mutable_file_list()->add_item();
    item->set_name(name);
    item->set_is_directory(is_directory);
    item->set_size(size);
    reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
}

// A host lists names that are not one path component: none is used, each is reported, and
// nothing is written outside the chosen folder.
TEST_F(FileEnginesTest, HostileNamesAreRefusedAndNothingIsWrittenOutsideTheTarget)
{
    const QString served = remote_.path() + "/served.bin";
    writeFile(served, "served content");
    const std::vector<std::string> hostile = {
        "../../../escaped.txt", "sub/../../../../escaped2.txt", std::string("nul\0.txt", 8),
        "", std::string(300, 'n'), ".", "..", "/abs.txt",
    };
    setScript([&](Request& request, Reply* reply) {
        if (request.has_file_list_request())
        {
            for (const std::string& name : hostile)
                addListItem(reply, name, name == "." || name == "..", 14);
            addListItem(reply, "ok.txt", false, 14);
            return Answer::REPLIED;
        }
        // Whatever file is asked for, the host sends the same one.
        if (request.has_download_request())
            request.mutable_download_request()->set_path(served.toStdString());
        return Answer::SERVE;
    });

    const QString target = local_.path() + "/a/b/target";
    ASSERT_TRUE(QDir().mkpath(target));
    TransferRun run = transfer(FileTransfer::Type::DOWNLOADER, "/hostile/", target,
                               { { "evil", true, 0 } },
                               [](const Error&) { return Error::ACTION_SKIP; });
    EXPECT_TRUE(run.finished);
    ASSERT_EQ(run.errors.size(), static_cast<qsizetype>(hostile.size()));
    for (const Error& error : run.errors)
    {
        EXPECT_EQ(error.type, Error::TYPE_INVALID_NAME);
        EXPECT_EQ(error.availableActions(), 7u);
        EXPECT_TRUE(error.path.startsWith("/hostile/evil/")) << error.path.toStdString();
    }

    const QMap<QString, QString> tree = snapshot(local_.path());
    EXPECT_EQ(tree.keys(), QStringList({ "a", "a/b", "a/b/target", "a/b/target/evil",
                                         "a/b/target/evil/ok.txt" }));
    EXPECT_EQ(readFile(target + "/evil/ok.txt"), "served content");

    // An upload's names come from the client's own selection: checked the same way.
    setScript(nullptr);
    writeFile(local_.path() + "/up.txt", "up");
    run = transfer(FileTransfer::Type::UPLOADER, local_.path() + "/a", remote_.path() + "/in",
                   { { "../up.txt", false, 2 }, { "", false, 0 } },
                   [](const Error&) { return Error::ACTION_SKIP; });
    ASSERT_EQ(run.errors.size(), 2);
    EXPECT_EQ(run.errors[0].type, Error::TYPE_INVALID_NAME);
    EXPECT_FALSE(QFileInfo::exists(remote_.path() + "/up.txt"));

    // Removal: a refused name is reported and nothing is asked of the host for it.
    QStringList removals;
    writeFile(remote_.path() + "/victim", "victim");
    setScript([&](Request& request, Reply* reply) {
        if (request.has_file_list_request())
        {
            addListItem(reply, "../victim", false, 6);
            addListItem(reply, std::string("x\0", 2), true, 0);
            return Answer::REPLIED;
        }
        if (request.has_remove_request())
        {
            removals.append(QString::fromStdString(request.remove_request().path()));
            reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
            return Answer::REPLIED;
        }
        return Answer::SERVE;
    });
    RemoveRun removed = remove(common::FileTask::Target::REMOTE,
                               { { remote_.path() + "/evil", true } },
                               [](const QString&) { return FileRemover::ACTION_SKIP; });
    EXPECT_TRUE(removed.finished);
    EXPECT_EQ(removed.errors.size(), 2);
    EXPECT_EQ(removals, QStringList({ remote_.path() + "/evil" }));
    EXPECT_EQ(readFile(remote_.path() + "/victim"), "victim");
}

// A tree holding a link to a folder outside it is copied and removed in both directions; the
// linked folder and what it holds are untouched, and the user is told the link was not copied.
TEST_F(FileEnginesTest, LinksToOutsideFoldersAreNeitherFollowedNorDeleted)
{
    const QString outside = local_.path() + "/outside";
    writeFile(outside + "/secret.txt", "secret");
    writeFile(outside + "/sub/deep.txt", "deep");
    const QMap<QString, QString> outside_before = snapshot(outside);

    for (const QString& root : { local_.path(), remote_.path() })
    {
        writeFile(root + "/tree/a.txt", "a");
        ASSERT_TRUE(QFile::link(outside, root + "/tree/link"));
        ASSERT_TRUE(QFile::link(outside + "/sub", root + "/tree/sublink"));
    }

    struct Case
    {
        FileTransfer::Type type;
        QString source;
        QString target;
    } const cases[] = {
        { FileTransfer::Type::UPLOADER, local_.path(), remote_.path() + "/up" },
        { FileTransfer::Type::DOWNLOADER, remote_.path(), local_.path() + "/down" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target.toStdString());
        ASSERT_TRUE(QDir().mkpath(c.target));
        TransferRun run = transfer(c.type, c.source, c.target, { { "tree", true, 0 } },
                                   [](const Error&) { return Error::ACTION_SKIP; });
        EXPECT_TRUE(run.finished);
        ASSERT_EQ(run.errors.size(), 2);
        for (const Error& error : run.errors)
        {
            EXPECT_EQ(error.type, Error::TYPE_OPEN_FILE);
            EXPECT_EQ(error.code, proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME);
        }
        EXPECT_EQ(snapshot(c.target).keys(), QStringList({ "tree", "tree/a.txt" }));
    }

    const struct
    {
        common::FileTask::Target target;
        QString root;
    } removals[] = { { common::FileTask::Target::LOCAL, local_.path() },
                     { common::FileTask::Target::REMOTE, remote_.path() } };
    for (const auto& r : removals)
    {
        RemoveRun run = remove(r.target, { { r.root + "/tree", true } });
        EXPECT_TRUE(run.finished);
        EXPECT_TRUE(run.errors.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(r.root + "/tree"));
    }
    EXPECT_EQ(snapshot(outside), outside_before);
}

// However a file's copy ends short of its last packet, in either direction, nothing partial is
// left under its name and an earlier file of that name (the user chose Replace) is unchanged.
TEST_F(FileEnginesTest, InterruptedCopiesLeaveTheEarlierFileAsItWas)
{
    // More packets than the engine keeps on their way, so that reads still follow the host's
    // second packet.
    constexpr int kSize = (FileTransfer::kMaxPiecesInFlight + 6) * 262144 + 7;
    enum class Ending
    {
        ABORT,
        SKIP,
        CANCEL,
        FAILED_WRITE
    };
    struct Case
    {
        const char* name;
        FileTransfer::Type type;
        Ending ending;
    } const cases[] = {
        { "download abort", FileTransfer::Type::DOWNLOADER, Ending::ABORT },
        { "download skip", FileTransfer::Type::DOWNLOADER, Ending::SKIP },
        { "download cancel", FileTransfer::Type::DOWNLOADER, Ending::CANCEL },
        { "download failed write", FileTransfer::Type::DOWNLOADER, Ending::FAILED_WRITE },
        { "upload abort", FileTransfer::Type::UPLOADER, Ending::ABORT },
        { "upload skip", FileTransfer::Type::UPLOADER, Ending::SKIP },
        { "upload cancel", FileTransfer::Type::UPLOADER, Ending::CANCEL },
        { "upload failed write", FileTransfer::Type::UPLOADER, Ending::FAILED_WRITE },
    };

    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool download = c.type == FileTransfer::Type::DOWNLOADER;
        const QString source = QString("%1/src%2").arg(download ? remote_.path() : local_.path()).arg(round);
        const QString target = QString("%1/dst%2").arg(download ? local_.path() : remote_.path()).arg(round);
        ++round;
        writeFile(source + "/big.bin", content(kSize, round));
        writeFile(source + "/after.bin", "after");
        writeFile(target + "/big.bin", "earlier");

        std::atomic<FileTransfer*> engine{ nullptr };
        int packet_requests = 0;
        int packets = 0;
        setScript([&](Request& request, Reply* reply) {
            if (request.has_packet_request() && ++packet_requests == 3)
            {
                // The host is the source.
                if (c.ending == Ending::ABORT || c.ending == Ending::SKIP)
                {
                    reply->set_error_code(proto::file_transfer::ERROR_CODE_FILE_READ_ERROR);
                    return Answer::REPLIED;
                }
                if (c.ending == Ending::CANCEL)
                    QMetaObject::invokeMethod(engine.load(), &FileTransfer::stop);
                if (c.ending == Ending::FAILED_WRITE)
                {
                    // A second first packet: the client's writer refuses it.
                    host_worker_->doRequest(request, reply);
                    reply->mutable_packet()->set_flags(proto::file_transfer::Packet::FIRST_PACKET);
                    return Answer::REPLIED;
                }
            }
            if (request.has_packet() && ++packets == 2)
            {
                // The host is the target.
                if (c.ending == Ending::ABORT || c.ending == Ending::SKIP)
                    QFile::resize(source + "/big.bin", 0); // The client's next read fails.
                if (c.ending == Ending::CANCEL)
                    QMetaObject::invokeMethod(engine.load(), &FileTransfer::stop);
                if (c.ending == Ending::FAILED_WRITE)
                    request.mutable_packet()->set_flags(proto::file_transfer::Packet::FIRST_PACKET);
            }
            return Answer::SERVE;
        });

        const Error::Action choice = c.ending == Ending::ABORT ? Error::ACTION_ABORT : Error::ACTION_SKIP;
        TransferRun run = transfer(
            c.type, source, target, { { "big.bin", false, kSize }, { "after.bin", false, 5 } },
            [choice](const Error& error) {
                return error.type == Error::TYPE_ALREADY_EXISTS ? Error::ACTION_REPLACE : choice;
            },
            nullptr, [&engine](FileTransfer* e) { engine = e; });
        EXPECT_TRUE(run.finished);
        ASSERT_GE(run.errors.size(), c.ending == Ending::CANCEL ? 1 : 2);
        EXPECT_EQ(run.errors[0].type, Error::TYPE_ALREADY_EXISTS);

        // An abort does not wait for the target to discard the file; the discard is on its way.
        EXPECT_TRUE(waitUntil([&] { return temporaryFiles(target).isEmpty(); }))
            << temporaryFiles(target).join(',').toStdString();
        EXPECT_EQ(readFile(target + "/big.bin"), "earlier");
        EXPECT_EQ(QFileInfo::exists(target + "/after.bin"), c.ending == Ending::SKIP || c.ending == Ending::FAILED_WRITE);
        setScript(nullptr);
    }
}

// The session is lost in the middle of a file: the side that was writing discards it when its
// end of the session goes (the client's worker, or the host's file agent).
TEST_F(FileEnginesTest, LostSessionLeavesTheEarlierFileAsItWas)
{
    constexpr int kSize = 6 * 262144;
    for (const FileTransfer::Type type : { FileTransfer::Type::DOWNLOADER, FileTransfer::Type::UPLOADER })
    {
        const bool download = type == FileTransfer::Type::DOWNLOADER;
        SCOPED_TRACE(download ? "download" : "upload");
        const QString source = (download ? remote_.path() : local_.path()) + "/lost-src";
        const QString target = (download ? local_.path() : remote_.path()) + "/lost-dst";
        writeFile(source + "/big.bin", content(kSize, 5));
        writeFile(target + "/big.bin", "earlier");

        std::atomic<bool> held{ false };
        int count = 0;
        // From the third piece on nothing is served: with several pieces on their way, serving
        // the later ones would let the last piece come to a writer that lacks the held one.
        setScript([&](Request& request, Reply*) {
            if ((download ? request.has_packet_request() : request.has_packet()) && ++count >= 3)
            {
                held = true;
                return Answer::NONE;
            }
            return Answer::SERVE;
        });

        std::atomic<FileTransfer*> engine{ nullptr };
        std::shared_ptr<TransferRun> run = startTransfer(
            type, source, target, { { "big.bin", false, kSize } },
            [](const Error&) { return Error::ACTION_REPLACE; }, nullptr,
            [&engine](FileTransfer* e) { engine = e; });
        ASSERT_TRUE(waitUntil([&] { return held.load(); }));
        ASSERT_EQ(temporaryFiles(target).size(), 1);

        loseSession(download);

        EXPECT_TRUE(waitUntil([&] { return temporaryFiles(target).isEmpty(); }));
        EXPECT_EQ(readFile(target + "/big.bin"), "earlier");

        stopLeftEngine(engine, run);
        if (!download)
            break;
        reconnect();
    }
}

// The host answers in order, so the engine keeps several pieces of a file on its way in either
// direction, never more than its bound: this host holds its answers until it has that many (or
// the file's last one), which an engine waiting for each reply before the next request would never
// reach. Between files, and for the first piece, it answers one at a time.
TEST_F(FileEnginesTest, PiecesOfAFileTravelSeveralAtOnceUpToTheBound)
{
    constexpr int kBound = FileTransfer::kMaxPiecesInFlight;
    constexpr int kPackets = 3 * kBound + 2;
    constexpr int kSize = kPackets * 262144 - 100;
    for (const FileTransfer::Type type : { FileTransfer::Type::DOWNLOADER, FileTransfer::Type::UPLOADER })
    {
        const bool download = type == FileTransfer::Type::DOWNLOADER;
        SCOPED_TRACE(download ? "download" : "upload");
        const QString source = (download ? remote_.path() : local_.path()) + "/window-src";
        const QString target = (download ? local_.path() : remote_.path()) + "/window-dst";
        writeFile(source + "/big.bin", content(kSize, 4));
        writeFile(source + "/small.bin", "small");
        QDir().mkpath(target);

        std::vector<Request> held;
        int seen = 0;
        int most_held = 0;
        setScript([&](Request& request, Reply*) {
            if (!(download ? request.has_packet_request() : request.has_packet()))
                return Answer::SERVE;
            ++seen;
            held.push_back(request);
            most_held = std::max(most_held, static_cast<int>(held.size()));
            // A download's first request of each file waits for its answer.
            const bool alone = download ? seen == 1 || seen >= kPackets
                                        : (request.packet().flags() & proto::file_transfer::Packet::LAST_PACKET);
            if (static_cast<int>(held.size()) == kBound || alone)
            {
                for (const Request& one : held)
                {
                    Reply reply;
                    host_worker_->doRequest(one, &reply);
                    sendReply(&reply);
                }
                held.clear();
            }
            return Answer::NONE;
        });
        TransferRun run = transfer(type, source, target,
                                   { { "big.bin", false, kSize }, { "small.bin", false, 5 } });
        EXPECT_TRUE(run.finished);
        EXPECT_TRUE(run.errors.isEmpty());
        EXPECT_EQ(most_held, kBound);
        EXPECT_EQ(readFile(target + "/big.bin"), content(kSize, 4));
        EXPECT_EQ(readFile(target + "/small.bin"), "small");
        EXPECT_TRUE(temporaryFiles(target).isEmpty());
        setScript(nullptr);
    }
}

// Between files the host is not left waiting for a round trip: the next file's opens follow the
// current file's last piece at once, while the target acknowledges it. The host of uploads here
// holds the answer to the first file's last piece until it has seen the next file's open (or a
// fallback ends the wait, which counts as a failure), and every way the two files in flight can
// end keeps each file whole or not at all, and leaves no temporary file behind.
TEST_F(FileEnginesTest, NextFileOpensWhileTheLastPieceIsAcknowledged)
{
    constexpr int kSizeA = 262144 + 10; // Two pieces.
    constexpr std::chrono::seconds kFallback{ 10 };
    enum class Twist
    {
        NONE,
        NEXT_EXISTS,      // The next file is there already (without overwrite).
        NEXT_OPEN_FAILS,  // The next file cannot be opened (source) or created (target).
        LAST_PIECE_FAILS, // The target refuses the first file's last piece.
        STOP              // The user stops with the next file's opens on their way.
    };
    constexpr auto kNone = static_cast<Error::Type>(0);
    struct Case
    {
        const char* name;
        FileTransfer::Type type;
        Twist twist;
        Error::Action action;
        Error::Type error; // kNone: no question.
        bool a_copied;
        const char* b; // Content afterwards: "new", "old" or "absent".
        bool c_copied;
    } const cases[] = {
        { "upload", FileTransfer::Type::UPLOADER, Twist::NONE, Error::ACTION_ABORT, kNone, true, "new", true },
        { "download", FileTransfer::Type::DOWNLOADER, Twist::NONE, Error::ACTION_ABORT, kNone, true, "new", true },
        { "upload next exists skip", FileTransfer::Type::UPLOADER, Twist::NEXT_EXISTS, Error::ACTION_SKIP, Error::TYPE_ALREADY_EXISTS, true, "old", true },
        { "upload next exists skip all", FileTransfer::Type::UPLOADER, Twist::NEXT_EXISTS, Error::ACTION_SKIP_ALL, Error::TYPE_ALREADY_EXISTS, true, "old", true },
        { "upload next exists replace", FileTransfer::Type::UPLOADER, Twist::NEXT_EXISTS, Error::ACTION_REPLACE, Error::TYPE_ALREADY_EXISTS, true, "new", true },
        { "upload next exists abort", FileTransfer::Type::UPLOADER, Twist::NEXT_EXISTS, Error::ACTION_ABORT, Error::TYPE_ALREADY_EXISTS, true, "old", false },
        { "download next exists replace", FileTransfer::Type::DOWNLOADER, Twist::NEXT_EXISTS, Error::ACTION_REPLACE, Error::TYPE_ALREADY_EXISTS, true, "new", true },
        { "download next exists abort", FileTransfer::Type::DOWNLOADER, Twist::NEXT_EXISTS, Error::ACTION_ABORT, Error::TYPE_ALREADY_EXISTS, true, "old", false },
        { "upload next denied skip", FileTransfer::Type::UPLOADER, Twist::NEXT_OPEN_FAILS, Error::ACTION_SKIP, Error::TYPE_CREATE_FILE, true, "absent", true },
        { "upload next denied abort", FileTransfer::Type::UPLOADER, Twist::NEXT_OPEN_FAILS, Error::ACTION_ABORT, Error::TYPE_CREATE_FILE, true, "absent", false },
        { "download next unreadable skip", FileTransfer::Type::DOWNLOADER, Twist::NEXT_OPEN_FAILS, Error::ACTION_SKIP, Error::TYPE_OPEN_FILE, true, "absent", true },
        { "download next unreadable abort", FileTransfer::Type::DOWNLOADER, Twist::NEXT_OPEN_FAILS, Error::ACTION_ABORT, Error::TYPE_OPEN_FILE, true, "absent", false },
        { "upload last piece fails skip", FileTransfer::Type::UPLOADER, Twist::LAST_PIECE_FAILS, Error::ACTION_SKIP, Error::TYPE_WRITE_FILE, false, "new", true },
        { "upload last piece fails abort", FileTransfer::Type::UPLOADER, Twist::LAST_PIECE_FAILS, Error::ACTION_ABORT, Error::TYPE_WRITE_FILE, false, "absent", false },
        { "download last piece fails skip", FileTransfer::Type::DOWNLOADER, Twist::LAST_PIECE_FAILS, Error::ACTION_SKIP, Error::TYPE_WRITE_FILE, false, "new", true },
        { "download last piece fails abort", FileTransfer::Type::DOWNLOADER, Twist::LAST_PIECE_FAILS, Error::ACTION_ABORT, Error::TYPE_WRITE_FILE, false, "absent", false },
        { "upload stop", FileTransfer::Type::UPLOADER, Twist::STOP, Error::ACTION_ABORT, kNone, true, "absent", false },
    };

    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool download = c.type == FileTransfer::Type::DOWNLOADER;
        const QString source = QString("%1/next-src%2").arg(download ? remote_.path() : local_.path()).arg(round);
        const QString target = QString("%1/next-dst%2").arg(download ? local_.path() : remote_.path()).arg(round);
        ++round;
        writeFile(source + "/a", content(kSizeA, 1));
        writeFile(source + "/b", "new b");
        writeFile(source + "/c", "new c");
        QDir().mkpath(target);
        if (c.twist == Twist::NEXT_EXISTS)
            writeFile(target + "/b", "old b");

        // Host thread only, but kept beyond the case for a fallback that fires late.
        struct Held
        {
            std::optional<Request> last_piece;
            int generation = 0;
            int overlapped = 0;
            int fallbacks = 0;
        };
        auto held = std::make_shared<Held>();
        const auto release = [this, held] {
            if (!held->last_piece)
                return;
            Reply reply;
            if (host_worker_)
                host_worker_->doRequest(*held->last_piece, &reply);
            sendReply(&reply);
            held->last_piece.reset();
            ++held->generation;
        };
        std::atomic<FileTransfer*> engine{ nullptr };
        setScript([&, held, release](Request& request, Reply* reply) {
            const auto is = [](const std::string& path, const char* name) {
                return QString::fromStdString(path).endsWith(QString("/") + name);
            };
            if (download)
            {
                if (request.has_download_request() && is(request.download_request().path(), "b") &&
                    c.twist == Twist::NEXT_OPEN_FAILS)
                {
                    reply->set_error_code(proto::file_transfer::ERROR_CODE_FILE_OPEN_ERROR);
                    return Answer::REPLIED;
                }
                if (request.has_packet_request() && c.twist == Twist::LAST_PIECE_FAILS)
                {
                    host_worker_->doRequest(request, reply);
                    const auto& packet = reply->packet();
                    // A second first piece: the client's writer refuses it.
                    if (!(packet.flags() & proto::file_transfer::Packet::FIRST_PACKET) &&
                        packet.data().size() == 10)
                    {
                        reply->mutable_packet()->set_flags(proto::file_transfer::Packet::FIRST_PACKET |
                                                           proto::file_transfer::Packet::LAST_PACKET);
                    }
                    return Answer::REPLIED;
                }
                return Answer::SERVE;
            }

            if (request.has_packet() &&
                (request.packet().flags() & proto::file_transfer::Packet::LAST_PACKET) &&
                request.packet().data().size() == 10 && !held->last_piece)
            {
                if (c.twist == Twist::LAST_PIECE_FAILS)
                    request.mutable_packet()->set_flags(proto::file_transfer::Packet::FIRST_PACKET |
                                                        proto::file_transfer::Packet::LAST_PACKET);
                held->last_piece = request;
                QTimer::singleShot(kFallback, [this, held, release, generation = held->generation] {
                    if (held->generation != generation)
                        return;
                    std::lock_guard lock(host_lock_);
                    ++held->fallbacks;
                    release();
                });
                return Answer::NONE;
            }
            if (request.has_upload_request() && is(request.upload_request().path(), "b") &&
                held->last_piece)
            {
                ++held->overlapped;
                // Asked before the last piece's answer leaves, so it comes first to the engine.
                if (c.twist == Twist::STOP)
                    QMetaObject::invokeMethod(engine.load(), &FileTransfer::stop);
                release();
                if (c.twist == Twist::NEXT_OPEN_FAILS)
                {
                    reply->set_error_code(proto::file_transfer::ERROR_CODE_ACCESS_DENIED);
                    return Answer::REPLIED;
                }
            }
            return Answer::SERVE;
        });

        TransferRun run = transfer(
            c.type, source, target, { { "a", false, kSizeA }, { "b", false, 5 }, { "c", false, 5 } },
            [&](const Error&) { return c.action; }, nullptr, [&engine](FileTransfer* e) { engine = e; });
        EXPECT_TRUE(run.finished);
        if (c.error == kNone)
        {
            EXPECT_TRUE(run.errors.isEmpty());
        }
        else
        {
            ASSERT_EQ(run.errors.size(), 1);
            EXPECT_EQ(run.errors[0].type, c.error);
        }
        EXPECT_EQ(readFile(target + "/a"), c.a_copied ? content(kSizeA, 1) : QByteArray("<missing>"));
        const std::string b = c.b;
        EXPECT_EQ(readFile(target + "/b"), b == "new" ? "new b" : b == "old" ? "old b" : "<missing>");
        EXPECT_EQ(readFile(target + "/c"), c.c_copied ? "new c" : "<missing>");
        // An abort or a stop does not wait for the target's discard; it is on its way.
        EXPECT_TRUE(waitUntil([&] { return temporaryFiles(target).isEmpty(); }))
            << temporaryFiles(target).join(',').toStdString();
        if (!download)
        {
            std::lock_guard lock(host_lock_);
            EXPECT_EQ(held->overlapped, 1);
            EXPECT_EQ(held->fallbacks, 0);
        }
        setScript(nullptr);
    }
}

// The session is lost with two files on their way: the first file's last piece went out and the
// next file's target is open. The earlier file is whole (or as it was), and the side that was
// writing drops the next file's temporary file when its end of the session goes.
TEST_F(FileEnginesTest, LostSessionWithTheNextFileOpenLeavesNoTemporaryFile)
{
    constexpr int kSizeA = 262144 + 10;
    for (const FileTransfer::Type type : { FileTransfer::Type::DOWNLOADER, FileTransfer::Type::UPLOADER })
    {
        const bool download = type == FileTransfer::Type::DOWNLOADER;
        SCOPED_TRACE(download ? "download" : "upload");
        const QString source = (download ? remote_.path() : local_.path()) + "/lost-next-src";
        const QString target = (download ? local_.path() : remote_.path()) + "/lost-next-dst";
        writeFile(source + "/a", content(kSizeA, 3));
        writeFile(source + "/b", "new b");
        writeFile(target + "/a", "earlier a");

        // The next file's open is the last request the host sees: the session goes with it.
        std::atomic<bool> lost{ false };
        setScript([&](Request& request, Reply* reply) {
            const bool next_open =
                download ? request.has_download_request() &&
                               QString::fromStdString(request.download_request().path()).endsWith("/b")
                         : request.has_upload_request() &&
                               QString::fromStdString(request.upload_request().path()).endsWith("/b");
            if (lost || !next_open)
                return lost ? Answer::NONE : Answer::SERVE;
            if (!download)
                host_worker_->doRequest(request, reply);
            lost = true;
            return Answer::NONE;
        });

        std::atomic<FileTransfer*> engine{ nullptr };
        std::shared_ptr<TransferRun> run = startTransfer(
            type, source, target, { { "a", false, kSizeA }, { "b", false, 5 } },
            [](const Error&) { return Error::ACTION_REPLACE; }, nullptr,
            [&engine](FileTransfer* e) { engine = e; });
        ASSERT_TRUE(waitUntil([&] { return lost.load(); }));
        // The next file's temporary file (the client's own worker opens it alongside).
        ASSERT_TRUE(waitUntil([&] { return temporaryFiles(target).size() == 1; }))
            << temporaryFiles(target).join(',').toStdString();

        loseSession(download);

        EXPECT_TRUE(waitUntil([&] { return temporaryFiles(target).isEmpty(); }));
        const QByteArray a = readFile(target + "/a");
        EXPECT_TRUE(a == content(kSizeA, 3) || a == "earlier a") << a.size();
        EXPECT_FALSE(QFile::exists(target + "/b"));

        stopLeftEngine(engine, run);
        if (!download)
            break;
        reconnect();
    }
}

// A hostile host announces less than it sends: the copy of that file stops with its own error
// (not a write failure of the user's disk), nothing of it is kept, and the next file is copied.
TEST_F(FileEnginesTest, DownloadLongerThanAnnouncedStopsWithItsOwnError)
{
    constexpr int kSize = 5 * 262144;
    const QString source = remote_.path() + "/liar";
    const QString target = local_.path() + "/liar-dst";
    writeFile(source + "/big.bin", content(kSize, 6));
    writeFile(source + "/after.bin", "after");
    QDir().mkpath(target);
    setScript([&](Request& request, Reply* reply) {
        if (!request.has_packet_request())
            return Answer::SERVE;
        host_worker_->doRequest(request, reply);
        if (reply->packet().flags() & proto::file_transfer::Packet::FIRST_PACKET &&
            reply->packet().file_size() == kSize)
            reply->mutable_packet()->set_file_size(300000);
        return Answer::REPLIED;
    });

    TransferRun run = transfer(FileTransfer::Type::DOWNLOADER, source, target,
                               { { "big.bin", false, kSize }, { "after.bin", false, 5 } },
                               [](const Error&) { return Error::ACTION_SKIP; });
    EXPECT_TRUE(run.finished);
    ASSERT_EQ(run.errors.size(), 1);
    EXPECT_EQ(run.errors[0].type, Error::TYPE_SIZE_EXCEEDED);
    EXPECT_EQ(run.errors[0].path, source + "/big.bin");
    EXPECT_EQ(run.errors[0].availableActions(), 7u);
    EXPECT_FALSE(QFile::exists(target + "/big.bin"));
    EXPECT_TRUE(waitUntil([&] { return temporaryFiles(target).isEmpty(); }));
    EXPECT_EQ(readFile(target + "/after.bin"), "after");
}

// A host that lists a folder inside every folder (a cycle, or a tree without end) keeps neither
// copy nor removal busy for ever: the listing stops at a bound and the user is told.
TEST_F(FileEnginesTest, EndlessListingsStopAtABoundWithAMessage)
{
    // Deep: one branch only, to the depth bound.
    const QString target = local_.path() + "/deep";
    ASSERT_TRUE(QDir().mkpath(target));
    setScript([](Request& request, Reply* reply) {
        if (!request.has_file_list_request())
            return Answer::SERVE;
        addListItem(reply, "d", true, 0);
        return Answer::REPLIED;
    });
    TransferRun run = transfer(FileTransfer::Type::DOWNLOADER, "/cycle", target,
                               { { "loop", true, 0 } },
                               [](const Error&) { return Error::ACTION_SKIP; });
    EXPECT_TRUE(run.finished);
    ASSERT_EQ(run.errors.size(), 1);
    EXPECT_EQ(run.errors[0].type, Error::TYPE_LISTING_LIMIT);
    EXPECT_EQ(run.errors[0].path.count("/d"), FileTransfer::kMaxDepth);
    EXPECT_EQ(snapshot(target).size(), FileTransfer::kMaxDepth + 1);

    // Wide: every folder holds two; the entry bound ends it (lowered for the test).
    setScript([](Request& request, Reply* reply) {
        if (request.has_file_list_request())
        {
            addListItem(reply, "d", true, 0);
            addListItem(reply, "e", true, 0);
            return Answer::REPLIED;
        }
        if (request.has_create_directory_request() || request.has_remove_request())
        {
            reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
            return Answer::REPLIED;
        }
        return Answer::SERVE;
    });
    ASSERT_TRUE(QDir().mkpath(local_.path() + "/wide"));
    run = transfer(FileTransfer::Type::DOWNLOADER, "/cycle", local_.path() + "/wide",
                   { { "loop", true, 0 } },
                   [](const Error&) { return Error::ACTION_SKIP_ALL; }, nullptr,
                   [](FileTransfer* engine) { engine->setLimitsForTesting(64, 200); });
    EXPECT_TRUE(run.finished);
    ASSERT_EQ(run.errors.size(), 1);
    EXPECT_EQ(run.errors[0].type, Error::TYPE_LISTING_LIMIT);
    EXPECT_LE(snapshot(local_.path() + "/wide").size(), 201);

    // On the client's own disk a folder met again under another path (as a folder mounted inside
    // itself would be) is not listed again. Here: the same folder selected twice.
    setScript(nullptr);
    writeFile(local_.path() + "/twice/f", "f");
    ASSERT_TRUE(QDir().mkpath(remote_.path() + "/twice-up"));
    run = transfer(FileTransfer::Type::UPLOADER, local_.path(), remote_.path() + "/twice-up",
                   { { "twice", true, 0 }, { "twice", true, 0 } },
                   [](const Error&) { return Error::ACTION_SKIP; });
    EXPECT_TRUE(run.finished);
    ASSERT_EQ(run.errors.size(), 1);
    EXPECT_EQ(run.errors[0].type, Error::TYPE_LISTING_LIMIT);
    EXPECT_EQ(run.errors[0].path, local_.path() + "/twice");
    EXPECT_EQ(readFile(remote_.path() + "/twice-up/twice/f"), "f");

    setScript([](Request& request, Reply* reply) {
        if (request.has_file_list_request())
        {
            addListItem(reply, "d", true, 0);
            addListItem(reply, "e", true, 0);
            return Answer::REPLIED;
        }
        reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
        return Answer::REPLIED;
    });
    RemoveRun removed = remove(common::FileTask::Target::REMOTE, { { "/cycle/loop", true } },
                               [](const QString&) { return FileRemover::ACTION_SKIP_ALL; },
                               [](FileRemover* remover) { remover->setLimitsForTesting(64, 200); });
    EXPECT_TRUE(removed.finished);
    EXPECT_LE(removed.removed.size(), 201);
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
