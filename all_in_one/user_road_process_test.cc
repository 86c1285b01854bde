// The road of a person who is not root, end to end: the real service runs as root, a scratch user
// is logged on to the console session at the test's X display, and the service takes its sessions
// from the emulated registry below a temporary system root. The local sockets live where the
// service puts them for every user; nothing is shared through a folder of the test. Clients talk
// to the host on 127.0.0.1 as a remote peer would.

#include "base/crypto/key_pair.h"
#include "base/crypto/random.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/scratch_user.h"
#include "base/testing/test_support.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "proto/file_transfer.pb.h"
#include "proto/text_chat.pb.h"
#include "relay/settings.h"
#include "router/settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <grp.h>
#include <unistd.h>

namespace all_in_one {
namespace {

using namespace std::chrono_literals;
using base::testing::waitUntil;
using host::testing::TestClient;
using host::testing::procList;
using host::testing::processesOf;
using host::testing::writeJsonAtomically;
using proto::file_transfer::Packet;
using proto::file_transfer::Reply;
using proto::file_transfer::Request;

constexpr uint32_t kFileTransfer = proto::peer::SESSION_TYPE_FILE_TRANSFER;
constexpr uint32_t kTextChat = proto::peer::SESSION_TYPE_TEXT_CHAT;
constexpr qsizetype kPacketSize = 262144;
const QString kAccount = QStringLiteral("alice");
const QString kPassword = QStringLiteral("Secret123");

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + seed + i / 4093) & 0xFF);
    return data;
}

// The names of the windows on the display that process |pid| shows, by xdotool; bounded.
QStringList visibleWindowsOf(int64_t pid)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(pid) });
    if (!search.waitForFinished(10000))
    {
        search.kill();
        search.waitForFinished(2000);
        return {};
    }
    QStringList names;
    const QList<QByteArray> ids = search.readAllStandardOutput().split('\n');
    for (const QByteArray& id : ids)
    {
        if (id.trimmed().isEmpty())
            continue;
        QProcess name;
        name.start(QStringLiteral("xdotool"), { QStringLiteral("getwindowname"), QString::fromLatin1(id.trimmed()) });
        if (!name.waitForFinished(10000))
        {
            name.kill();
            name.waitForFinished(2000);
            continue;
        }
        names.append(QString::fromUtf8(name.readAllStandardOutput()).trimmed());
    }
    return names;
}

Request downloadRequest(const QString& path)
{
    Request request;
    request.mutable_download_request()->set_path(path.toStdString());
    return request;
}

Request uploadRequest(const QString& path)
{
    Request request;
    request.mutable_upload_request()->set_path(path.toStdString());
    request.mutable_upload_request()->set_overwrite(false);
    return request;
}

// A file-transfer client that sends one request at a time and waits for its reply.
class FileClient
{
public:
    explicit FileClient(uint16_t port)
        : client_(port, kAccount, kPassword, kFileTransfer)
    {
    }

    bool waitForAuthentication() { return client_.waitForAuthentication(60s); }

    std::optional<Reply> call(const Request& request)
    {
        client_.send(QByteArray::fromStdString(request.SerializeAsString()));
        if (!client_.waitForMessages(received_ + 1, 60s))
            return std::nullopt;
        const QByteArray message = client_.messages()[received_++];
        Reply reply;
        if (!reply.ParseFromArray(message.constData(), static_cast<int>(message.size())))
            return std::nullopt;
        return reply;
    }

    bool succeeds(const Request& request)
    {
        const std::optional<Reply> reply = call(request);
        return reply && reply->error_code() == proto::file_transfer::ERROR_CODE_SUCCESS;
    }

    bool upload(const QString& path, const QByteArray& data)
    {
        if (!succeeds(uploadRequest(path)))
            return false;
        qsizetype offset = 0;
        do
        {
            const qsizetype size = std::min(kPacketSize, data.size() - offset);
            Request request;
            uint32_t flags = offset == 0 ? Packet::FIRST_PACKET : 0;
            if (offset + size == data.size())
                flags |= Packet::LAST_PACKET;
            request.mutable_packet()->set_flags(flags);
            request.mutable_packet()->set_file_size(static_cast<uint64_t>(data.size()));
            request.mutable_packet()->set_data(data.mid(offset, size).toStdString());
            if (!succeeds(request))
                return false;
            offset += size;
        } while (offset < data.size());
        return true;
    }

    std::optional<QByteArray> download(const QString& path)
    {
        if (!succeeds(downloadRequest(path)))
            return std::nullopt;
        QByteArray data;
        for (int i = 0; i < 1000; ++i)
        {
            Request request;
            request.mutable_packet_request()->set_flags(0);
            const std::optional<Reply> reply = call(request);
            if (!reply || reply->error_code() != proto::file_transfer::ERROR_CODE_SUCCESS)
                return std::nullopt;
            data.append(reply->packet().data().data(), static_cast<qsizetype>(reply->packet().data().size()));
            if (reply->packet().flags() & Packet::LAST_PACKET)
                return data;
        }
        return std::nullopt;
    }

private:
    TestClient client_;
    int received_ = 0;
};

// The road's machine: the scratch user logged on at the console, the service's settings, the
// running service and what the steps learn of it (the interface's process).
class Road
{
public:
    ~Road()
    {
        chat_.reset();
        if (service_)
            host::testing::endProcess(*service_);
        if (console_id_ != base::sys::kInvalidSessionId)
            sessions_.logoff(console_id_);
        if (user_.isValid())
        {
            for (int64_t pid : processesOf(executable_, "--hidden", user_.uid()))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }

    // Why the road cannot be taken here, or empty.
    QString skipReason() const
    {
        if (!user_.isValid())
            return QString::fromStdString(user_.skipReason());
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return QStringLiteral("No X display (the tests' environment starts one)");
        if (QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("version") }) != 0)
            return QStringLiteral("xdotool is needed to find the windows of the user's interface");
        return QString();
    }

    void prepare()
    {
        ASSERT_TRUE(root_.isValid());
        // As on a real machine, the service's folders are reachable by every user; what lies in
        // them keeps its own rights.
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        ASSERT_TRUE(QFile::setPermissions(root_.path(), open));

        // The executable beside its settings, reachable for that user.
        folder_ = std::make_unique<QTemporaryDir>(QFileInfo(QStringLiteral(KELTO_ALL_IN_ONE)).absolutePath() +
                                                  QStringLiteral("/user_road_test_XXXXXX"));
        ASSERT_TRUE(folder_->isValid());
        ASSERT_TRUE(QDir().mkpath(folder_->filePath("bin")));
        ASSERT_TRUE(QFile::setPermissions(folder_->path(), open));
        ASSERT_TRUE(QFile::setPermissions(folder_->filePath("bin"), open));
        executable_ = folder_->filePath("bin/kelto_all_in_one");
        if (::link(KELTO_ALL_IN_ONE, QFile::encodeName(executable_).constData()) != 0)
        {
            ASSERT_TRUE(QFile::copy(QStringLiteral(KELTO_ALL_IN_ONE), executable_));
        }

        // The router the service runs, and the packaged defaults that point the host at it, the
        // way the README has them written: its public key copied from the router's settings.
        const uint16_t router_port = base::testing::freeListenPorts();
        ASSERT_NE(router_port, 0);
        ASSERT_TRUE(writeJsonAtomically(router::Settings().filePath(), QJsonObject{ { "port", router_port } }));
        {
            const base::KeyPair key_pair = base::KeyPair::create(base::KeyPair::Type::X25519);
            ASSERT_TRUE(key_pair.isValid());
            router::Settings router_settings;
            router_settings.setPrivateKey(key_pair.privateKey());
            router_settings.setPublicKey(key_pair.publicKey());
            router_settings.setSeedKey(base::Random::byteArray(64));
            ASSERT_TRUE(router_settings.save());
        }
        const QString public_key = readJson(router::Settings().filePath()).value("public_key").toString();
        ASSERT_FALSE(public_key.isEmpty());
        ASSERT_TRUE(writeJsonAtomically(folder_->filePath(QStringLiteral("bin/kelto_router_defaults.json")),
                                        QJsonObject{ { "general",
                                                       QJsonObject{ { "router",
                                                                      QJsonObject{ { "enabled", true },
                                                                                   { "address", "127.0.0.1" },
                                                                                   { "port", router_port },
                                                                                   { "host_console_auth",
                                                                                     QJsonObject{ { "public_key",
                                                                                                    public_key } } } } } } } }));
        ASSERT_TRUE(writeJsonAtomically(relay::Settings().filePath(),
                                        QJsonObject{ { "router_port", router_port },
                                                     { "peer_port", base::testing::freeListenPorts() } }));

        // The host: an account for the remote peer, and every connection confirmed by the person
        // at the console (accepted after a few seconds when nobody answers).
        host::SystemSettings settings(folder_->filePath(QStringLiteral("bin/") +
                                                        QLatin1String(host::SystemSettings::kFileName)));
        // The host port and the one above it (the user interfaces' control port), reserved
        // apart from the router's.
        host_port_ = base::testing::freeListenPorts(2);
        ASSERT_NE(host_port_, 0);
        settings.setTcpPort(host_port_);
        settings.setHostEnabled(true);
        base::UserList users;
        base::User account = base::User::create(kAccount, kPassword);
        account.sessions = kFileTransfer | kTextChat;
        account.flags = base::User::FLAG_ENABLED;
        users.add(account);
        settings.setUserList(users);
        settings.setConnectConfirmationEnabled(true);
        settings.setAutoConfirmationInterval(kAutoConfirmation);
        ASSERT_TRUE(settings.save());

        display_ = qEnvironmentVariable("DISPLAY");
        console_id_ = sessions_.add(user_.name(), display_, false);
        ASSERT_NE(console_id_, base::sys::kInvalidSessionId);

        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("KELTO_SYS_ROOT", root_.path());
        environment_.remove("KELTO_IPC_DIR");
        environment_.remove("KELTO_LOG_LEVEL");
    }

    void startService()
    {
        service_ = std::make_unique<QProcess>();
        service_->setProcessEnvironment(environment_);
        // What the service and the processes it starts write to their standard error: the user's
        // interface cannot write to the service's log folder.
        service_->setStandardOutputFile(folder_->filePath(QStringLiteral("output.txt")));
        service_->setStandardErrorFile(folder_->filePath(QStringLiteral("output.txt")), QIODevice::Append);
        service_->start(executable_, { QStringLiteral("--service") });
        ASSERT_TRUE(service_->waitForStarted(20000));
    }

    // The service starts the user's interface by itself, as that user: waits for it (once).
    bool waitForInterface()
    {
        return ui_pid_ > 0 || waitUntil([&]() {
            const QList<int64_t> interfaces = processesOf(executable_, "--hidden", user_.uid());
            ui_pid_ = interfaces.isEmpty() ? -1 : interfaces.first();
            return ui_pid_ > 0;
        }, 60s);
    }

    // The interface has linked to the service and been given this computer's ID and password,
    // the ID from the router that the packaged defaults name.
    bool waitForCredentials()
    {
        static const QRegularExpression credentials(QStringLiteral("Credentials received \\(host_id= ?([1-9][0-9]*)"));
        return waitForInterface() &&
               waitUntil([&]() { return credentials.match(interfaceLog()).hasMatch(); }, 60s);
    }

    static QString logsIn(const QString& folder)
    {
        QString text;
        for (const QFileInfo& info : QDir(folder).entryInfoList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name))
            text += QString::fromUtf8(readFile(info.filePath()));
        return text;
    }
    QString serviceLog() const { return logsIn(root_.filePath(QStringLiteral("log/kelto_service"))); }
    // The interface's own log files (in the user's private folder: the scratch user has no runtime
    // folder), then what the service's processes printed, the interface's errors among it: its
    // other lines reach a terminal only when asked for.
    QString interfaceLog() const
    {
        return logsIn(user_.home() + QStringLiteral("/.cache/kelto")) +
               QString::fromUtf8(readFile(folder_->filePath(QStringLiteral("output.txt"))));
    }
    std::string logs() const
    {
        QString text = QStringLiteral("service: ") + serviceLog().right(6000) + QStringLiteral("\ninterface: ") +
                       interfaceLog().right(6000) + QStringLiteral("\nfolders:");
        for (const QString& folder : { QString(), QStringLiteral("var"), QStringLiteral("var/lib"),
                                       QStringLiteral("var/lib/kelto"), QStringLiteral("var/lib/kelto/ui_channel_id"),
                                       QStringLiteral("ipc"), QStringLiteral("log") })
        {
            const QFileInfo info(root_.filePath(folder));
            text += QStringLiteral(" %1=%2:%3").arg(folder).arg(static_cast<int>(info.permissions()), 0, 16).arg(info.ownerId());
        }
        return text.toStdString();
    }

    // Waits until the user's interface shows a window named |name|.
    bool waitForWindow(const QString& name)
    {
        return waitUntil([&]() { return visibleWindowsOf(ui_pid_).contains(name); }, 60s);
    }

    TestClient& openChat()
    {
        chat_ = std::make_unique<TestClient>(host_port_, kAccount, kPassword, kTextChat);
        return *chat_;
    }

    void closeChat() { chat_.reset(); }

    const base::sys::ScratchUser& user() const { return user_; }
    uint16_t hostPort() const { return host_port_; }
    int64_t interfacePid() const { return ui_pid_; }

private:
    static constexpr std::chrono::milliseconds kAutoConfirmation = 4s;

    base::sys::ScratchUser user_;
    base::sys::ScopedSysRoot root_;
    base::sys::EmulatedSessions sessions_;
    std::unique_ptr<QTemporaryDir> folder_;
    QString executable_;
    uint16_t host_port_ = 0;
    QString display_;
    uint32_t console_id_ = base::sys::kInvalidSessionId;
    QProcessEnvironment environment_;
    std::unique_ptr<QProcess> service_;
    int64_t ui_pid_ = -1;
    std::unique_ptr<TestClient> chat_;
};

// The road in steps that share one started service: the suite starts it once and the steps run
// in the order written, each after the ones before it. A step waits for what it needs itself and
// says so when that never comes, so that one broken part does not hide the others, and a single
// step can be run alone (--gtest_filter). ctest runs the suite as one entry.
class UserRoadProcessTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        road_ = new Road();
        skip_reason_ = road_->skipReason();
        if (!skip_reason_.isEmpty())
            return;
        road_->prepare();
        if (!HasFatalFailure())
            road_->startService();
        started_ = !HasFatalFailure();
    }

    static void TearDownTestSuite()
    {
        delete road_;
        road_ = nullptr;
    }

    void SetUp() override
    {
        if (!skip_reason_.isEmpty())
            GTEST_SKIP() << skip_reason_.toStdString();
        ASSERT_TRUE(started_) << "the service was not started: see the failures of the suite's set-up";
    }

    // Each step's own precondition, with the message that says which is missing.
    static void requireInterface()
    {
        ASSERT_TRUE(road_->waitForInterface())
            << "precondition missing: the service never started the user's interface\n" << road_->logs();
    }
    static void requireCredentials()
    {
        ASSERT_TRUE(road_->waitForCredentials())
            << "precondition missing: the user's interface never received the credentials\n" << road_->logs();
    }

    static inline Road* road_ = nullptr;
    static inline QString skip_reason_;
    static inline bool started_ = false;
};

TEST_F(UserRoadProcessTest, InterfaceStartsAsTheUser)
{
    // The service starts the user's interface by itself, as that user.
    ASSERT_TRUE(road_->waitForInterface()) << road_->logs();
}

TEST_F(UserRoadProcessTest, InterfaceGetsTheCredentials)
{
    ASSERT_NO_FATAL_FAILURE(requireInterface());
    // It links to the service and is given this computer's ID and password, the ID from the
    // router that the packaged defaults name.
    ASSERT_TRUE(road_->waitForCredentials()) << road_->logs();
    // The agent's thread logs the credentials before the window shows them.
    EXPECT_TRUE(waitUntil([&]() { return road_->interfaceLog().contains(QStringLiteral("Updating password UI")); }, 30s))
        << road_->logs();
}

TEST_F(UserRoadProcessTest, ChatNeedsConsentAndReachesTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(requireCredentials());

    // A text chat needs the person's consent: the prompt opens in the user's session.
    TestClient& chat = road_->openChat();
    EXPECT_TRUE(road_->waitForWindow(QStringLiteral("Confirmation of connection"))) << road_->logs();
    ASSERT_TRUE(chat.waitForAuthentication(60s)) << road_->logs();

    // Once accepted, the notifier lists the client and the chat window opens; what the client
    // writes reaches that window.
    EXPECT_TRUE(road_->waitForWindow(QStringLiteral("Kelto Chat"))) << road_->logs();
    EXPECT_TRUE(waitUntil([&]() { return visibleWindowsOf(road_->interfacePid()).size() >= 2; }, 60s))
        << visibleWindowsOf(road_->interfacePid()).join(QLatin1Char('|')).toStdString();
    const qsizetype received_before = road_->interfaceLog().count(QStringLiteral("Text chat message received"));
    {
        proto::text_chat::TextChat text_chat;
        text_chat.mutable_chat_message()->set_text("hello from the client");
        chat.send(QByteArray::fromStdString(text_chat.SerializeAsString()));
    }
    EXPECT_TRUE(waitUntil([&]() {
        return road_->interfaceLog().count(QStringLiteral("Text chat message received")) > received_before;
    }, 60s)) << road_->logs();
}

TEST_F(UserRoadProcessTest, InterfaceStaysWhenTheLastClientLeaves)
{
    ASSERT_NO_FATAL_FAILURE(requireCredentials());
    const int64_t interface = road_->interfacePid();

    // The last client leaves: its windows close, and the interface, which shows no window of its
    // own, stays for the next client. It is still the one that asks for that client's consent.
    road_->closeChat();
    ASSERT_TRUE(waitUntil([&]() {
        const QStringList windows = visibleWindowsOf(interface);
        return !windows.contains(QStringLiteral("Kelto Chat")) &&
               !windows.contains(QStringLiteral("Confirmation of connection"));
    }, 60s)) << visibleWindowsOf(interface).join(QLatin1Char('|')).toStdString();
    TestClient& chat = road_->openChat();
    EXPECT_TRUE(road_->waitForWindow(QStringLiteral("Confirmation of connection"))) << road_->logs();
    ASSERT_TRUE(chat.waitForAuthentication(60s)) << road_->logs();
    EXPECT_TRUE(road_->waitForWindow(QStringLiteral("Kelto Chat"))) << road_->logs();
    EXPECT_EQ(::kill(static_cast<pid_t>(interface), 0), 0) << "the interface has ended";

    // The next step begins the moment this chat has ended.
    road_->closeChat();
}

TEST_F(UserRoadProcessTest, FilesGoBothWaysOwnedByTheUser)
{
    // The person at the console confirms the session (or it is accepted after a while): through
    // the linked interface.
    ASSERT_NO_FATAL_FAILURE(requireCredentials());
    const base::sys::ScratchUser& user = road_->user();

    // Files: both ways, whole, and owned by the user.
    const QByteArray sent = pattern(700000, 7);
    const QString uploaded = user.home() + QStringLiteral("/from-client.bin");
    FileClient files(road_->hostPort());
    ASSERT_TRUE(files.waitForAuthentication()) << road_->logs();
    ASSERT_TRUE(files.upload(uploaded, sent)) << road_->logs();
    EXPECT_EQ(sha256(readFile(uploaded)), sha256(sent));
    EXPECT_EQ(QFileInfo(uploaded).ownerId(), user.uid());

    const QString own = user.home() + QStringLiteral("/from-host.bin");
    const QByteArray kept = pattern(400000, 11);
    {
        QFile file(own);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(kept), kept.size());
    }
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), user.uid(), user.gid()), 0);
    ASSERT_TRUE(QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner));
    const std::optional<QByteArray> received = files.download(own);
    ASSERT_TRUE(received) << road_->logs();
    EXPECT_EQ(sha256(*received), sha256(kept));
}

TEST_F(UserRoadProcessTest, InterfaceLogsInTheUsersFolder)
{
    ASSERT_NO_FATAL_FAILURE(requireCredentials());

    // The interface keeps its log in the user's own folder, and never tried to write the
    // machine's settings, which are not the user's to change.
    const QString own_logs = road_->user().home() + QStringLiteral("/.cache/kelto");
    EXPECT_TRUE(waitUntil([&]() {
        for (const QFileInfo& info : QDir(own_logs).entryInfoList({ QStringLiteral("*.log") }, QDir::Files))
        {
            if (readFile(info.filePath()).contains("Credentials received"))
                return true;
        }
        return false;
    }, 30s)) << own_logs.toStdString();
    EXPECT_FALSE(road_->interfaceLog().contains(QStringLiteral("failed to open for writing"))) << road_->logs();
}

// Where a user's own processes log: an agent and an interface started as a user who is not root
// write their log files into that user's own private folder (here ~/.cache: the user has no
// runtime folder), also when the backends are emulated; the machine's log folder below the
// emulated root is the service's, and no user may create folders there.
TEST(UserLogFolderProcessTest, ProcessesOfAUserWhoIsNotRootLogInThatUsersOwnFolder)
{
    base::sys::ScratchUser user;
    if (!user.isValid())
        GTEST_SKIP() << user.skipReason();
    base::sys::ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(root.path(), open));
    QTemporaryDir folder(QFileInfo(QStringLiteral(KELTO_ALL_IN_ONE)).absolutePath() +
                         QStringLiteral("/user_log_test_XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::setPermissions(folder.path(), open));
    const QString executable = folder.filePath(QStringLiteral("kelto_all_in_one"));
    if (::link(KELTO_ALL_IN_ONE, QFile::encodeName(executable).constData()) != 0)
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(KELTO_ALL_IN_ONE), executable));
    }

    struct Case
    {
        const char* name;
        QStringList arguments;
        const char* folder;
        const char* line;
    };
    const Case cases[] = {
        { "desktop agent", { QStringLiteral("--channel_id"), QStringLiteral("absent") }, "kelto_agent",
          "=== Agent Process Starting ===" },
        { "user interface", { QStringLiteral("--hidden") }, "kelto", "=== Kelto Starting (UI Mode) ===" },
    };

    const uid_t uid = user.uid();
    const gid_t gid = user.gid();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), user.home());
        environment.insert(QStringLiteral("USER"), user.name());
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("KELTO_SYS_ROOT"), root.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char* name : { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS" })
        {
            if (qEnvironmentVariableIsSet(name))
                environment.insert(QLatin1String(name), qEnvironmentVariable(name));
        }

        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(user.home());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.setChildProcessModifier([uid, gid]() {
            if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(127);
        });
        process.start(executable, c.arguments);
        ASSERT_TRUE(process.waitForStarted(20000));

        const QString logs = user.home() + QStringLiteral("/.cache/") + QLatin1String(c.folder);
        const bool logged = waitUntil([&]() {
            for (const QFileInfo& info : QDir(logs).entryInfoList({ QStringLiteral("*.log") }, QDir::Files))
            {
                if (readFile(info.filePath()).contains(c.line))
                    return true;
            }
            return false;
        }, 60s);
        process.kill();
        process.waitForFinished(20000);

        EXPECT_TRUE(logged) << logs.toStdString();
        const QFileInfo info(logs);
        EXPECT_EQ(info.ownerId(), user.uid());
        EXPECT_EQ((info.permissions() & (QFile::ReadGroup | QFile::ReadOther)).toInt(), 0);
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("log/")) + QLatin1String(c.folder)));
    }
}

// A machine where systemd is installed but not running: /run/systemd/seats is there, logind does
// not answer. The service must take the console session from the machine's registry, where root
// registered the X display with kelto-sys, and start that user's interface on it. The service
// runs for real (no emulated root) inside a private mount namespace whose /run, /var/lib and
// /var/log are folders of this test, so nothing outside them is written.
TEST(LeftoverSeatsProcessTest, ServiceWithoutAnAnsweringLogindServesTheDisplayInTheRegistry)
{
    base::sys::ScratchUser user;
    if (!user.isValid())
        GTEST_SKIP() << user.skipReason();
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "No X display (the tests' environment starts one)";
    if (QProcess::execute(QStringLiteral("unshare"), { QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                                       QStringLiteral("private"), QStringLiteral("true") }) != 0)
    {
        GTEST_SKIP() << "unshare cannot make a private mount namespace here";
    }
    const QString display = qEnvironmentVariable("DISPLAY");

    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QTemporaryDir machine;
    ASSERT_TRUE(machine.isValid());
    for (const char* folder : { "run/systemd/seats", "var/lib/kelto", "var/log" })
        ASSERT_TRUE(QDir().mkpath(machine.filePath(QLatin1String(folder))));
    for (const char* folder : { "", "run", "run/systemd", "run/systemd/seats", "var", "var/lib", "var/log" })
        ASSERT_TRUE(QFile::setPermissions(machine.filePath(QLatin1String(folder)), open));

    // The program folder, reachable for the user, with the host's settings beside it.
    QTemporaryDir folder(QFileInfo(QStringLiteral(KELTO_ALL_IN_ONE)).absolutePath() +
                         QStringLiteral("/leftover_seats_test_XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::setPermissions(folder.path(), open));
    const QString executable = folder.filePath(QStringLiteral("kelto_all_in_one"));
    if (::link(KELTO_ALL_IN_ONE, QFile::encodeName(executable).constData()) != 0)
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(KELTO_ALL_IN_ONE), executable));
    }
    const uint16_t host_port = base::testing::freeListenPorts(2);
    ASSERT_NE(host_port, 0);
    {
        host::SystemSettings settings(folder.filePath(QLatin1String(host::SystemSettings::kFileName)));
        settings.setTcpPort(host_port);
        settings.setHostEnabled(true);
        settings.setRouterEnabled(false);
        ASSERT_TRUE(settings.save());
    }
    uint16_t router_port = 0;
    uint16_t peer_port = 0;
    for (int attempt = 0; attempt < 50 && (router_port == 0 || peer_port == 0); ++attempt)
    {
        const uint16_t port = base::testing::freeListenPorts();
        if (port == host_port || port == host_port + 1)
            continue;
        if (router_port == 0)
            router_port = port;
        else if (port != router_port)
            peer_port = port;
    }
    ASSERT_NE(peer_port, 0);
    ASSERT_TRUE(writeJsonAtomically(machine.filePath(QStringLiteral("var/lib/kelto/router.json")),
                          QJsonObject{ { "port", router_port } }));
    ASSERT_TRUE(writeJsonAtomically(machine.filePath(QStringLiteral("var/lib/kelto/relay.json")),
                          QJsonObject{ { "router_port", router_port }, { "peer_port", peer_port } }));
    ASSERT_TRUE(QFile::setPermissions(machine.filePath(QStringLiteral("var/lib/kelto")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // Inside the namespace: the folders of the test over the machine's, the display registered
    // as the console session as the README has root do it, then the service.
    const QString script = QStringLiteral(
        "set -e\n"
        "mount --bind \"$MACHINE/run\" /run\n"
        "mount --bind \"$MACHINE/var/lib\" /var/lib\n"
        "mount --bind \"$MACHINE/var/log\" /var/log\n"
        "\"$KELTO_SYS\" session add \"$CONSOLE_USER\" \"$DISPLAY\" > \"$MACHINE/session_id\"\n"
        "exec \"$KELTO\" --service\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "KELTO_SYS_ROOT", "KELTO_IPC_DIR", "KELTO_LOG_LEVEL", "XDG_RUNTIME_DIR" })
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("MACHINE"), machine.path());
    environment.insert(QStringLiteral("KELTO_SYS"), QStringLiteral(KELTO_SYS_TOOL));
    environment.insert(QStringLiteral("KELTO"), executable);
    environment.insert(QStringLiteral("CONSOLE_USER"), user.name());
    QProcess service;
    service.setProcessEnvironment(environment);
    service.setStandardOutputFile(machine.filePath(QStringLiteral("output.txt")));
    service.setStandardErrorFile(machine.filePath(QStringLiteral("output.txt")), QIODevice::Append);
    service.start(QStringLiteral("unshare"), { QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                               QStringLiteral("private"), QStringLiteral("/bin/sh"),
                                               QStringLiteral("-c"), script });
    ASSERT_TRUE(service.waitForStarted(20000));

    const QString service_logs = machine.filePath(QStringLiteral("var/log/kelto_service"));
    auto serviceLog = [&]() {
        QString text;
        for (const QFileInfo& info : QDir(service_logs).entryInfoList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name))
            text += QString::fromUtf8(readFile(info.filePath()));
        return text;
    };
    auto report = [&]() {
        const QString text = QStringLiteral("service: ") + serviceLog().right(6000) + QStringLiteral("\noutput: ") +
                             QString::fromUtf8(readFile(machine.filePath(QStringLiteral("output.txt")))).right(3000);
        return text.toStdString();
    };

    // The user's interface, as that user, on the registered display, in the registered session.
    int64_t ui_pid = -1;
    const bool started = waitUntil([&]() {
        const QList<int64_t> interfaces = processesOf(executable, "--hidden", user.uid());
        ui_pid = interfaces.isEmpty() ? -1 : interfaces.first();
        return ui_pid > 0;
    }, 60s);
    const QList<QByteArray> ui_environment = started ? procList(ui_pid, "environ") : QList<QByteArray>();
    const QByteArray session_id = readFile(machine.filePath(QStringLiteral("session_id"))).trimmed();
    const QString log = serviceLog();

    host::testing::endProcess(service);
    for (int64_t pid : processesOf(executable, "--hidden", user.uid()))
        ::kill(static_cast<pid_t>(pid), SIGKILL);

    ASSERT_TRUE(started) << report();
    EXPECT_FALSE(session_id.isEmpty()) << report();
    EXPECT_TRUE(ui_environment.contains("DISPLAY=" + display.toLocal8Bit())) << report();
    EXPECT_TRUE(ui_environment.contains("KELTO_SESSION_ID=" + session_id)) << report();
    EXPECT_TRUE(log.contains(QStringLiteral("logind does not answer"))) << report();
    EXPECT_FALSE(log.contains(QStringLiteral("Active console session ID: 4294967295"))) << report();
}

} // namespace
} // namespace all_in_one
