#include "all_in_one/service/kelto_service.h"
#include "all_in_one/service/kelto_service_ready.h"

#include "all_in_one/service/service_settings.h"
#include "all_in_one/service/testing/verifier.h"
#include "base/crypto/big_num.h"
#include "base/crypto/srp_constants.h"
#include "base/crypto/srp_math.h"
#include "base/peer/user_list.h"
#include "base/proto_helpers.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/proc_net.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/state_file.h"
#include "base/sys/sys_root.h"
#include "base/testing/file_log.h"
#include "base/testing/test_support.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "relay/settings.h"
#include "router/database_sqlite.h"
#include "proto/port_forwarding.pb.h"
#include "router/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "base/logging.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace all_in_one {
namespace {

using base::testing::waitUntil;

constexpr std::chrono::seconds kWait{ 10 };

using testing::verifierMatches;

// A main window's end of the control channel, on the test's thread.
class UiClient
{
public:
    bool connectTo(uint16_t port)
    {
        startConnecting(port);
        return waitUntil([this]() { return socket_.state() == QAbstractSocket::ConnectedState; }, kWait);
    }

    void startConnecting(uint16_t port)
    {
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this]() { read(); });
        socket_.connectToHost(QHostAddress::LocalHost, port);
    }

    void send(qint32 type)
    {
        UiControlCommand command;
        command.type = type;
        socket_.write(frameCommand(command.serialize()));
    }

    void sendRaw(const QByteArray& bytes) { socket_.write(bytes); }

    bool waitForResponses(int count)
    {
        return waitUntil([&]() { return responses_.size() >= count; }, kWait);
    }

    bool waitForClose()
    {
        return waitUntil([this]() { return socket_.state() == QAbstractSocket::UnconnectedState; }, kWait);
    }

    // Lets the event loop run for |time|: paces a sender so that its writes arrive apart.
    void pace(std::chrono::milliseconds time) { waitUntil([]() { return false; }, time); }

    const QList<UiControlResponse>& responses() const { return responses_; }
    QList<qint32> types() const
    {
        QList<qint32> result;
        for (const UiControlResponse& response : responses_)
            result.append(response.type);
        return result;
    }
    const QByteArray& rawBytes() const { return raw_; }
    void clear() { responses_.clear(); raw_.clear(); }
    void dropLast() { responses_.removeLast(); }

private:
    void read()
    {
        const QByteArray data = socket_.readAll();
        raw_ += data;
        buffer_ += data;
        QByteArray payload;
        while (takeResponseFrame(&buffer_, &payload) == FrameResult::FRAME)
            responses_.append(UiControlResponse::deserialize(payload));
    }

    QTcpSocket socket_;
    QByteArray buffer_;
    QByteArray raw_;
    QList<UiControlResponse> responses_;
};

// Sends GET_STATUS from |sender| and waits until each of |clients| has the HOST_STATUS that the
// service sends everybody in answer, then takes that answer off their responses. The service
// handles a client's commands in order and writes to each client in order, so whatever the
// commands sent before caused has arrived by then: what is missing then does not come.
bool statusBarrier(UiClient& sender, std::initializer_list<UiClient*> clients)
{
    QList<qsizetype> before;
    for (const UiClient* client : clients)
        before.append(client->responses().size());
    sender.send(UiControlCommand::GET_STATUS);
    int index = 0;
    for (UiClient* client : clients)
    {
        const qsizetype count = before[index++];
        if (!waitUntil([&]() {
                return client->responses().size() > count &&
                       client->responses().last().type == UiControlResponse::HOST_STATUS;
            }, kWait))
        {
            return false;
        }
        client->dropLast();
    }
    return true;
}

// Runs |body| in a child process as user and group 65534 (nobody); |body| gets the descriptor
// whose bytes come back and may make only async-signal-safe calls. Nullopt when the child could
// not take the ids or did not end within |timeout|.
template <typename Body>
std::optional<QByteArray> runAsNobody(Body body, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0)
    {
        ::close(report[0]);
        if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0)
        {
            body(report[1]);
            ::_exit(0);
        }
        ::_exit(2);
    }
    ::close(report[1]);
    ::fcntl(report[0], F_SETFL, O_NONBLOCK);
    QByteArray output;
    bool ended = false;
    // The service runs on this thread: the wait runs its event loop.
    waitUntil([&]() {
        char buffer[4096];
        for (;;)
        {
            const ssize_t size = ::read(report[0], buffer, sizeof(buffer));
            if (size > 0)
            {
                output.append(buffer, size);
                continue;
            }
            ended = size == 0;
            return ended;
        }
    }, timeout);
    ::close(report[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

// A control-channel client in a child process (see runAsNobody): connects to 127.0.0.1:|port|,
// writes |commands| and returns what arrives until |frames| response frames are whole, the
// service closes the connection or 10 s pass.
std::optional<QByteArray> controlChannelAsNobody(uint16_t port, const QByteArray& commands, int frames)
{
    const char* data = commands.constData();
    const size_t size = static_cast<size_t>(commands.size());
    return runAsNobody([port, data, size, frames](int out) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{ 0, 100000 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            return;
        for (size_t done = 0; done < size;)
        {
            const ssize_t written = ::write(fd, data + done, size - done);
            if (written <= 0)
                return;
            done += static_cast<size_t>(written);
        }
        char buffer[65536];
        size_t have = 0;
        int whole = 0;
        for (int round = 0; round < 100 && whole < frames && have < sizeof(buffer); ++round)
        {
            const ssize_t received = ::recv(fd, buffer + have, sizeof(buffer) - have, 0);
            if (received == 0)
                break;
            if (received < 0)
                continue;
            have += static_cast<size_t>(received);
            whole = 0;
            size_t offset = 0;
            while (offset + 4 <= have)
            {
                // The service writes the length little-endian, as this machine stores it.
                uint32_t length = 0;
                std::memcpy(&length, buffer + offset, 4);
                if (offset + 4 + length > have)
                    break;
                ++whole;
                offset += 4 + length;
            }
        }
        [[maybe_unused]] const ssize_t written = ::write(out, buffer, have);
    });
}

// What a port-forwarding client received: whether the host reported success, and the stream.
struct Forwarded
{
    bool success = false;
    QByteArray data;
};

Forwarded forwarded(const host::testing::TestClient& client)
{
    Forwarded result;
    for (const QByteArray& buffer : client.messages())
    {
        proto::port_forwarding::HostToClient message;
        if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
            continue;
        if (message.has_result() && message.result().error_code() == proto::port_forwarding::Result::SUCCESS)
            result.success = true;
        if (message.has_data())
            result.data.append(message.data().data().data(), static_cast<qsizetype>(message.data().data().size()));
    }
    return result;
}

class KeltoServiceTest : public ::testing::Test
{
protected:
    // The tests look for INFO and WARNING lines.
    static void SetUpTestSuite() { log_ = std::make_unique<base::testing::ScopedFileLog>(); }
    static void TearDownTestSuite() { log_.reset(); }

    static inline std::unique_ptr<base::testing::ScopedFileLog> log_;

    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(settings_dir_.isValid());
        ASSERT_TRUE(database_dir_.isValid());
        host::SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        router::DatabaseSqlite::setDirectoryForTesting(database_dir_.path());

        host_port_ = base::testing::freeListenPorts(2);
        ASSERT_NE(host_port_, 0);
        router_port_ = host::testing::freeLocalPort();
        relay_port_ = host::testing::freeLocalPort();
        writeHostSettings(host_port_, false);

        // Fixed default ports would collide with other runs: the router and relay files name
        // free ones and otherwise start as a clean machine's would.
        ASSERT_TRUE(QDir().mkpath(base::sys::machineDataPath()));
        writeRouterSettings(QJsonObject{ { "port", router_port_ } });
        ASSERT_TRUE(host::testing::writeJsonAtomically(
            relay::Settings().filePath(),
            QJsonObject{ { "router_port", router_port_ }, { "peer_port", relay_port_ } }));
    }

    void TearDown() override
    {
        service_.reset();
        finishPendingWork();
        host::SystemSettings::setDefaultFolderForTesting(QString());
        router::DatabaseSqlite::setDirectoryForTesting(QString());
    }

    // Deletes what a stopped service handed to the event loop: the relay's router channel goes
    // by deleteLater, also while its connect is under way (the operation keeps its own socket),
    // and the control sockets go the same way; nothing else of it waits on the event loop.
    static void finishPendingWork() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void writeHostSettings(uint16_t port, bool host_enabled)
    {
        host::SystemSettings settings;
        settings.setTcpPort(port);
        settings.setHostEnabled(host_enabled);
        settings.setRouterEnabled(false);
        ASSERT_TRUE(settings.save());
    }

    void writeRouterSettings(const QJsonObject& object)
    {
        ASSERT_TRUE(host::testing::writeJsonAtomically(router::Settings().filePath(), object));
    }

    QJsonObject readJson(const QString& path)
    {
        return base::sys::readEmulatedState(path);
    }

    KeltoService* startService()
    {
        service_ = std::make_unique<KeltoService>();
        service_->start();
        return service_.get();
    }

    base::sys::ScopedSysRoot root_;
    QTemporaryDir settings_dir_;
    QTemporaryDir database_dir_;
    uint16_t host_port_ = 0;
    uint16_t router_port_ = 0;
    uint16_t relay_port_ = 0;
    std::unique_ptr<KeltoService> service_;
};

TEST_F(KeltoServiceTest, FirstStartPreparesRouterRelayAndAdministrator)
{
    base::testing::LogLines log;
    KeltoService* service = startService();

    const QJsonObject router_json = readJson(router::Settings().filePath());
    EXPECT_EQ(router_json.value("port").toInt(), router_port_);
    router::Settings router_settings;
    EXPECT_EQ(router_settings.privateKey().size(), 32);
    EXPECT_EQ(router_settings.publicKey().size(), 32);
    EXPECT_EQ(router_settings.seedKey().size(), 64);
    EXPECT_EQ(QFile::permissions(router_settings.filePath()) & 0x0FF, QFile::Permissions());

    relay::Settings relay_settings;
    EXPECT_EQ(relay_settings.routerAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(relay_settings.routerPublicKey(), router_settings.publicKey());
    EXPECT_EQ(relay_settings.peerAddress(), QStringLiteral("127.0.0.1"));

    std::unique_ptr<router::DatabaseSqlite> database = router::DatabaseSqlite::open();
    ASSERT_TRUE(database);
    const base::User admin = database->findUser(QStringLiteral("admin"));
    EXPECT_EQ(admin.sessions, 3u);
    EXPECT_EQ(admin.flags, static_cast<uint32_t>(base::User::FLAG_ENABLED));
    EXPECT_TRUE(verifierMatches(admin, QLatin1String(ServiceSettings::kDefaultAdminPassword)));

    EXPECT_EQ(service->routerServerState(), ROUTER_SERVER_RUNNING);
    EXPECT_EQ(service->hostStatus(), HOST_STATUS_STOPPED);
    EXPECT_TRUE(log.contains(QStringLiteral("still has the default password")));
    EXPECT_FALSE(log.contains(QLatin1String(ServiceSettings::kDefaultAdminPassword)));

    // The greeting of a client while the host is disabled and the router runs, byte for byte.
    UiClient client;
    ASSERT_TRUE(client.connectTo(service->uiControlListeningPort()));
    ASSERT_TRUE(client.waitForResponses(1));
    const QByteArray expected = QByteArray::fromHex(
        "24000000" "00000067" "00000000" "0000000000000000" "ffffffff" "ffffffff" "00000000"
        "00000000" "00000002");
    EXPECT_EQ(client.rawBytes(), expected);

    service->stop();
    EXPECT_TRUE(client.waitForClose());
}

TEST_F(KeltoServiceTest, ConfiguredAdministratorPasswordAndLaterStartsKeepTheAccount)
{
    ASSERT_TRUE(base::sys::writeJsonObjectFile(ServiceSettings::filePath(),
                                               QJsonObject{ { "default_admin_password", "Changed-1" } },
                                               base::sys::kEmulatedStateWrite));
    {
        base::testing::LogLines log;
        startService()->stop();
        EXPECT_FALSE(log.contains(QStringLiteral("still has the default password")));
        EXPECT_FALSE(log.contains(QStringLiteral("Changed-1")));
    }
    // The service made the file private.
    EXPECT_EQ(QFile::permissions(ServiceSettings::filePath()) & 0x0FF, QFile::Permissions());

    std::unique_ptr<router::DatabaseSqlite> database = router::DatabaseSqlite::open();
    ASSERT_TRUE(database);
    base::User admin = database->findUser(QStringLiteral("admin"));
    EXPECT_TRUE(verifierMatches(admin, QStringLiteral("Changed-1")));

    // An administrator changes the password; the next start leaves it alone.
    base::User changed = base::User::create(QStringLiteral("admin"), QStringLiteral("Later-2"));
    changed.entry_id = admin.entry_id;
    changed.sessions = admin.sessions;
    changed.flags = admin.flags;
    ASSERT_TRUE(database->modifyUser(changed));
    database.reset();

    service_.reset();
    finishPendingWork();
    startService()->stop();
    database = router::DatabaseSqlite::open();
    ASSERT_TRUE(database);
    EXPECT_TRUE(verifierMatches(database->findUser(QStringLiteral("admin")), QStringLiteral("Later-2")));
}

// The administrator comes with a new database only: one deleted, renamed or disabled later stays
// so at the next start.
TEST_F(KeltoServiceTest, DeletedAdministratorStaysDeletedAcrossRestart)
{
    {
        KeltoService service;
        service.initRouterConfig();
    }
    std::unique_ptr<router::DatabaseSqlite> database = router::DatabaseSqlite::open();
    ASSERT_TRUE(database);
    const base::User admin = database->findUser(QStringLiteral("admin"));
    ASSERT_TRUE(admin.isValid());

    base::User renamed = base::User::create(QStringLiteral("boss"), QStringLiteral("Boss-Pass-1"));
    renamed.sessions = admin.sessions;
    renamed.flags = admin.flags;
    ASSERT_TRUE(database->addUser(renamed));
    ASSERT_TRUE(database->removeUser(admin.entry_id));
    database.reset();

    {
        KeltoService service;
        service.initRouterConfig();
    }
    database = router::DatabaseSqlite::open();
    ASSERT_TRUE(database);
    EXPECT_FALSE(database->findUser(QStringLiteral("admin")).isValid());
    EXPECT_TRUE(database->findUser(QStringLiteral("boss")).isValid());
    EXPECT_EQ(database->userList().size(), 1);
}

// One process serves every role; the default soft limit of 1024 descriptors is far too few.
TEST(KeltoServiceLimitsTest, SoftDescriptorLimitIsRaisedToTheHardOne)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max <= 256)
        GTEST_SKIP() << "the hard descriptor limit is too low to lower the soft one";
    rlimit lowered = saved;
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const uint64_t raised = KeltoService::raiseDescriptorLimit();
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    EXPECT_EQ(raised, static_cast<uint64_t>(saved.rlim_max));
}

TEST_F(KeltoServiceTest, RouterKeysAreRepairedWithoutLosingOtherSettings)
{
    struct Case
    {
        const char* name;
        bool with_public_key;
        bool with_seed_key;
        bool keys_replaced;
    } const cases[] = {
        { "private key only", false, true, true },
        { "both keys without a seed key", true, false, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QByteArray old_private = QByteArray(32, 'p');
        QJsonObject object{ { "port", router_port_ },
                            { "listen_interface", "127.0.0.1" },
                            { "client_white_list", "127.0.0.1" },
                            { "private_key", QString::fromLatin1(old_private.toBase64()) } };
        if (c.with_public_key)
            object.insert("public_key", QString::fromLatin1(QByteArray(32, 'q').toBase64()));
        if (c.with_seed_key)
            object.insert("seed_key", QString::fromLatin1(QByteArray(64, 's').toBase64()));
        writeRouterSettings(object);
        const QByteArray before = [&]() {
            QFile file(router::Settings().filePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        KeltoService service;
        service.initRouterConfig();

        const QJsonObject after = readJson(router::Settings().filePath());
        EXPECT_EQ(after.value("port").toInt(), router_port_);
        EXPECT_EQ(after.value("listen_interface").toString(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(after.value("client_white_list").toString(), QStringLiteral("127.0.0.1"));
        router::Settings settings;
        if (c.keys_replaced)
        {
            EXPECT_NE(settings.privateKey(), old_private);
            EXPECT_EQ(settings.privateKey().size(), 32);
            EXPECT_EQ(settings.publicKey().size(), 32);
            EXPECT_EQ(settings.seedKey().size(), 64);
        }
        else
        {
            QFile file(settings.filePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), before);
        }
    }
}

TEST_F(KeltoServiceTest, CommandsReachEveryClient)
{
    writeHostSettings(host_port_, true);
    KeltoService* service = startService();
    ASSERT_EQ(service->hostStatus(), HOST_STATUS_RUNNING);

    UiClient first;
    ASSERT_TRUE(first.connectTo(service->uiControlListeningPort()));
    ASSERT_TRUE(first.waitForResponses(1));
    UiClient second;
    ASSERT_TRUE(second.connectTo(service->uiControlListeningPort()));
    // A new client greets everybody.
    ASSERT_TRUE(second.waitForResponses(1));
    ASSERT_TRUE(first.waitForResponses(2));
    EXPECT_EQ(first.responses()[1].type, UiControlResponse::HOST_STATUS);
    EXPECT_EQ(second.responses()[0].status, HOST_STATUS_RUNNING);
    EXPECT_EQ(second.responses()[0].router_server_state, ROUTER_SERVER_RUNNING);
    first.clear();
    second.clear();

    // A new password is made by the host server; it answers nothing directly (the password
    // travels with the host's next credentials report).
    const QString old_password = service->hostServerForTesting()->oneTimePassword();
    first.send(UiControlCommand::GENERATE_PASSWORD);
    ASSERT_TRUE(statusBarrier(first, { &first, &second }));
    EXPECT_NE(service->hostServerForTesting()->oneTimePassword(), old_password);
    EXPECT_TRUE(first.responses().isEmpty());
    EXPECT_TRUE(second.responses().isEmpty());

    struct Step
    {
        const char* name;
        QList<qint32> commands;
        QList<qint32> responses;  // On both clients, in order.
        qint32 status;            // Of the last response.
        qint32 router_server_state;
    } const steps[] = {
        { "status and credentials in one segment",
          { UiControlCommand::GET_STATUS, UiControlCommand::GET_CREDENTIALS },
          { UiControlResponse::HOST_STATUS, UiControlResponse::CREDENTIALS }, HOST_STATUS_RUNNING,
          ROUTER_SERVER_STOPPED },
        { "start while running", { UiControlCommand::START_HOST }, { UiControlResponse::HOST_STARTED },
          HOST_STATUS_RUNNING, ROUTER_SERVER_RUNNING },
        { "stop", { UiControlCommand::STOP_HOST }, { UiControlResponse::HOST_STOPPED },
          HOST_STATUS_STOPPED, ROUTER_SERVER_RUNNING },
        { "stop while stopped", { UiControlCommand::STOP_HOST }, { UiControlResponse::HOST_STOPPED },
          HOST_STATUS_STOPPED, ROUTER_SERVER_RUNNING },
        { "start", { UiControlCommand::START_HOST }, { UiControlResponse::HOST_STARTED },
          HOST_STATUS_RUNNING, ROUTER_SERVER_RUNNING },
        { "start router while running gives nothing, then stop it",
          { UiControlCommand::START_ROUTER, UiControlCommand::STOP_ROUTER },
          { UiControlResponse::ROUTER_STOPPED }, HOST_STATUS_RUNNING, ROUTER_SERVER_STOPPED },
        { "stop router while stopped gives nothing, then start it",
          { UiControlCommand::STOP_ROUTER, UiControlCommand::START_ROUTER },
          { UiControlResponse::ROUTER_STARTED }, HOST_STATUS_RUNNING, ROUTER_SERVER_RUNNING },
        { "unknown command gives nothing, then status",
          { 77, UiControlCommand::GET_STATUS }, { UiControlResponse::HOST_STATUS }, HOST_STATUS_RUNNING,
          ROUTER_SERVER_RUNNING },
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        QByteArray segment;
        for (qint32 type : step.commands)
        {
            UiControlCommand command;
            command.type = type;
            segment += frameCommand(command.serialize());
        }
        first.sendRaw(segment);
        ASSERT_TRUE(first.waitForResponses(static_cast<int>(step.responses.size())));
        ASSERT_TRUE(second.waitForResponses(static_cast<int>(step.responses.size())));
        ASSERT_TRUE(statusBarrier(first, { &first, &second }));
        EXPECT_EQ(first.types(), step.responses);
        EXPECT_EQ(second.types(), step.responses);
        EXPECT_EQ(second.responses().last().status, step.status);
        if (step.responses.last() != UiControlResponse::CREDENTIALS)
        {
            EXPECT_EQ(second.responses().last().router_server_state, step.router_server_state);
        }
        first.clear();
        second.clear();
    }

    // The stop sequence tells every client that the router went and closes them.
    service->stop();
    EXPECT_TRUE(first.waitForClose());
    EXPECT_TRUE(second.waitForClose());
    EXPECT_EQ(first.types(), QList<qint32>{ UiControlResponse::ROUTER_STOPPED });
}

// A trusted client that never reads must not make the service hold an ever-growing queue: past a
// small cap it is dropped, and the others are served on.
TEST_F(KeltoServiceTest, ClientThatDoesNotReadIsDropped)
{
    KeltoService* service = startService();
    const uint16_t port = service->uiControlListeningPort();

    // A plain socket with a small receive window that is never read.
    const int lazy = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(lazy, 0);
    const int window = 4096;
    ASSERT_EQ(::setsockopt(lazy, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window)), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(lazy, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_TRUE(waitUntil([&]() { return service->uiControlClientCount() == 1; }, kWait));

    UiClient reader;
    ASSERT_TRUE(reader.connectTo(port));
    ASSERT_TRUE(waitUntil([&]() { return service->uiControlClientCount() == 2; }, kWait));

    // Every status request is answered to both; 20 000 answers are far more than the cap and the
    // socket buffers of a small window together, far less than unbounded buffers take.
    for (int batch = 0; batch < 40 && service->uiControlClientCount() == 2; ++batch)
    {
        for (int i = 0; i < 500; ++i)
            reader.send(UiControlCommand::GET_STATUS);
        reader.pace(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(waitUntil([&]() { return service->uiControlClientCount() == 1; }, kWait));

    // The reader is still served.
    reader.clear();
    reader.send(UiControlCommand::GET_CREDENTIALS);
    EXPECT_TRUE(waitUntil([&]() { return reader.types().contains(UiControlResponse::CREDENTIALS); }, kWait));
    ::close(lazy);
}

TEST_F(KeltoServiceTest, CommandSplitIntoSingleBytesRunsOnce)
{
    KeltoService* service = startService();
    UiClient client;
    ASSERT_TRUE(client.connectTo(service->uiControlListeningPort()));
    ASSERT_TRUE(client.waitForResponses(1));
    client.clear();

    UiControlCommand command;
    command.type = UiControlCommand::GET_CREDENTIALS;
    const QByteArray frame = frameCommand(command.serialize());
    for (char byte : frame)
    {
        client.sendRaw(QByteArray(1, byte));
        client.pace(std::chrono::milliseconds(50));
        if (client.responses().size() > 0)
            break;
    }
    ASSERT_TRUE(client.waitForResponses(1));
    ASSERT_TRUE(statusBarrier(client, { &client }));
    EXPECT_EQ(client.types(), QList<qint32>{ UiControlResponse::CREDENTIALS });
}

TEST_F(KeltoServiceTest, BadFrameLengthClosesOnlyThatConnection)
{
    KeltoService* service = startService();
    UiClient good;
    ASSERT_TRUE(good.connectTo(service->uiControlListeningPort()));
    ASSERT_TRUE(good.waitForResponses(1));

    struct Case { const char* name; QByteArray bytes; } const cases[] = {
        { "negative length", QByteArray::fromHex("fffffff800000003") },
        // A little-endian length 8 reads as 134217728.
        { "length above the cap", QByteArray::fromHex("080000000000000300000000") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        base::testing::LogLines log;
        UiClient bad;
        ASSERT_TRUE(bad.connectTo(service->uiControlListeningPort()));
        ASSERT_TRUE(bad.waitForResponses(1));
        bad.clear();
        bad.sendRaw(c.bytes);
        EXPECT_TRUE(bad.waitForClose());
        EXPECT_TRUE(bad.responses().isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("Invalid UI control frame length")));
    }

    good.clear();
    good.send(UiControlCommand::GET_STATUS);
    ASSERT_TRUE(good.waitForResponses(1));
    EXPECT_EQ(good.responses()[0].type, UiControlResponse::HOST_STATUS);
}

TEST_F(KeltoServiceTest, FailedHostStartCanBeRetried)
{
    KeltoService* service = startService();
    int attempts = 0;
    service->setHostStartForTesting([&attempts](host::Server* server) {
        if (++attempts == 1)
            throw std::runtime_error("listener exploded");
        server->start();
    });

    UiClient client;
    ASSERT_TRUE(client.connectTo(service->uiControlListeningPort()));
    ASSERT_TRUE(client.waitForResponses(1));
    client.clear();

    client.send(UiControlCommand::START_HOST);
    ASSERT_TRUE(client.waitForResponses(1));
    EXPECT_EQ(client.responses()[0].type, UiControlResponse::SERVICE_ERROR);
    EXPECT_EQ(client.responses()[0].status, HOST_STATUS_FAILED);
    EXPECT_EQ(client.responses()[0].error_message, QStringLiteral("listener exploded"));
    EXPECT_EQ(service->hostServerForTesting(), nullptr);

    client.send(UiControlCommand::START_HOST);
    ASSERT_TRUE(client.waitForResponses(2));
    EXPECT_EQ(client.responses()[1].type, UiControlResponse::HOST_STARTED);
    EXPECT_EQ(client.responses()[1].status, HOST_STATUS_RUNNING);
    EXPECT_EQ(attempts, 2);
}

// The host and the router number their states apart on the channel, and a failure's broadcast
// carries what the windows have always read: a failed router start says SERVICE_ERROR with
// router_server_state 0 while the service holds START_FAILED (the greeting then says 3), and a
// failed host start says status 4 with router_server_state 0 whatever the router does.
TEST_F(KeltoServiceTest, FailureBroadcastsCarryEachRolesNumbers)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, router_port_));
    KeltoService* service = startService();
    EXPECT_EQ(service->routerServerState(), ROUTER_SERVER_START_FAILED);
    EXPECT_EQ(service->hostStatus(), HOST_STATUS_STOPPED);
    service->setHostStartForTesting([](host::Server*) { throw std::runtime_error("listener exploded"); });

    UiClient client;
    ASSERT_TRUE(client.connectTo(service->uiControlListeningPort()));
    ASSERT_TRUE(client.waitForResponses(1));
    EXPECT_EQ(client.responses()[0].type, UiControlResponse::HOST_STATUS);
    EXPECT_EQ(client.responses()[0].status, HOST_STATUS_STOPPED);
    EXPECT_EQ(client.responses()[0].router_server_state, ROUTER_SERVER_START_FAILED);

    struct Step
    {
        const char* name;
        qint32 command;
        qint32 response;
        qint32 status;
        qint32 router_server_state;
        int32_t host_after;
        int32_t router_after;
    } const steps[] = {
        { "router start against the held port", UiControlCommand::START_ROUTER, UiControlResponse::SERVICE_ERROR,
          HOST_STATUS_STOPPED, ROUTER_SERVER_STOPPED, HOST_STATUS_STOPPED, ROUTER_SERVER_START_FAILED },
        { "status after it", UiControlCommand::GET_STATUS, UiControlResponse::HOST_STATUS, HOST_STATUS_STOPPED,
          ROUTER_SERVER_START_FAILED, HOST_STATUS_STOPPED, ROUTER_SERVER_START_FAILED },
        { "host start that throws", UiControlCommand::START_HOST, UiControlResponse::SERVICE_ERROR,
          HOST_STATUS_FAILED, ROUTER_SERVER_STOPPED, HOST_STATUS_FAILED, ROUTER_SERVER_START_FAILED },
        { "stop of the failed host", UiControlCommand::STOP_HOST, UiControlResponse::HOST_STOPPED,
          HOST_STATUS_FAILED, ROUTER_SERVER_START_FAILED, HOST_STATUS_FAILED, ROUTER_SERVER_START_FAILED },
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        client.clear();
        client.send(step.command);
        ASSERT_TRUE(client.waitForResponses(1));
        EXPECT_EQ(client.responses()[0].type, step.response);
        EXPECT_EQ(client.responses()[0].status, step.status);
        EXPECT_EQ(client.responses()[0].router_server_state, step.router_server_state);
        EXPECT_EQ(service->hostStatus(), step.host_after);
        EXPECT_EQ(service->routerServerState(), step.router_after);
    }

    // Once the port is free the retry starts the router, which says so with its own number.
    client.clear();
    squatter.close();
    ASSERT_TRUE(waitUntil([&]() { return !client.responses().isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(client.responses()[0].type, UiControlResponse::ROUTER_STARTED);
    EXPECT_EQ(client.responses()[0].status, HOST_STATUS_FAILED);
    EXPECT_EQ(client.responses()[0].router_server_state, ROUTER_SERVER_RUNNING);
    EXPECT_EQ(service->routerServerState(), ROUTER_SERVER_RUNNING);
}

TEST_F(KeltoServiceTest, HostPortWithoutRoomForTheControlPort)
{
    EXPECT_EQ(KeltoService::uiControlPort(8050), 8051);
    EXPECT_EQ(KeltoService::uiControlPort(65535), 0);

    writeHostSettings(65535, false);
    base::testing::LogLines log;
    KeltoService* service = startService();
    EXPECT_EQ(service->uiControlListeningPort(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("leaves no port for the UI control server")));
    EXPECT_EQ(service->routerServerState(), ROUTER_SERVER_RUNNING);
}

TEST_F(KeltoServiceTest, TakenPortIsNamedAndRetried)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, host_port_ + 1));

    base::testing::LogLines log;
    KeltoService* service = startService();
    EXPECT_EQ(service->uiControlListeningPort(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("held by PID %1 (").arg(::getpid())));
    EXPECT_TRUE(log.contains(QStringLiteral("retrying every 5 s")));

    squatter.close();
    // The retry runs every 5 s.
    EXPECT_TRUE(waitUntil([&]() { return service->uiControlListeningPort() == host_port_ + 1; },
                          std::chrono::seconds(12)));
    EXPECT_EQ(log.count(QStringLiteral("Failed to start UI control server")), 1);
    // Published for the windows of users who cannot read the settings, once it listens.
    EXPECT_EQ(publishedControlPort(), host_port_ + 1);
    EXPECT_EQ(KeltoService::portOwnerDescription(host_port_ + 1),
              QStringLiteral("PID %1 (%2)").arg(::getpid()).arg(base::sys::processImagePath(::getpid())));
}

// Each role whose port another program holds is named once and takes its port once it is free,
// the relay with a new controller, the host by listening again.
TEST_F(KeltoServiceTest, EachRoleTakesItsHeldPortOnceFree)
{
    struct Case
    {
        const char* role;
        uint16_t port;
    } const cases[] = {
        { "router", router_port_ },
        { "relay", relay_port_ },
        { "host", host_port_ },
    };
    writeHostSettings(host_port_, true);
    const auto listens = [](uint16_t port) {
        QTcpServer probe;
        return !probe.listen(QHostAddress::LocalHost, port);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.role);
        QTcpServer squatter;
        ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, c.port));
        base::testing::LogLines log;
        startService();
        const QString warning = QStringLiteral("Another program holds the port of the %1").arg(QLatin1String(c.role));
        ASSERT_TRUE(waitUntil([&]() { return log.contains(warning); }, kWait));

        squatter.close();
        EXPECT_TRUE(waitUntil([&]() { return log.contains(QStringLiteral("port is free again")); },
                              std::chrono::seconds(30)));
        EXPECT_TRUE(waitUntil([&]() { return listens(c.port); }, kWait));
        EXPECT_EQ(log.count(warning), 1);
        EXPECT_EQ(service_->routerServerState(), ROUTER_SERVER_RUNNING);
        EXPECT_EQ(service_->hostStatus(), HOST_STATUS_RUNNING);

        service_->stop();
        service_.reset();
        finishPendingWork();
    }
}

// The report "--start-service" waits for: one sentence per role that does not listen, naming
// its port and the program that holds it.
TEST_F(KeltoServiceTest, ReadyReportNamesEachRoleThatDoesNotListen)
{
    struct Case
    {
        const char* name;
        uint16_t port;  // The port another program holds; 0 for none.
        const char* failure;
    } const cases[] = {
        { "every role listens", 0, nullptr },
        { "router port taken", router_port_, "The router cannot listen on port %1" },
        { "relay port taken", relay_port_, "The relay cannot listen on port %1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ServiceReadyReport::remove());
        QTcpServer squatter;
        const uint16_t port = c.port;
        if (port)
        {
            ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, port));
        }

        KeltoService* service = startService();
        std::optional<ServiceReadyReport> report;
        ASSERT_TRUE(waitUntil([&]() { return (report = ServiceReadyReport::read()).has_value(); },
                              std::chrono::seconds(20)));
        EXPECT_EQ(report->pid, QCoreApplication::applicationPid());
        if (!c.failure)
        {
            EXPECT_TRUE(report->failures.isEmpty()) << report->failures.join('\n').toStdString();
        }
        else
        {
            ASSERT_EQ(report->failures.size(), 1) << report->failures.join('\n').toStdString();
            EXPECT_TRUE(report->failures[0].startsWith(QString::fromUtf8(c.failure).arg(port)))
                << report->failures[0].toStdString();
            EXPECT_TRUE(report->failures[0].contains(QStringLiteral("held by PID %1 (").arg(::getpid())))
                << report->failures[0].toStdString();
        }
        service->stop();
        service_.reset();
        finishPendingWork();
    }

    // The UI control channel is one of the roles.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, host_port_ + 1));
    ASSERT_TRUE(ServiceReadyReport::remove());
    startService();
    std::optional<ServiceReadyReport> report;
    ASSERT_TRUE(waitUntil([&]() { return (report = ServiceReadyReport::read()).has_value(); },
                          std::chrono::seconds(20)));
    ASSERT_EQ(report->failures.size(), 1);
    EXPECT_TRUE(report->failures[0].startsWith(QStringLiteral("The UI control channel cannot listen on port %1")
                                                   .arg(host_port_ + 1)));
}

// A file of the service that exists but cannot be used stops its own role only: it is left as
// it was (no new router identity, no relay or host on defaults), the other roles run, and the
// ready report and the log say which file and why.
TEST_F(KeltoServiceTest, DamagedFileStopsOnlyItsRoleAndIsNamed)
{
    const QString router_file = router::Settings().filePath();
    const QString relay_file = relay::Settings().filePath();
    const QString host_file = host::SystemSettings::defaultFilePath();
    const QString database_file = router::DatabaseSqlite::filePath();

    // Keys and a database as a first start leaves them.
    startService()->stop();
    service_.reset();
    finishPendingWork();
    const QByteArray router_key = router::Settings().privateKey();
    ASSERT_EQ(router_key.size(), 32);
    QFile database(database_file);
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    const QByteArray sound_database = database.readAll();
    database.close();

    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto damage = [](const QString& path, const QByteArray& content) {
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };

    struct Case
    {
        const char* name;
        QString file;
        QByteArray content;  // Written over the file; empty: a folder in its place.
        const char* failure;
        const char* role_still_listening;
    } const cases[] = {
        { "router settings with a trailing comma", router_file,
          "{\"port\": 1, \"private_key\": \"" + router_key.toBase64() + "\",}",
          "The router did not start: its settings file ", "relay" },
        { "router settings as an array", router_file, "[]", "The router did not start: its settings file ", "relay" },
        { "router database garbled", database_file, QByteArray(4096, '\x5a'), "The router did not start: the database ",
          "relay" },
        { "router database cut in half", database_file, sound_database.left(sound_database.size() / 2),
          "The router did not start: the database ", "relay" },
        { "router database a folder", database_file, QByteArray(), "The router did not start: the database ", "relay" },
        { "relay settings garbled", relay_file, "{\"router_port\": ", "The relay did not start: its file ", "router" },
        { "host settings garbled", host_file, "{\"host\": {\"tcp_port\": 9,}",
          "The host and its UI control channel did not start: their file ", "router" },
        { "host settings empty", host_file, "\n\n", "The host and its UI control channel did not start: their file ",
          "router" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QByteArray sound = bytesOf(c.file);
        if (c.content.isEmpty())
        {
            ASSERT_TRUE(QFile::remove(c.file));
            ASSERT_TRUE(QDir().mkdir(c.file));
        }
        else
        {
            damage(c.file, c.content);
        }
        ASSERT_TRUE(ServiceReadyReport::remove());

        base::testing::LogLines log;
        KeltoService* service = startService();
        std::optional<ServiceReadyReport> report;
        ASSERT_TRUE(waitUntil([&]() { return (report = ServiceReadyReport::read()).has_value(); },
                              std::chrono::seconds(20)));
        ASSERT_EQ(report->failures.size(), 1) << report->failures.join('\n').toStdString();
        EXPECT_TRUE(report->failures[0].startsWith(QLatin1String(c.failure) + c.file))
            << report->failures[0].toStdString();
        EXPECT_TRUE(log.contains(c.file));

        // Left as it was.
        if (c.content.isEmpty())
            EXPECT_TRUE(QFileInfo(c.file).isDir());
        else
            EXPECT_EQ(bytesOf(c.file), c.content);
        EXPECT_EQ(router::Settings().privateKey().isEmpty() ? router_key : router::Settings().privateKey(), router_key);
        if (QLatin1String(c.role_still_listening) == QLatin1String("relay"))
            EXPECT_NE(service->routerServerState(), ROUTER_SERVER_RUNNING);
        else
            EXPECT_EQ(service->routerServerState(), ROUTER_SERVER_RUNNING);
        EXPECT_NE(service->hostStatus(), HOST_STATUS_RUNNING);

        service->stop();
        service_.reset();
        finishPendingWork();

        // Repaired, the role runs again.
        if (c.content.isEmpty())
            ASSERT_TRUE(QDir().rmdir(c.file));
        damage(c.file, sound);
    }
}

// Whatever the file holds, the router key of a damaged file is never replaced.
TEST_F(KeltoServiceTest, DamagedRouterSettingsKeepTheirKeyAcrossStarts)
{
    const QByteArray damaged = "{\"port\": 8060, \"private_key\": \"" + QByteArray(32, 'p').toBase64() + "\"";
    {
        QFile file(router::Settings().filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
    }
    for (int start = 0; start < 2; ++start)
    {
        startService()->stop();
        service_.reset();
        finishPendingWork();
    }
    QFile file(router::Settings().filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), damaged);
    // Nothing was kept aside or written beside it either.
    EXPECT_EQ(QDir(base::sys::machineDataPath()).entryList({ QStringLiteral("router.json*") }, QDir::Files | QDir::Hidden),
              QStringList{ QStringLiteral("router.json") });
}

TEST(ServiceReadyReportTest, ReadsOnlyWhatItWrites)
{
    ServiceReadyReport report;
    report.pid = 4711;
    report.failures = QStringList{ QStringLiteral("The router cannot listen on port 8060") };
    const std::optional<ServiceReadyReport> back = ServiceReadyReport::fromJson(report.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, 4711);
    EXPECT_EQ(back->failures, report.failures);

    for (const char* bad : { "", "[]", "{\"pid\":1}", "{\"failures\":[]}", "{\"pid\":\"1\",\"failures\":[]}",
                             "{\"pid\":-1,\"failures\":[]}", "{\"pid\":1,\"failures\":[3]}",
                             "{\"pid\":1,\"failures\":\"x\"}" })
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ServiceReadyReport::fromJson(QByteArray(bad)));
    }
}

TEST_F(KeltoServiceTest, ForeignExecutableIsClosedUnanswered)
{
    KeltoService* service = startService();
    service->setTrustedExecutableForTesting(QStringLiteral("/usr/bin/true"));
    base::testing::LogLines log;

    UiClient client;
    client.startConnecting(service->uiControlListeningPort());
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(client.rawBytes().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Refused UI control connection")));
}

// The connecting process runs this executable but as an unprivileged user that is neither an
// administrator nor at the console.
TEST_F(KeltoServiceTest, UntrustedUserIsClosedUnanswered)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    KeltoService* service = startService();
    const uint16_t port = service->uiControlListeningPort();
    ASSERT_NE(port, 0);

    base::testing::LogLines log;
    const std::optional<QByteArray> output = runAsNobody([port](int out) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{ 10, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        char result = 'e';
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        {
            char byte;
            const ssize_t received = ::recv(fd, &byte, 1, 0);
            result = received == 0 ? 'c' : (received > 0 ? 'd' : 't');
        }
        [[maybe_unused]] const ssize_t written = ::write(out, &result, 1);
    });
    ASSERT_TRUE(output.has_value());
    const char result = output->isEmpty() ? 0 : output->at(0);
    // 'c': closed without a byte, because of the user (the process itself was recognised).
    EXPECT_EQ(result, 'c');
    EXPECT_TRUE(log.contains(QStringLiteral("is neither an administrator nor the console's user")));
}

// A remote peer with a host account that may only forward ports asks the host to connect to
// the service's own ports, by every name this machine has: it gets no byte of the control
// channel, no router or relay session and no second host session, and the session ends. An
// ordinary local service is still reached.
TEST_F(KeltoServiceTest, ForwardingToTheServicesOwnPortsGetsNothing)
{
    // Client sessions are served for the console's user.
    ASSERT_NE(base::sys::EmulatedSessions().add(base::sys::userNameOf(base::sys::effectiveUserId()),
                                                QStringLiteral(":0"), false),
              base::sys::kInvalidSessionId);
    const QString kForwarder = QStringLiteral("forwarder");
    const QString kPassword = QStringLiteral("Forward4711");
    {
        host::SystemSettings settings;
        settings.setTcpPort(host_port_);
        settings.setHostEnabled(true);
        settings.setRouterEnabled(false);
        base::UserList users;
        base::User user = base::User::create(kForwarder, kPassword);
        user.sessions = proto::peer::SESSION_TYPE_PORT_FORWARDING;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        settings.setUserList(users);
        ASSERT_TRUE(settings.save());
    }
    KeltoService* service = startService();
    ASSERT_EQ(service->hostStatus(), HOST_STATUS_RUNNING);
    const uint16_t control_port = service->uiControlListeningPort();
    ASSERT_NE(control_port, 0);
    ASSERT_EQ(service->routerServerState(), ROUTER_SERVER_RUNNING);
    ASSERT_TRUE(waitUntil([&]() {
        QTcpServer probe;
        return !probe.listen(QHostAddress::LocalHost, relay_port_);
    }, kWait));

    struct Case
    {
        std::string name;
        std::string host;
        uint16_t port;
    };
    std::vector<Case> cases = {
        { "control channel", "127.0.0.1", control_port },
        { "control channel, no host given", "", control_port },
        { "control channel by name", "localhost", control_port },
        { "control channel by the wildcard", "0.0.0.0", control_port },
        { "control channel, IPv4-mapped", "::ffff:127.0.0.1", control_port },
        { "control channel, another loopback address", "127.0.0.2", control_port },
        { "router", "127.0.0.1", router_port_ },
        { "relay", "127.0.0.1", relay_port_ },
        { "host", "127.0.0.1", host_port_ },
        { "host over IPv6", "::1", host_port_ },
    };
    // The machine's own network addresses reach the host, which listens on all of them.
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
    {
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
        {
            cases.push_back({ "host at this machine's address " + address.toString().toStdString(),
                              address.toString().toStdString(), host_port_ });
            break;
        }
    }

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        base::testing::LogLines log;
        host::testing::TestClient client(host_port_, kForwarder, kPassword, proto::peer::SESSION_TYPE_PORT_FORWARDING);
        ASSERT_TRUE(client.waitForAuthentication());
        client.send(host::testing::portForwardingRequest(c.host, c.port));
        // Whatever the host makes of it: an end, or a connection that then carries the target's
        // bytes.
        waitUntil([&]() { return forwarded(client).success || client.waitForError(std::chrono::milliseconds(0)); },
                  kWait);
        if (forwarded(client).success)
        {
            client.send(host::testing::portForwardingStart());
            waitUntil([&]() { return !forwarded(client).data.isEmpty() || client.waitForError(std::chrono::milliseconds(0)); },
                      kWait);
        }
        EXPECT_FALSE(forwarded(client).success);
        EXPECT_TRUE(forwarded(client).data.isEmpty()) << forwarded(client).data.toHex().toStdString();
        EXPECT_TRUE(client.waitForError());
        EXPECT_TRUE(log.contains(QStringLiteral("it is one of this service's own ports")));
    }

    // Nothing reached the channel, the router or the relay.
    EXPECT_EQ(service->uiControlClientCount(), 0);
    EXPECT_EQ(service->routerServerState(), ROUTER_SERVER_RUNNING);

    // An ordinary service on this machine is forwarded to as before.
    QTcpServer echo;
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&echo, &QTcpServer::newConnection, [&echo]() {
        QTcpSocket* socket = echo.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [socket]() { socket->write(socket->readAll()); });
    });
    host::testing::TestClient client(host_port_, kForwarder, kPassword, proto::peer::SESSION_TYPE_PORT_FORWARDING);
    ASSERT_TRUE(client.waitForAuthentication());
    client.send(host::testing::portForwardingRequest("127.0.0.1", echo.serverPort()));
    ASSERT_TRUE(waitUntil([&]() { return forwarded(client).success; }, kWait));
    client.send(host::testing::portForwardingStart());
    client.send(host::testing::portForwardingData("ping"));
    EXPECT_TRUE(waitUntil([&]() { return forwarded(client).data == "ping"; }, kWait));
}

// The console's user runs this program but is no administrator: on the control channel he sees
// the status and the credentials, and a machine-wide command is refused with an answer only to
// him, carried out never.
TEST_F(KeltoServiceTest, ConsoleUserWhoIsNoAdministratorCannotChangeTheService)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    const QString nobody = base::sys::userNameOf(65534);
    ASSERT_FALSE(nobody.isEmpty());
    ASSERT_FALSE(base::sys::isAdministrator(65534));
    ASSERT_NE(base::sys::EmulatedSessions().add(nobody, QStringLiteral(":0"), false), base::sys::kInvalidSessionId);

    writeHostSettings(host_port_, true);
    KeltoService* service = startService();
    ASSERT_EQ(service->hostStatus(), HOST_STATUS_RUNNING);
    ASSERT_EQ(service->routerServerState(), ROUTER_SERVER_RUNNING);
    const uint16_t port = service->uiControlListeningPort();
    ASSERT_NE(port, 0);
    const QString password = service->hostServerForTesting()->oneTimePassword();

    // An administrator's window watches.
    UiClient administrator;
    ASSERT_TRUE(administrator.connectTo(port));
    ASSERT_TRUE(administrator.waitForResponses(1));
    administrator.clear();

    QByteArray commands;
    for (qint32 type : { UiControlCommand::STOP_ROUTER, UiControlCommand::GENERATE_PASSWORD,
                         UiControlCommand::STOP_HOST, UiControlCommand::GET_CREDENTIALS })
    {
        UiControlCommand command;
        command.type = type;
        commands += frameCommand(command.serialize());
    }
    base::testing::LogLines log;
    // The greeting, three answers and the credentials.
    std::optional<QByteArray> raw = controlChannelAsNobody(port, commands, 5);
    ASSERT_TRUE(raw.has_value());

    QList<UiControlResponse> responses;
    QByteArray payload;
    while (takeResponseFrame(&*raw, &payload) == FrameResult::FRAME)
        responses.append(UiControlResponse::deserialize(payload));
    QStringList errors;
    QList<qint32> types;
    for (const UiControlResponse& response : responses)
    {
        types.append(response.type);
        if (response.type == UiControlResponse::SERVICE_ERROR)
            errors.append(response.error_message);
    }
    EXPECT_EQ(types.value(0), UiControlResponse::HOST_STATUS);
    EXPECT_TRUE(types.contains(UiControlResponse::CREDENTIALS));
    EXPECT_EQ(errors, QStringList({ QStringLiteral("Only an administrator may stop the router."),
                                    QStringLiteral("Only an administrator may make a new one-time password."),
                                    QStringLiteral("Only an administrator may stop the host.") }));

    // Nothing changed, and the refusals went to the asking window alone.
    EXPECT_EQ(service->routerServerState(), ROUTER_SERVER_RUNNING);
    ASSERT_EQ(service->hostStatus(), HOST_STATUS_RUNNING);
    EXPECT_EQ(service->hostServerForTesting()->oneTimePassword(), password);
    ASSERT_TRUE(waitUntil([&]() { return administrator.types().contains(UiControlResponse::CREDENTIALS); }, kWait));
    EXPECT_FALSE(administrator.types().contains(UiControlResponse::SERVICE_ERROR));
    EXPECT_FALSE(administrator.types().contains(UiControlResponse::ROUTER_STOPPED));
    EXPECT_TRUE(log.contains(QStringLiteral("Only an administrator may stop the router.")));
}

// A confirmation asked in the console's session is answered only by a window of that session
// or an administrator's: the console's user answering from a window of another session is
// refused, with an answer to that window alone, and the client still waits.
TEST_F(KeltoServiceTest, ConfirmationIsAnsweredOnlyFromTheSessionItWasAskedIn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    const QString nobody = base::sys::userNameOf(65534);
    ASSERT_FALSE(nobody.isEmpty());
    ASSERT_NE(base::sys::EmulatedSessions().add(nobody, QStringLiteral(":0"), false), base::sys::kInvalidSessionId);

    writeHostSettings(host_port_, true);
    {
        host::SystemSettings settings;
        base::UserList users;
        base::User user = base::User::create(QStringLiteral("alice"), QStringLiteral("Secret123"));
        user.sessions = proto::peer::SESSION_TYPE_TEXT_CHAT;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        settings.setUserList(users);
        settings.setConnectConfirmationEnabled(true);
        ASSERT_TRUE(settings.save());
    }
    KeltoService* service = startService();
    ASSERT_EQ(service->hostStatus(), HOST_STATUS_RUNNING);
    const uint16_t port = service->uiControlListeningPort();
    ASSERT_NE(port, 0);

    UiClient administrator;
    ASSERT_TRUE(administrator.connectTo(port));
    ASSERT_TRUE(administrator.waitForResponses(1));

    base::testing::LogLines log;
    host::testing::TestClient client(host_port_, "alice", "Secret123", proto::peer::SESSION_TYPE_TEXT_CHAT);
    ASSERT_TRUE(client.waitForAuthentication());
    ASSERT_TRUE(waitUntil([&]() {
        return administrator.types().contains(UiControlResponse::CONNECT_CONFIRMATION_REQUEST);
    }, kWait));
    uint32_t id = 0;
    for (const UiControlResponse& response : administrator.responses())
    {
        if (response.type == UiControlResponse::CONNECT_CONFIRMATION_REQUEST)
            id = response.confirmation_request.id();
    }

    // The test process, and so the child, carries no session tag and no display of nobody's.
    UiControlCommand answer;
    answer.type = UiControlCommand::CONNECT_CONFIRMATION_RESPONSE;
    answer.confirmation.set_id(id);
    answer.confirmation.set_accept_connection(true);
    std::optional<QByteArray> raw = controlChannelAsNobody(port, frameCommand(answer.serialize()), 2);
    ASSERT_TRUE(raw.has_value());
    QStringList errors;
    QByteArray payload;
    while (takeResponseFrame(&*raw, &payload) == FrameResult::FRAME)
    {
        const UiControlResponse response = UiControlResponse::deserialize(payload);
        if (response.type == UiControlResponse::SERVICE_ERROR)
            errors.append(response.error_message);
    }
    EXPECT_EQ(errors, QStringList({ QStringLiteral(
                          "Only a window of the session the connection was asked in may answer it.") }));
    EXPECT_TRUE(log.contains(QStringLiteral("Refused the answer to connection confirmation")));
    EXPECT_FALSE(log.contains(QStringLiteral("is accepted")));
    EXPECT_NE(service->hostServerForTesting()->confirmationSessionId(id), base::sys::kInvalidSessionId)
        << "the client no longer waits";

    // The administrator's answer is the one that lets the client in.
    administrator.sendRaw(frameCommand(answer.serialize()));
    EXPECT_TRUE(waitUntil([&]() { return log.contains(QStringLiteral("Client session %1 is accepted").arg(id)); },
                          kWait));
    EXPECT_FALSE(log.contains(QStringLiteral("No pending client found with id")));
    EXPECT_FALSE(administrator.types().contains(UiControlResponse::SERVICE_ERROR));
}

// Another local user floods the control port with connections (as fast as it can open them,
// 64 held at a time) while the console user's window connects: the window still gets its
// greeting each time, within 5 s.
TEST_F(KeltoServiceTest, ConsoleUsersWindowGetsInWhileAnotherUserFloodsThePort)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run processes as other users";
    constexpr uid_t kFlooder = 1;  // daemon: neither an administrator nor at the console.
    ASSERT_FALSE(base::sys::isAdministrator(kFlooder));
    const QString nobody = base::sys::userNameOf(65534);
    ASSERT_FALSE(nobody.isEmpty());
    ASSERT_NE(base::sys::EmulatedSessions().add(nobody, QStringLiteral(":0"), false), base::sys::kInvalidSessionId);

    KeltoService* service = startService();
    const uint16_t port = service->uiControlListeningPort();
    ASSERT_NE(port, 0);

    const pid_t flooder = ::fork();
    ASSERT_GE(flooder, 0);
    if (flooder == 0)
    {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kFlooder, kFlooder, kFlooder) != 0 ||
            ::setresuid(kFlooder, kFlooder, kFlooder) != 0)
        {
            ::_exit(2);
        }
        constexpr int kHeld = 64;
        int held[kHeld];
        for (int& fd : held)
            fd = -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bounded: the test kills it long before.
        for (int i = 0; i < 10'000'000; ++i)
        {
            int& slot = held[i % kHeld];
            if (slot >= 0)
                ::close(slot);
            slot = ::socket(AF_INET, SOCK_STREAM, 0);
            if (slot >= 0)
                ::connect(slot, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        }
        ::_exit(0);
    }

    // Let the flood reach its full strength before the window comes.
    waitUntil([] { return false; }, std::chrono::seconds(1));
    std::chrono::milliseconds slowest(0);
    constexpr int kAttempts = 10;
    int greeted = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        const auto start = std::chrono::steady_clock::now();
        std::optional<QByteArray> raw = controlChannelAsNobody(port, QByteArray(), 1);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        slowest = std::max(slowest, took);
        QByteArray payload;
        if (raw && takeResponseFrame(&*raw, &payload) == FrameResult::FRAME &&
            UiControlResponse::deserialize(payload).type == UiControlResponse::HOST_STATUS &&
            took < std::chrono::seconds(5))
        {
            ++greeted;
        }
    }
    ::kill(flooder, SIGKILL);
    int status = 0;
    ::waitpid(flooder, &status, 0);
    EXPECT_FALSE(WIFEXITED(status)) << "the flooder could not take its user";
    RecordProperty("window_slowest_ms", static_cast<int>(slowest.count()));
    EXPECT_EQ(greeted, kAttempts) << "slowest " << slowest.count() << " ms";
}

TEST(KeltoServiceNamesTest, PowerEventNames)
{
    struct Case { uint32_t event; const char* name; } const cases[] = {
        { 4, "PBT_APMSUSPEND" }, { 7, "PBT_APMRESUMESUSPEND" }, { 10, "PBT_APMPOWERSTATUSCHANGE" },
        { 18, "PBT_APMRESUMEAUTOMATIC" }, { 32787, "PBT_POWERSETTINGCHANGE" }, { 5, "UNKNOWN" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.event);
        EXPECT_STREQ(KeltoService::powerEventName(c.event), c.name);
    }
}

} // namespace
} // namespace all_in_one
