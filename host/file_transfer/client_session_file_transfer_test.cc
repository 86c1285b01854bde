#include "host/file_transfer/client_session_file_transfer.h"

#include "base/ipc/ipc_channel.h"
#include "base/ipc/ipc_test_support.h"
#include "base/logging.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/scratch_user.h"
#include "base/sys/sessions.h"
#include "base/sys/identity.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/file_log.h"
#include "base/testing/test_support.h"
#include "base/win/windows_version.h"
#include "host/chat/client_session_text_chat.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "host/user_session/user_session_manager.h"
#include "proto/file_transfer.pb.h"
#include "proto/text_chat.pb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <unistd.h>

namespace host {
namespace {

using namespace std::chrono_literals;
using base::testing::waitUntil;
using proto::file_transfer::ErrorCode;
using proto::file_transfer::Packet;
using proto::file_transfer::Reply;
using proto::file_transfer::Request;
using testing::TestClient;

constexpr uint32_t kFileTransfer = proto::peer::SESSION_TYPE_FILE_TRANSFER;
constexpr qsizetype kPacketSize = 262144;

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + seed + i / 1021) & 0xFF);
    return data;
}

QByteArray serialize(const Request& request)
{
    return QByteArray::fromStdString(request.SerializeAsString());
}

Request pathRequest(void (*set)(Request*, const std::string&), const QString& path)
{
    Request request;
    set(&request, path.toStdString());
    return request;
}

Request fileList(const QString& path)
{
    return pathRequest([](Request* r, const std::string& p) { r->mutable_file_list_request()->set_path(p); }, path);
}
Request mkdir(const QString& path)
{
    return pathRequest([](Request* r, const std::string& p) { r->mutable_create_directory_request()->set_path(p); }, path);
}
Request remove(const QString& path)
{
    return pathRequest([](Request* r, const std::string& p) { r->mutable_remove_request()->set_path(p); }, path);
}
Request download(const QString& path)
{
    return pathRequest([](Request* r, const std::string& p) { r->mutable_download_request()->set_path(p); }, path);
}
Request upload(const QString& path)
{
    Request request;
    request.mutable_upload_request()->set_path(path.toStdString());
    request.mutable_upload_request()->set_overwrite(false);
    return request;
}
Request rename(const QString& from, const QString& to)
{
    Request request;
    request.mutable_rename_request()->set_old_name(from.toStdString());
    request.mutable_rename_request()->set_new_name(to.toStdString());
    return request;
}
Request packetRequest(uint32_t flags = 0)
{
    Request request;
    request.mutable_packet_request()->set_flags(flags);
    return request;
}
Request packet(uint32_t flags, uint64_t file_size, const QByteArray& data)
{
    Request request;
    request.mutable_packet()->set_flags(flags);
    request.mutable_packet()->set_file_size(file_size);
    request.mutable_packet()->set_data(data.toStdString());
    return request;
}

// A file-transfer client on 127.0.0.1 that sends one request at a time and waits for its reply.
class FileClient
{
public:
    explicit FileClient(uint16_t port)
        : client_(port, QStringLiteral("alice"), QStringLiteral("Secret123"), kFileTransfer)
    {
    }

    bool waitForAuthentication() { return client_.waitForAuthentication(); }
    TestClient& client() { return client_; }

    // Sends |request| without waiting.
    void send(const Request& request) { client_.send(serialize(request)); }

    // The next reply, if one arrives in time.
    std::optional<Reply> next()
    {
        if (!client_.waitForMessages(received_ + 1, 20s))
            return std::nullopt;
        const QByteArray message = client_.messages()[received_++];
        Reply reply;
        if (!reply.ParseFromArray(message.constData(), static_cast<int>(message.size())))
            return std::nullopt;
        return reply;
    }

    Reply call(const Request& request)
    {
        send(request);
        std::optional<Reply> reply = next();
        EXPECT_TRUE(reply) << "no reply";
        return reply.value_or(Reply());
    }

    ErrorCode code(const Request& request) { return call(request).error_code(); }

    // Uploads |data| to |path| in packets of the usual size; true when every reply was a success.
    bool uploadFile(const QString& path, const QByteArray& data)
    {
        if (code(upload(path)) != proto::file_transfer::ERROR_CODE_SUCCESS)
            return false;
        qsizetype offset = 0;
        do
        {
            const qsizetype size = std::min(kPacketSize, data.size() - offset);
            uint32_t flags = offset == 0 ? Packet::FIRST_PACKET : 0;
            if (offset + size == data.size())
                flags |= Packet::LAST_PACKET;
            if (code(packet(flags, static_cast<uint64_t>(data.size()), data.mid(offset, size))) !=
                proto::file_transfer::ERROR_CODE_SUCCESS)
                return false;
            offset += size;
        } while (offset < data.size());
        return true;
    }

    // Downloads |path|; nullopt on any error.
    std::optional<QByteArray> downloadFile(const QString& path)
    {
        if (code(download(path)) != proto::file_transfer::ERROR_CODE_SUCCESS)
            return std::nullopt;
        QByteArray data;
        for (int i = 0; i < 1000; ++i)
        {
            const Reply reply = call(packetRequest());
            if (reply.error_code() != proto::file_transfer::ERROR_CODE_SUCCESS)
                return std::nullopt;
            data.append(reply.packet().data().data(), static_cast<qsizetype>(reply.packet().data().size()));
            if (reply.packet().flags() & Packet::LAST_PACKET)
                return data;
        }
        return std::nullopt;
    }

private:
    TestClient client_;
    int received_ = 0;
};

// The processes this test process started whose command line holds "--file-transfer".
QList<int64_t> fileAgentPids()
{
    QList<int64_t> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries)
    {
        bool ok = false;
        const int64_t pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat_text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces, so read after the last ")".
        const QList<QByteArray> fields = stat_text.mid(stat_text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[0] == "Z" || fields[1].toLongLong() != ::getpid())
            continue;
        if (cmdline.readAll().split('\0').contains("--file-transfer"))
            pids.append(pid);
    }
    return pids;
}

// The channel id on the command line of process |pid|.
QString channelIdOf(int64_t pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return QString();
    const QList<QByteArray> arguments = cmdline.readAll().split('\0');
    const qsizetype index = arguments.indexOf("--channel_id");
    return index >= 0 && index + 1 < arguments.size() ? QString::fromUtf8(arguments[index + 1]) : QString();
}

bool isGone(int64_t pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) != 0;
}

// A host server on 127.0.0.1 with an emulated machine whose console session belongs to the
// user running the test; the file agent is the stand-in program around the real agent.
class ClientSessionFileTransferTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerFileTransferClientSessions(); }

    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        ASSERT_TRUE(settings_dir_.isValid());
        ASSERT_TRUE(work_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        ClientSessionFileTransfer::setExecutableForTesting(QStringLiteral(KELTO_TEST_FILE_AGENT));
        // The user interface is not part of these tests: the stand-in ends at once when started
        // as one.
        UserSessionManager::setUiProgramForTesting(QStringLiteral(KELTO_TEST_FILE_AGENT));

        port_ = testing::freeLocalPort();
        SystemSettings settings;
        settings.setTcpPort(port_);
        base::UserList users;
        base::User alice = base::User::create(QStringLiteral("alice"), QStringLiteral("Secret123"));
        alice.sessions = kFileTransfer;
        alice.flags = base::User::FLAG_ENABLED;
        users.add(alice);
        settings.setUserList(users);
        settings.setConnectConfirmationEnabled(false);
        ASSERT_TRUE(settings.save());
    }

    void TearDown() override
    {
        server_thread_.run([this]() {
            delete server_;
            server_ = nullptr;
        });
        ClientSessionFileTransfer::setExecutableForTesting(QString());
        ClientSessionFileTransfer::setStartTimeoutForTesting(0ms);
        UserSessionManager::setUiProgramForTesting(QString());
        SystemSettings::setDefaultFolderForTesting(QString());
        qunsetenv("KELTO_TEST_FILE_AGENT_GATE");
    }

    void addConsoleSessionOfThisUser()
    {
        const QString user = base::sys::userNameOf(base::sys::effectiveUserId());
        ASSERT_NE(sessions_.add(user, QStringLiteral(":0"), false), base::sys::kInvalidSessionId);
    }

    void startServer()
    {
        server_thread_.run([this]() {
            server_ = new Server();
            server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
            server_->start();
        });
    }

    QString path(const QString& relative) const { return work_dir_.filePath(relative); }

    base::sys::ScopedSysRoot sys_root_;
    base::sys::EmulatedSessions sessions_;
    QTemporaryDir settings_dir_;
    QTemporaryDir work_dir_;
    base::testing::WorkerThread server_thread_;
    Server* server_ = nullptr;
    uint16_t port_ = 0;
};

TEST_F(ClientSessionFileTransferTest, AgentOfTheSessionUserServesEveryRequest)
{
    addConsoleSessionOfThisUser();
    startServer();
    FileClient client(port_);
    ASSERT_TRUE(client.waitForAuthentication());

    Request drive_list;
    drive_list.mutable_drive_list_request()->set_dummy(1);
    const Reply drives = client.call(drive_list);
    EXPECT_EQ(drives.error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);
    bool has_home = false;
    for (const auto& item : drives.drive_list().item())
        has_home |= item.type() == proto::file_transfer::DriveList::Item::TYPE_HOME_FOLDER;
    EXPECT_TRUE(has_home);

    struct Case
    {
        const char* name;
        Request request;
        ErrorCode code;
    } const cases[] = {
        { "mkdir", mkdir(path(QStringLiteral("folder"))), proto::file_transfer::ERROR_CODE_SUCCESS },
        { "mkdir again", mkdir(path(QStringLiteral("folder"))), proto::file_transfer::ERROR_CODE_PATH_ALREADY_EXISTS },
        { "rename", rename(path(QStringLiteral("folder")), path(QStringLiteral("Folder"))),
          proto::file_transfer::ERROR_CODE_SUCCESS },
        { "list missing", fileList(path(QStringLiteral("folder"))), proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND },
        // Nothing to read: the answer must still reach the client (it holds only the default code).
        { "packet request without download", packetRequest(), proto::file_transfer::ERROR_CODE_UNKNOWN },
        // Served as sent, except a path with a NUL or an empty component.
        { "NUL in path", mkdir(path(QStringLiteral("nul")) + QChar(u'\0') + QStringLiteral("/x")),
          proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME },
        { "empty component", fileList(path(QStringLiteral("Folder//"))),
          proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client.code(c.request), c.code);
    }

    const QByteArray data = pattern(600000, 1);
    const QString file = path(QStringLiteral("Folder/data.bin"));
    ASSERT_TRUE(client.uploadFile(file, data));
    EXPECT_EQ(QFileInfo(file).size(), data.size());
    EXPECT_EQ(QFileInfo(file).ownerId(), base::sys::effectiveUserId());

    const Reply list = client.call(fileList(path(QStringLiteral("Folder"))));
    ASSERT_EQ(list.error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);
    ASSERT_EQ(list.file_list().item_size(), 1);
    EXPECT_EQ(list.file_list().item(0).name(), "data.bin");
    EXPECT_EQ(list.file_list().item(0).size(), 600000u);

    EXPECT_EQ(client.downloadFile(file), std::optional<QByteArray>(data));

    // Cancelled in the middle: the partial file, kept under a temporary name until the last
    // packet, goes.
    const QString partial = path(QStringLiteral("Folder/partial.bin"));
    const auto temporaryFiles = [this]() {
        return QDir(path(QStringLiteral("Folder")))
            .entryList({ QStringLiteral(".kelto-*.part") }, QDir::Files | QDir::Hidden);
    };
    ASSERT_EQ(client.code(upload(partial)), proto::file_transfer::ERROR_CODE_SUCCESS);
    ASSERT_EQ(client.code(packet(Packet::FIRST_PACKET, 600000, data.left(kPacketSize))),
              proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_EQ(temporaryFiles().size(), 1);
    EXPECT_EQ(client.code(packet(Packet::LAST_PACKET, 0, {})), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_TRUE(temporaryFiles().isEmpty());

    EXPECT_EQ(client.code(remove(file)), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_EQ(client.code(remove(path(QStringLiteral("Folder")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Folder"))));
}

TEST_F(ClientSessionFileTransferTest, WithoutLoggedOnUserEveryRequestIsRefusedUntilTheSessionEnds)
{
    // A console session nobody is logged on to.
    QJsonObject session;
    session[QStringLiteral("id")] = 1;
    session[QStringLiteral("name")] = QStringLiteral("console");
    session[QStringLiteral("state")] = 0;
    session[QStringLiteral("display")] = QStringLiteral(":0");
    session[QStringLiteral("uid")] = -1;
    QJsonObject root;
    root[QStringLiteral("sessions")] = QJsonArray{ session };
    ASSERT_TRUE(testing::writeJsonAtomically(base::sys::EmulatedSessions::filePath(), root));

    ClientSessionFileTransfer::setStartTimeoutForTesting(3s);
    startServer();
    FileClient client(port_);
    ASSERT_TRUE(client.waitForAuthentication());

    Request drive_list;
    drive_list.mutable_drive_list_request()->set_dummy(1);
    for (const Request& request : { drive_list, mkdir(path(QStringLiteral("never"))) })
        EXPECT_EQ(client.code(request), proto::file_transfer::ERROR_CODE_NO_LOGGED_ON_USER);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("never"))));
    EXPECT_TRUE(fileAgentPids().isEmpty());

    EXPECT_TRUE(client.client().waitForError(20s)) << "the start timer ends the session";
}

// No console session at all (an empty session registry): the session is not closed after the
// handshake; every request is answered with "no logged-on user", no agent is started (least of
// all as the service), and the start timer ends the session.
TEST_F(ClientSessionFileTransferTest, WithoutConsoleSessionEveryRequestIsRefusedUntilTheSessionEnds)
{
    ASSERT_TRUE(testing::writeJsonAtomically(base::sys::EmulatedSessions::filePath(),
                                             QJsonObject{ { QStringLiteral("sessions"), QJsonArray() } }));

    ClientSessionFileTransfer::setStartTimeoutForTesting(3s);
    startServer();
    FileClient client(port_);
    ASSERT_TRUE(client.waitForAuthentication());

    Request drive_list;
    drive_list.mutable_drive_list_request()->set_dummy(1);
    for (const Request& request : { drive_list, mkdir(path(QStringLiteral("never"))) })
        EXPECT_EQ(client.code(request), proto::file_transfer::ERROR_CODE_NO_LOGGED_ON_USER);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("never"))));
    EXPECT_TRUE(fileAgentPids().isEmpty());

    EXPECT_TRUE(client.client().waitForError(20s)) << "the start timer ends the session";
}

// No console session at all: a text chat is not closed either; a message is answered with the
// status "user disconnected" from this computer, and a bare status needs no answer.
TEST_F(ClientSessionFileTransferTest, WithoutConsoleSessionTextChatSaysNobodyIsLoggedOn)
{
    ClientSession::setCreator(proto::peer::SESSION_TYPE_TEXT_CHAT, [](base::TcpChannel* channel) -> ClientSession* {
        return new ClientSessionTextChat(channel);
    });
    {
        SystemSettings settings;
        base::UserList users;
        base::User alice = base::User::create(QStringLiteral("alice"), QStringLiteral("Secret123"));
        alice.sessions = kFileTransfer | proto::peer::SESSION_TYPE_TEXT_CHAT;
        alice.flags = base::User::FLAG_ENABLED;
        users.add(alice);
        settings.setUserList(users);
        ASSERT_TRUE(settings.save());
    }
    ASSERT_TRUE(testing::writeJsonAtomically(base::sys::EmulatedSessions::filePath(),
                                             QJsonObject{ { QStringLiteral("sessions"), QJsonArray() } }));
    startServer();

    TestClient chat(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), proto::peer::SESSION_TYPE_TEXT_CHAT);
    ASSERT_TRUE(chat.waitForAuthentication());
    proto::text_chat::TextChat typing;
    typing.mutable_chat_status()->set_code(proto::text_chat::Status::CODE_TYPING);
    chat.send(QByteArray::fromStdString(typing.SerializeAsString()));
    proto::text_chat::TextChat message;
    message.mutable_chat_message()->set_text("anybody there?");
    chat.send(QByteArray::fromStdString(message.SerializeAsString()));

    ASSERT_TRUE(chat.waitForMessages(1)) << "error " << static_cast<int>(chat.error());
    proto::text_chat::TextChat status;
    ASSERT_TRUE(status.ParseFromArray(chat.messages()[0].constData(), static_cast<int>(chat.messages()[0].size())));
    EXPECT_EQ(status.chat_status().code(), proto::text_chat::Status::CODE_USER_DISCONNECTED);
    EXPECT_EQ(QString::fromStdString(status.chat_status().source()), base::computerName());
    EXPECT_TRUE(chat.isAuthenticated());
    EXPECT_EQ(chat.messages().size(), 1);
}

TEST_F(ClientSessionFileTransferTest, TwoSessionsAtOnceHaveAgentsOfTheirOwn)
{
    addConsoleSessionOfThisUser();
    startServer();
    FileClient first(port_);
    FileClient second(port_);
    ASSERT_TRUE(first.waitForAuthentication());
    ASSERT_TRUE(second.waitForAuthentication());

    // Both uploads are open at the same time, their packets interleaved.
    const QByteArray one = pattern(600000, 1);
    const QByteArray two = pattern(300000, 2);
    ASSERT_EQ(first.code(upload(path(QStringLiteral("one")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    ASSERT_EQ(second.code(upload(path(QStringLiteral("two")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    for (qsizetype offset = 0; offset < one.size(); offset += kPacketSize)
    {
        const qsizetype size = std::min(kPacketSize, one.size() - offset);
        uint32_t flags = (offset == 0 ? Packet::FIRST_PACKET : 0) | (offset + size == one.size() ? Packet::LAST_PACKET : 0);
        first.send(packet(flags, static_cast<uint64_t>(one.size()), one.mid(offset, size)));
        if (offset < two.size())
        {
            const qsizetype size_two = std::min(kPacketSize, two.size() - offset);
            uint32_t flags_two = (offset == 0 ? Packet::FIRST_PACKET : 0) |
                (offset + size_two == two.size() ? Packet::LAST_PACKET : 0);
            second.send(packet(flags_two, static_cast<uint64_t>(two.size()), two.mid(offset, size_two)));
        }
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(first.next().value_or(Reply()).error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(second.next().value_or(Reply()).error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);

    EXPECT_EQ(second.downloadFile(path(QStringLiteral("one"))), std::optional<QByteArray>(one));
    EXPECT_EQ(first.downloadFile(path(QStringLiteral("two"))), std::optional<QByteArray>(two));

    const QList<int64_t> agents = fileAgentPids();
    ASSERT_EQ(agents.size(), 2);
    EXPECT_NE(channelIdOf(agents[0]), channelIdOf(agents[1]));
}

TEST_F(ClientSessionFileTransferTest, ForeignProcessOnTheAgentSocketIsRefused)
{
    addConsoleSessionOfThisUser();
    const QString gate = path(QStringLiteral("gate"));
    qputenv("KELTO_TEST_FILE_AGENT_GATE", gate.toUtf8());
    // The agent is held back for as long as the test's own bounded waits below take, longer
    // than a session waits for its agent by default: the session must outlast them.
    ClientSessionFileTransfer::setStartTimeoutForTesting(120s);
    startServer();
    FileClient client(port_);
    ASSERT_TRUE(client.waitForAuthentication());

    // Sent while the agent is held back: delivered once the real agent is linked.
    client.send(mkdir(path(QStringLiteral("early"))));

    QList<int64_t> agents;
    ASSERT_TRUE(waitUntil([&]() { agents = fileAgentPids(); return !agents.isEmpty(); }, 20s));
    const QString channel_id = channelIdOf(agents[0]);
    ASSERT_FALSE(channel_id.isEmpty());

    // This test process is not the agent it started.
    base::testing::IoThread io;
    std::atomic_bool disconnected = false;
    std::unique_ptr<base::IpcChannel> intruder;
    io.run([&]() {
        intruder = std::make_unique<base::IpcChannel>();
        QObject::connect(intruder.get(), &base::IpcChannel::sig_disconnected, [&]() { disconnected = true; });
        ASSERT_TRUE(intruder->connectTo(channel_id));
        intruder->resume();
        intruder->send(serialize(mkdir(path(QStringLiteral("intruder")))));
    });
    EXPECT_TRUE(waitUntil([&]() { return disconnected.load(); }, 20s));
    io.run([&]() { intruder.reset(); });

    QFile gate_file(gate);
    ASSERT_TRUE(gate_file.open(QIODevice::WriteOnly));
    gate_file.close();

    EXPECT_EQ(client.next().value_or(Reply()).error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("early"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("intruder"))));
    EXPECT_EQ(client.code(fileList(path(QStringLiteral("early")))), proto::file_transfer::ERROR_CODE_SUCCESS);
}

TEST_F(ClientSessionFileTransferTest, AgentEndsWithItsSession)
{
    addConsoleSessionOfThisUser();
    startServer();
    int64_t agent = -1;
    {
        FileClient client(port_);
        ASSERT_TRUE(client.waitForAuthentication());
        Request drive_list;
        drive_list.mutable_drive_list_request()->set_dummy(1);
        ASSERT_EQ(client.code(drive_list), proto::file_transfer::ERROR_CODE_SUCCESS);
        const QList<int64_t> agents = fileAgentPids();
        ASSERT_EQ(agents.size(), 1);
        agent = agents[0];
    }
    EXPECT_TRUE(waitUntil([&]() { return isGone(agent); }, 20s));
}

TEST_F(ClientSessionFileTransferTest, MessagesWaitingForTheAgentAreBounded)
{
    addConsoleSessionOfThisUser();
    // The agent is held back and never connects while the client floods the session.
    qputenv("KELTO_TEST_FILE_AGENT_GATE", path(QStringLiteral("gate-never-opened")).toUtf8());
    base::testing::LogLines log;
    startServer();
    FileClient client(port_);
    ASSERT_TRUE(client.waitForAuthentication());

    const QByteArray chunk(256 * 1024, 'x');
    const qsizetype chunks = 2 * ClientSessionFileTransfer::kMaxPendingBytes / chunk.size() + 2;
    for (qsizetype i = 0; i < chunks; ++i)
        client.client().send(chunk);
    EXPECT_TRUE(client.client().waitForError(20s));
    EXPECT_TRUE(waitUntil([&]() { return log.contains("Too much waits for the agent to start"); }, 20s));
}

// The service runs inside the console user's own login session (started from that user's
// terminal with sudo): this test process carries the tag of session 1, the console session the
// fixture adds first. ctest runs it so through an entry of its own; elsewhere it is skipped.
class ClientSessionFileTransferOwnSessionTest : public ClientSessionFileTransferTest
{
protected:
    void SetUp() override
    {
        if (base::sys::taggedSessionOfProcess(::getpid()) != std::optional<uint32_t>(1))
            GTEST_SKIP() << "needs KELTO_SESSION_ID=1 in the environment the test process started with";
        if (!user_.isValid())
            GTEST_SKIP() << user_.skipReason();
        ClientSessionFileTransferTest::SetUp();
        // The agent, as the user, reaches the service's socket and the session registry there.
        ASSERT_TRUE(QFile::setPermissions(sys_root_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                                QFileDevice::ExeOther));
    }

    base::sys::ScratchUser user_;
};

TEST_F(ClientSessionFileTransferOwnSessionTest, AgentWritesFilesOwnedByTheLoggedOnUser)
{
    ASSERT_EQ(sessions_.add(user_.name(), QStringLiteral(":0"), false), 1u);
    startServer();
    FileClient client(port_);
    ASSERT_TRUE(client.waitForAuthentication());

    const QString file = user_.home() + QStringLiteral("/uploaded.bin");
    const QByteArray data = pattern(70000, 3);
    ASSERT_TRUE(client.uploadFile(file, data));
    EXPECT_EQ(QFileInfo(file).size(), data.size());
    EXPECT_EQ(QFileInfo(file).ownerId(), user_.uid());

    // A folder only root may write to stays closed to the agent.
    EXPECT_NE(client.code(mkdir(path(QStringLiteral("root-only")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("root-only"))));
}

// The client goes away in the middle of replacing a file: the agent ends with its session and
// the file it was writing is discarded; the earlier file is as it was.
TEST_F(ClientSessionFileTransferTest, LostSessionLeavesTheEarlierFileAsItWas)
{
    addConsoleSessionOfThisUser();
    startServer();
    const QString target = path(QStringLiteral("report.bin"));
    {
        QFile earlier(target);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        ASSERT_EQ(earlier.write("earlier"), 7);
    }
    const auto temporaryFiles = [this]() {
        return QDir(path(QString()))
            .entryList({ QStringLiteral(".kelto-*.part") }, QDir::Files | QDir::Hidden);
    };

    int64_t agent = -1;
    {
        FileClient client(port_);
        ASSERT_TRUE(client.waitForAuthentication());
        Request replace = upload(target);
        replace.mutable_upload_request()->set_overwrite(true);
        ASSERT_EQ(client.code(replace), proto::file_transfer::ERROR_CODE_SUCCESS);
        ASSERT_EQ(client.code(packet(Packet::FIRST_PACKET, 600000, pattern(kPacketSize, 2))),
                  proto::file_transfer::ERROR_CODE_SUCCESS);
        EXPECT_EQ(temporaryFiles().size(), 1);
        const QList<int64_t> agents = fileAgentPids();
        ASSERT_EQ(agents.size(), 1);
        agent = agents[0];
    }
    EXPECT_TRUE(waitUntil([&]() { return isGone(agent); }, 20s));
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(',').toStdString();
    QFile earlier(target);
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "earlier");
}

} // namespace
} // namespace host
