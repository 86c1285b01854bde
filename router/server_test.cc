#include "router/server.h"

#include "base/crypto/scoped_log_capture.h"
#include "base/peer/login_throttle.h"
#include "base/peer/user.h"
#include "base/testing/file_log.h"
#include "proto/relay.pb.h"
#include "proto/router_admin.pb.h"
#include "proto/router_peer.pb.h"
#include "proto/router_relay.pb.h"
#include "router/database_sqlite.h"
#include "router/session_client.h"
#include "router/session_host.h"
#include "router/session_manager.h"
#include "router/session_relay.h"
#include "router/testing/router_test_peer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace router {
namespace {

using testing::RouterFixture;
using testing::TestPeer;
using testing::waitUntil;

class RouterServerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(fixture_.isValid()); }

    // Asks for a host ID and returns the answer.
    proto::router::HostIdResponse requestHostId(TestPeer* host,
                                                proto::router::HostIdRequest::Type type,
                                                const std::string& key = std::string())
    {
        proto::router::PeerToRouter request;
        request.mutable_host_id_request()->set_type(type);
        request.mutable_host_id_request()->set_key(key);
        host->send(request);

        proto::router::RouterToPeer answer;
        EXPECT_TRUE(host->receive(&answer));
        EXPECT_TRUE(answer.has_host_id_response());
        return answer.host_id_response();
    }

    void sendKeyPool(TestPeer* relay, std::initializer_list<uint32_t> key_ids)
    {
        sendKeyPool(relay, std::vector<uint32_t>(key_ids));
    }

    void sendKeyPool(TestPeer* relay, const std::vector<uint32_t>& key_ids)
    {
        proto::router::RelayToRouter message;
        proto::router::RelayKeyPool* pool = message.mutable_key_pool();
        pool->set_peer_host("relay.example");
        pool->set_peer_port(8070);
        for (uint32_t key_id : key_ids)
        {
            proto::router::RelayKey* key = pool->add_key();
            key->set_key_id(key_id);
            key->set_type(proto::router::RelayKey::TYPE_X25519);
            key->set_encryption(proto::router::RelayKey::ENCRYPTION_CHACHA20_POLY1305);
            key->set_public_key(std::string(32, 'p'));
            key->set_iv(std::string(12, 'i'));
        }
        relay->send(message);
    }

    proto::router::SessionList sessionList(TestPeer* admin)
    {
        proto::router::AdminToRouter request;
        request.mutable_session_list_request();
        admin->send(request);
        proto::router::RouterToAdmin answer;
        EXPECT_TRUE(admin->receive(&answer));
        return answer.session_list();
    }

    // True when the router answers |peer|'s first request; false when it closes the channel.
    bool admitted(TestPeer* peer, const google::protobuf::MessageLite& request)
    {
        if (!peer->waitAuthenticated())
            return false;
        peer->send(request);
        return peer->waitAnswerOrClose();
    }

    RouterFixture fixture_;
};

TEST_F(RouterServerTest, StartFailures)
{
    struct Case
    {
        const char* what;
        QJsonObject extra;
        bool with_private_key;
        const char* log_line;
    } const cases[] = {
        { "missing private key", {}, false, nullptr },
        { "port 0", { { "port", 0 } }, true, "Invalid port specified in configuration file" },
        { "port 65536", { { "port", 65536 } }, true,
          "Invalid port specified in configuration file" },
        { "host name as interface", { { "listen_interface", "localhost" } }, true,
          "Invalid listen interface address" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fixture_.writeSettings(c.extra, c.with_private_key);
        base::ScopedLogCapture log;
        EXPECT_EQ(fixture_.startRouter(), nullptr);
        if (c.log_line)
        {
            EXPECT_TRUE(log.contains(c.log_line));
        }
    }

    // A router that cannot listen has not started.
    fixture_.writeSettings();
    asio::io_context io_context;
    asio::ip::tcp::acceptor taken(
        io_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    fixture_.writeSettings({ { "port", taken.local_endpoint().port() } });
    EXPECT_EQ(fixture_.startRouter(), nullptr);

    fixture_.writeSettings();
    Server* server = fixture_.startRouter();
    ASSERT_NE(server, nullptr);
    base::ScopedLogCapture log;
    EXPECT_FALSE(server->start());
    EXPECT_TRUE(log.contains("Server already started"));
}

TEST_F(RouterServerTest, WhiteListsAdmitByPeerKind)
{
    struct Case
    {
        const char* what;
        QJsonObject extra;
        bool client_admitted;
    } const cases[] = {
        { "no list", {}, true },
        { "listed", { { "client_white_list", "10.0.0.5;127.0.0.1" } }, true },
        { "not listed", { { "client_white_list", "10.0.0.5" } }, false },
        { "only invalid entries", { { "client_white_list", "router-1;10.0.0.0/8" } }, false },
        { "not a text", { { "client_white_list", QJsonArray{ "127.0.0.1" } } }, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fixture_.writeSettings(c.extra);
        ASSERT_NE(fixture_.startRouter(), nullptr);

        base::ScopedLogCapture log;
        proto::router::PeerToRouter status;
        status.mutable_check_host_status()->set_host_id(123456789);
        std::unique_ptr<TestPeer> client = fixture_.connectClient();
        EXPECT_EQ(admitted(client.get(), status), c.client_admitted);
        EXPECT_EQ(log.contains("Connection rejected for"), !c.client_admitted);

        // Other kinds follow their own (empty) lists.
        proto::router::PeerToRouter new_id;
        new_id.mutable_host_id_request()->set_type(proto::router::HostIdRequest::NEW_ID);
        std::unique_ptr<TestPeer> host = fixture_.connectHost();
        EXPECT_TRUE(admitted(host.get(), new_id));
        fixture_.stopRouter();
    }
}

// What the router says at its start of each kind's white list, and at each new session of its
// kind, read from the keys an administrator writes into router.json.
TEST_F(RouterServerTest, StartLogsEachWhiteListAndEachSessionByKind)
{
    const int32_t level = base::minLogLevel();
    const auto whiteListLines = [](const QStringList& lines) {
        QStringList result;
        for (const QString& line : lines)
        {
            if (line.contains(QStringLiteral("white list")) ||
                line.startsWith(QStringLiteral("Allowed relays")))
                result.append(line);
        }
        return result;
    };
    struct Case
    {
        const char* what;
        QJsonObject extra;
        QStringList lines;
    } const cases[] = {
        { "no lists",
          {},
          { "Empty client white list. Connections from all clients will be allowed",
            "Empty host white list. Connections from all hosts will be allowed",
            "Empty admin white list. Connections from all admins will be allowed",
            "Allowed relays: QStringList( \"127.0.0.1\" , \"::1\" )" } },
        { "every list",
          { { "client_white_list", "10.0.0.1" },
            { "host_white_list", "10.0.0.2;10.0.0.3" },
            { "admin_white_list", "10.0.0.4" },
            { "relay_white_list", "10.0.0.5" } },
          { "Client white list is not empty. Allowed clients: QStringList( \"10.0.0.1\" )",
            "Host white list is not empty. Allowed hosts: QStringList( \"10.0.0.2\" , \"10.0.0.3\" )",
            "Admin white list is not empty. Allowed admins: QStringList( \"10.0.0.4\" )",
            "Allowed relays: QStringList( \"10.0.0.5\" )" } },
    };
    {
        base::testing::ScopedFileLog file_log;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            fixture_.writeSettings(c.extra);
            base::ScopedLogCapture log;
            ASSERT_NE(fixture_.startRouter(), nullptr);
            EXPECT_EQ(whiteListLines(log.lines()), c.lines);
            fixture_.stopRouter();
        }

        fixture_.writeSettings();
        Server* server = fixture_.startRouter();
        ASSERT_NE(server, nullptr);
        base::ScopedLogCapture log;
        std::unique_ptr<TestPeer> admin = fixture_.connectAdmin();
        std::unique_ptr<TestPeer> client = fixture_.connectClient();
        std::unique_ptr<TestPeer> host = fixture_.connectHost();
        std::unique_ptr<TestPeer> relay = fixture_.connectRelay();
        for (TestPeer* peer : { admin.get(), client.get(), host.get(), relay.get() })
            ASSERT_TRUE(peer->waitAuthenticated());
        EXPECT_TRUE(waitUntil([&] { return server->sessionManager()->sessions().size() == 4; }));
        for (const char* line : { "New session: SESSION_TYPE_ADMIN ( \"127.0.0.1\" )",
                                  "New session: SESSION_TYPE_CLIENT ( \"127.0.0.1\" )",
                                  "New session: SESSION_TYPE_HOST ( \"127.0.0.1\" )",
                                  "New session: SESSION_TYPE_RELAY ( \"127.0.0.1\" )" })
        {
            EXPECT_TRUE(log.lines().contains(QString::fromLatin1(line))) << line;
        }
        fixture_.stopRouter();
    }

    // Later tests log as they did before.
    base::LogConfig config;
    config.destinations = base::LogConfig::DESTINATION_STDERR;
    config.min_log_level = level;
    base::startLogging(config);
    base::stopLogging();
}

// A relay learns where every connection goes; a stranger that logs in as one must not become it.
TEST_F(RouterServerTest, RelaysComeOnlyFromTheirWhiteList)
{
    struct Case
    {
        const char* what;
        QJsonObject extra;
        const char* source;
        bool admitted;
    } const cases[] = {
        { "no list, this machine's relay", {}, "127.0.0.1", true },
        { "no list, another address", {}, "127.0.0.2", false },
        { "blank list, another address", { { "relay_white_list", "" } }, "127.0.0.2", false },
        { "listed", { { "relay_white_list", "127.0.0.2" } }, "127.0.0.2", true },
        { "not listed", { { "relay_white_list", "127.0.0.2" } }, "127.0.0.1", false },
        { "only invalid entries", { { "relay_white_list", "relay-1" } }, "127.0.0.1", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fixture_.writeSettings(c.extra);
        Server* server = fixture_.startRouter();
        ASSERT_NE(server, nullptr);

        std::unique_ptr<TestPeer> relay = fixture_.connectRelayFrom(c.source);
        ASSERT_NE(relay, nullptr);
        if (c.admitted)
        {
            ASSERT_TRUE(relay->waitAuthenticated());
            sendKeyPool(relay.get(), { 1 });
            EXPECT_TRUE(waitUntil([&] { return server->sessionManager()->sessions().size() == 1; }));
            EXPECT_FALSE(relay->isClosed());
        }
        else
        {
            // The router closes it as soon as the key exchange is over, unheard.
            EXPECT_TRUE(relay->waitClosed());
            EXPECT_TRUE(server->sessionManager()->sessions().isEmpty());
        }
        fixture_.stopRouter();
    }

    EXPECT_EQ(Server::relayWhiteList(std::nullopt), QStringList({ "127.0.0.1", "::1" }));
    EXPECT_EQ(Server::relayWhiteList(QStringList{ "10.0.0.5" }), QStringList({ "10.0.0.5" }));
    EXPECT_FALSE(Server::isAddressAllowed(Server::relayWhiteList(std::nullopt), "10.0.0.5"));
    EXPECT_TRUE(Server::isAddressAllowed(Server::relayWhiteList(std::nullopt), "::ffff:127.0.0.1"));
}

// Another user's program on this machine logs in as a relay from 127.0.0.1, which the default
// white list names: it must not become the relay. The program (uid 65534) connects to the router
// itself and passes the bytes of a relay login that the test makes through it.
TEST_F(RouterServerTest, RelayOfAnotherLocalUserIsNotAdmitted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    fixture_.writeSettings();
    Server* server = fixture_.startRouter();
    ASSERT_NE(server, nullptr);
    const uint16_t router_port = fixture_.port();
    base::ScopedLogCapture log;

    // Where the test's login enters the program.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t entry_port = ntohs(address.sin_port);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Only async-signal-safe calls from here on; every wait is bounded.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
        {
            ::_exit(2);
        }
        timeval timeout{ 10, 0 };
        ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        const int inner = ::accept(listener, nullptr, nullptr);
        const int outer = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in router{};
        router.sin_family = AF_INET;
        router.sin_port = htons(router_port);
        router.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (inner < 0 || ::connect(outer, reinterpret_cast<sockaddr*>(&router), sizeof(router)) != 0)
            ::_exit(3);
        char buffer[16384];
        for (int round = 0; round < 300; ++round)
        {
            pollfd fds[2] = { { inner, POLLIN, 0 }, { outer, POLLIN, 0 } };
            if (::poll(fds, 2, 100) <= 0)
                continue;
            bool ended = false;
            for (int i = 0; i < 2 && !ended; ++i)
            {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t size = ::read(fds[i].fd, buffer, sizeof(buffer));
                if (size <= 0)
                {
                    ended = true;
                    break;
                }
                const int to = i == 0 ? outer : inner;
                for (ssize_t done = 0; done < size;)
                {
                    const ssize_t written = ::write(to, buffer + done, static_cast<size_t>(size - done));
                    if (written <= 0)
                    {
                        ended = true;
                        break;
                    }
                    done += written;
                }
            }
            if (ended)
                break;
        }
        ::_exit(0);
    }

    std::unique_ptr<TestPeer> relay = TestPeer::anonymousFrom("127.0.0.1", entry_port, fixture_.publicKey(),
                                                              proto::router::SESSION_TYPE_RELAY);
    ::close(listener);
    ASSERT_NE(relay, nullptr);

    // The router closes it once the key exchange is over; it never stocks the key pool.
    EXPECT_TRUE(relay->waitClosed(std::chrono::seconds(20)));
    EXPECT_TRUE(server->sessionManager()->sessions().isEmpty());
    EXPECT_TRUE(log.contains("a relay on this machine must be the service's own"));

    int status = 0;
    const bool ended = waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                 std::chrono::seconds(40));
    if (!ended)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(RouterServerTest, WhiteListComparesMappedIpv4PeersAsIpv4)
{
    struct Case
    {
        std::optional<QStringList> list;
        const char* peer;
        bool allowed;
    } const cases[] = {
        { std::nullopt, "10.0.0.6", true },
        { QStringList(), "10.0.0.5", false },
        { QStringList{ "10.0.0.5" }, "10.0.0.5", true },
        { QStringList{ "10.0.0.5" }, "10.0.0.6", false },
        { QStringList{ "10.0.0.5" }, "::ffff:10.0.0.5", true },
        { QStringList{ "10.0.0.5" }, "::ffff:10.0.0.6", false },
        { QStringList{ "fe80::1" }, "fe80::1", true },
        { QStringList{ "::1" }, "127.0.0.1", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.peer);
        EXPECT_EQ(Server::isAddressAllowed(c.list, c.peer), c.allowed);
    }
}

TEST_F(RouterServerTest, HostGetsAnIdKeepsItAndANewerSessionWins)
{
    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);

    std::unique_ptr<TestPeer> host = fixture_.connectHost();
    ASSERT_TRUE(host->waitAuthenticated());
    const proto::router::HostIdResponse first =
        requestHostId(host.get(), proto::router::HostIdRequest::NEW_ID);
    EXPECT_EQ(first.error_code(), proto::router::HostIdResponse::SUCCESS);
    EXPECT_EQ(QString::number(first.host_id()).size(), 9);
    EXPECT_EQ(first.key().size(), 512u);

    // A key the router never issued.
    EXPECT_EQ(requestHostId(host.get(), proto::router::HostIdRequest::EXISTING_ID,
                            std::string(512, 'x')).error_code(),
              proto::router::HostIdResponse::NO_HOST_FOUND);

    // The same host comes back on a new connection while the old one is still open.
    std::unique_ptr<TestPeer> again = fixture_.connectHost();
    ASSERT_TRUE(again->waitAuthenticated());
    const proto::router::HostIdResponse second =
        requestHostId(again.get(), proto::router::HostIdRequest::EXISTING_ID, first.key());
    EXPECT_EQ(second.error_code(), proto::router::HostIdResponse::SUCCESS);
    EXPECT_EQ(second.host_id(), first.host_id());
    EXPECT_TRUE(second.key().empty());
    EXPECT_TRUE(host->waitClosed());
    EXPECT_FALSE(again->isClosed());

    // The ID survives a restart of the router.
    fixture_.stopRouter();
    EXPECT_TRUE(again->waitClosed());
    ASSERT_NE(fixture_.startRouter(), nullptr);
    std::unique_ptr<TestPeer> after_restart = fixture_.connectHost();
    ASSERT_TRUE(after_restart->waitAuthenticated());
    EXPECT_EQ(requestHostId(after_restart.get(), proto::router::HostIdRequest::EXISTING_ID,
                            first.key()).host_id(),
              first.host_id());

    // Offers for the ID reach the newest session; a reset takes the ID off it.
    std::unique_ptr<TestPeer> client = fixture_.connectClient();
    ASSERT_TRUE(client->waitAuthenticated());
    auto status = [&] {
        proto::router::PeerToRouter request;
        request.mutable_check_host_status()->set_host_id(first.host_id());
        client->send(request);
        proto::router::RouterToPeer answer;
        EXPECT_TRUE(client->receive(&answer));
        return answer.host_status().status();
    };
    EXPECT_EQ(status(), proto::router::HostStatus::STATUS_ONLINE);

    proto::router::PeerToRouter reset;
    reset.mutable_reset_host_id()->set_host_id(first.host_id());
    after_restart->send(reset);
    EXPECT_TRUE(waitUntil([&] { return status() == proto::router::HostStatus::STATUS_OFFLINE; }));
    EXPECT_FALSE(after_restart->isClosed());

    // Announced again, then the host goes away: its ID goes with its session.
    EXPECT_EQ(requestHostId(after_restart.get(), proto::router::HostIdRequest::EXISTING_ID,
                            first.key()).host_id(),
              first.host_id());
    EXPECT_EQ(status(), proto::router::HostStatus::STATUS_ONLINE);
    after_restart.reset();
    EXPECT_TRUE(waitUntil([&] { return status() == proto::router::HostStatus::STATUS_OFFLINE; }));
}

TEST_F(RouterServerTest, ConnectionRequestOffersTheSameRelayCredentialsToBothPeers)
{
    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);

    std::unique_ptr<TestPeer> host = fixture_.connectHost();
    ASSERT_TRUE(host->waitAuthenticated());
    const uint64_t host_id =
        requestHostId(host.get(), proto::router::HostIdRequest::NEW_ID).host_id();
    ASSERT_NE(host_id, 0u);

    std::unique_ptr<TestPeer> client = fixture_.connectClient();
    ASSERT_TRUE(client->waitAuthenticated());
    auto request = [&](uint64_t id) {
        proto::router::PeerToRouter message;
        message.mutable_connection_request()->set_host_id(id);
        // A status check in the same message is ignored.
        message.mutable_check_host_status()->set_host_id(id);
        client->send(message);
        proto::router::RouterToPeer answer;
        EXPECT_TRUE(client->receive(&answer));
        EXPECT_TRUE(answer.has_connection_offer());
        return answer.connection_offer();
    };

    // No host with that ID: only the client hears of it.
    proto::router::ConnectionOffer offer = request(host_id + 1);
    EXPECT_EQ(offer.error_code(), proto::router::ConnectionOffer::PEER_NOT_FOUND);
    EXPECT_EQ(offer.peer_role(), proto::router::ConnectionOffer::CLIENT);
    EXPECT_FALSE(offer.has_relay());

    // A host but no relay keys.
    offer = request(host_id);
    EXPECT_EQ(offer.error_code(), proto::router::ConnectionOffer::KEY_POOL_EMPTY);
    EXPECT_TRUE(host->receivesNothing());

    // A relay stocks two keys.
    std::unique_ptr<TestPeer> relay = fixture_.connectRelay();
    ASSERT_TRUE(relay->waitAuthenticated());
    sendKeyPool(relay.get(), { 11, 12 });

    // The keys travel on another connection: ask until they are in the pool (a failed request
    // takes no key).
    ASSERT_TRUE(waitUntil([&] {
        offer = request(host_id);
        return offer.error_code() == proto::router::ConnectionOffer::SUCCESS;
    }));

    proto::router::RouterToRelay used;
    ASSERT_TRUE(relay->receive(&used));
    EXPECT_EQ(used.key_used().key_id(), 12u);

    proto::router::RouterToPeer to_host;
    ASSERT_TRUE(host->receive(&to_host));
    const proto::router::ConnectionOffer& host_offer = to_host.connection_offer();
    EXPECT_EQ(host_offer.peer_role(), proto::router::ConnectionOffer::HOST);
    EXPECT_EQ(host_offer.host_data().host_id(), host_id);
    EXPECT_FALSE(offer.has_host_data());
    EXPECT_EQ(host_offer.relay().SerializeAsString(), offer.relay().SerializeAsString());
    EXPECT_EQ(offer.relay().host(), "relay.example");
    EXPECT_EQ(offer.relay().port(), 8070u);
    EXPECT_EQ(offer.relay().key().key_id(), 12u);
    EXPECT_EQ(offer.relay().key().iv(), std::string(12, 'i'));

    proto::relay::PeerToRelay::Secret secret;
    ASSERT_TRUE(secret.ParseFromString(offer.relay().secret()));
    EXPECT_EQ(secret.random_data().size(), 16u);
    EXPECT_EQ(secret.client_address(), "127.0.0.1");
    EXPECT_EQ(secret.client_user_name(), RouterFixture::kClientName);
    EXPECT_EQ(secret.host_address(), "127.0.0.1");
    EXPECT_EQ(secret.host_id(), host_id);

    // Each request takes its own key; once the relay is gone its keys are too.
    offer = request(host_id);
    EXPECT_EQ(offer.error_code(), proto::router::ConnectionOffer::SUCCESS);
    EXPECT_EQ(offer.relay().key().key_id(), 11u);
    ASSERT_TRUE(relay->receive(&used));
    EXPECT_EQ(used.key_used().key_id(), 11u);

    sendKeyPool(relay.get(), { 13 });
    relay.reset();
    EXPECT_TRUE(testing::waitUntil([&] {
        return request(host_id).error_code() == proto::router::ConnectionOffer::KEY_POOL_EMPTY;
    }));
}

TEST_F(RouterServerTest, AdministratorListsAndDisconnectsSessions)
{
    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);

    std::unique_ptr<TestPeer> host = fixture_.connectHost();
    ASSERT_TRUE(host->waitAuthenticated());
    const uint64_t first_id =
        requestHostId(host.get(), proto::router::HostIdRequest::NEW_ID).host_id();
    const uint64_t second_id =
        requestHostId(host.get(), proto::router::HostIdRequest::NEW_ID).host_id();

    std::unique_ptr<TestPeer> relay = fixture_.connectRelay();
    ASSERT_TRUE(relay->waitAuthenticated());
    sendKeyPool(relay.get(), { 1, 2, 3, 4, 5 });

    std::unique_ptr<TestPeer> admin = fixture_.connectAdmin();
    ASSERT_TRUE(admin->waitAuthenticated());

    // Wait until the relay's keys, sent on its own connection, are in the pool.
    proto::router::SessionList list;
    ASSERT_TRUE(waitUntil([&] {
        list = sessionList(admin.get());
        proto::router::RelaySessionData data;
        return list.session_size() == 3 && data.ParseFromString(list.session(1).session_data()) &&
               data.pool_size() == 5;
    }));
    EXPECT_EQ(list.session(0).session_type(), proto::router::SESSION_TYPE_HOST);
    EXPECT_EQ(list.session(1).session_type(), proto::router::SESSION_TYPE_RELAY);
    EXPECT_EQ(list.session(2).session_type(), proto::router::SESSION_TYPE_ADMIN);
    EXPECT_LT(list.session(0).session_id(), list.session(1).session_id());
    EXPECT_EQ(list.session(0).ip_address(), "127.0.0.1");
    EXPECT_GT(list.session(0).timepoint(), 0u);
    // Each peer's version as it sent it, the revision included (the peers here are this program).
    for (int i = 0; i < list.session_size(); ++i)
    {
        SCOPED_TRACE(i);
        const proto::peer::Version& version = list.session(i).version();
        EXPECT_EQ(QStringLiteral("%1.%2.%3.%4").arg(version.major()).arg(version.minor())
                      .arg(version.patch()).arg(version.revision()),
                  QStringLiteral("3.0.0.5543"));
    }

    proto::router::HostSessionData host_data;
    ASSERT_TRUE(host_data.ParseFromString(list.session(0).session_data()));
    ASSERT_EQ(host_data.host_id_size(), 2);
    EXPECT_EQ(host_data.host_id(0), first_id);
    EXPECT_EQ(host_data.host_id(1), second_id);

    proto::router::RelaySessionData relay_data;
    ASSERT_TRUE(relay_data.ParseFromString(list.session(1).session_data()));
    EXPECT_EQ(relay_data.pool_size(), 5u);
    EXPECT_FALSE(relay_data.has_relay_stat());
    EXPECT_TRUE(list.session(2).session_data().empty());

    // A disconnect request for a client session's id forwards nothing.
    proto::router::AdminToRouter peer_request;
    peer_request.mutable_peer_connection_request()->set_relay_session_id(
        list.session(0).session_id());
    peer_request.mutable_peer_connection_request()->set_peer_session_id(77);
    admin->send(peer_request);
    peer_request.mutable_peer_connection_request()->set_relay_session_id(
        list.session(1).session_id());
    admin->send(peer_request);
    proto::router::RouterToRelay to_relay;
    ASSERT_TRUE(relay->receive(&to_relay));
    EXPECT_EQ(to_relay.peer_connection_request().peer_session_id(), 77u);
    EXPECT_TRUE(relay->receivesNothing());

    auto disconnect = [&](int64_t session_id, int type) {
        proto::router::AdminToRouter request;
        request.mutable_session_request()->set_type(
            static_cast<proto::router::SessionRequestType>(type));
        request.mutable_session_request()->set_session_id(session_id);
        admin->send(request);
        proto::router::RouterToAdmin answer;
        EXPECT_TRUE(admin->receive(&answer));
        EXPECT_EQ(answer.session_result().type(), type);
        return answer.session_result().error_code();
    };
    EXPECT_EQ(disconnect(list.session(1).session_id() + 1000,
                         proto::router::SESSION_REQUEST_DISCONNECT),
              proto::router::SessionResult::INVALID_SESSION_ID);
    EXPECT_EQ(disconnect(list.session(1).session_id(), proto::router::SESSION_REQUEST_UNKNOWN),
              proto::router::SessionResult::INVALID_REQUEST);
    EXPECT_EQ(disconnect(list.session(1).session_id(), proto::router::SESSION_REQUEST_DISCONNECT),
              proto::router::SessionResult::SUCCESS);
    EXPECT_TRUE(relay->waitClosed());

    // The relay's keys went with it.
    std::unique_ptr<TestPeer> client = fixture_.connectClient();
    ASSERT_TRUE(client->waitAuthenticated());
    proto::router::PeerToRouter request;
    request.mutable_connection_request()->set_host_id(first_id);
    client->send(request);
    proto::router::RouterToPeer answer;
    ASSERT_TRUE(client->receive(&answer));
    EXPECT_EQ(answer.connection_offer().error_code(),
              proto::router::ConnectionOffer::KEY_POOL_EMPTY);

    list = sessionList(admin.get());
    ASSERT_EQ(list.session_size(), 3);
    EXPECT_EQ(list.session(1).session_type(), proto::router::SESSION_TYPE_ADMIN);
    EXPECT_EQ(list.session(2).session_type(), proto::router::SESSION_TYPE_CLIENT);
}

TEST_F(RouterServerTest, AdministratorManagesAccounts)
{
    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);
    std::unique_ptr<TestPeer> admin = fixture_.connectAdmin();
    ASSERT_TRUE(admin->waitAuthenticated());

    auto userRequest = [&](int type, const base::User& user,
                           bool expect_answer = true) -> std::optional<int> {
        proto::router::AdminToRouter request;
        request.mutable_user_request()->set_type(static_cast<proto::router::UserRequestType>(type));
        *request.mutable_user_request()->mutable_user() = user.serialize();
        admin->send(request);
        proto::router::RouterToAdmin answer;
        if (!expect_answer)
        {
            EXPECT_TRUE(admin->receivesNothing());
            return std::nullopt;
        }
        EXPECT_TRUE(admin->receive(&answer));
        EXPECT_EQ(answer.user_result().type(), type);
        return answer.user_result().error_code();
    };
    auto users = [&] {
        proto::router::AdminToRouter request;
        request.mutable_user_list_request();
        admin->send(request);
        proto::router::RouterToAdmin answer;
        EXPECT_TRUE(admin->receive(&answer));
        QMap<QString, base::User> result;
        for (const proto::router::User& user : answer.user_list().user())
            result.insert(QString::fromStdString(user.name()), base::User::parseFrom(user));
        return result;
    };

    base::User carol = base::User::create("carol", "Password456");
    carol.sessions = proto::router::SESSION_TYPE_CLIENT;
    carol.flags = base::User::FLAG_ENABLED;
    base::User no_verifier = carol;
    no_verifier.verifier.clear();
    base::User spaced = base::User::create("a b", "Password456");
    base::User long_name = base::User::create(QString(65, 'n'), "Password456");

    struct Case
    {
        const char* what;
        int type;
        base::User user;
        int error_code;
    } const cases[] = {
        { "empty verifier", proto::router::USER_REQUEST_ADD, no_verifier,
          proto::router::UserResult::INTERNAL_ERROR },
        { "space in name", proto::router::USER_REQUEST_ADD, spaced,
          proto::router::UserResult::INVALID_DATA },
        { "65 characters", proto::router::USER_REQUEST_ADD, long_name,
          proto::router::UserResult::INVALID_DATA },
        { "add", proto::router::USER_REQUEST_ADD, carol, proto::router::UserResult::SUCCESS },
        { "name taken", proto::router::USER_REQUEST_ADD, carol,
          proto::router::UserResult::INTERNAL_ERROR },
        { "modify without id", proto::router::USER_REQUEST_MODIFY, spaced,
          proto::router::UserResult::INVALID_DATA },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(userRequest(c.type, c.user), c.error_code);
    }
    userRequest(7, carol, false);

    QMap<QString, base::User> accounts = users();
    ASSERT_TRUE(accounts.contains("carol"));
    EXPECT_EQ(accounts.size(), 3);
    carol.entry_id = accounts.value("carol").entry_id;
    EXPECT_EQ(accounts.value("carol").verifier, carol.verifier);

    // The new account logs in at once.
    std::unique_ptr<TestPeer> client =
        TestPeer::srp(fixture_.port(), "carol", "Password456", proto::router::SESSION_TYPE_CLIENT);
    EXPECT_TRUE(client->waitAuthenticated());

    base::User ghost = carol;
    ghost.entry_id += 1000;
    EXPECT_EQ(userRequest(proto::router::USER_REQUEST_MODIFY, ghost),
              proto::router::UserResult::INTERNAL_ERROR);
    EXPECT_EQ(userRequest(proto::router::USER_REQUEST_DELETE, ghost),
              proto::router::UserResult::INTERNAL_ERROR);

    base::User renamed = carol;
    renamed.name = "caroline";
    EXPECT_EQ(userRequest(proto::router::USER_REQUEST_MODIFY, renamed),
              proto::router::UserResult::SUCCESS);
    accounts = users();
    EXPECT_FALSE(accounts.contains("carol"));
    EXPECT_EQ(accounts.value("caroline").entry_id, carol.entry_id);

    EXPECT_EQ(userRequest(proto::router::USER_REQUEST_DELETE, renamed),
              proto::router::UserResult::SUCCESS);
    EXPECT_FALSE(users().contains("caroline"));

    std::unique_ptr<TestPeer> gone = TestPeer::srp(fixture_.port(), "caroline", "Password456",
                                                   proto::router::SESSION_TYPE_CLIENT);
    EXPECT_FALSE(gone->waitAuthenticated());
}

// Every new host ID stays in the database: one session gets a few, one address a burst.
TEST_F(RouterServerTest, HostIdFloodIsCapped)
{
    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);

    int granted = 0;
    for (int session = 0; session < 5; ++session)
    {
        SCOPED_TRACE(session);
        std::unique_ptr<TestPeer> host = fixture_.connectHost();
        ASSERT_TRUE(host->waitAuthenticated());
        int granted_here = 0;
        for (int i = 0; i < SessionHost::kMaxHostIds + 4; ++i)
        {
            const proto::router::HostIdResponse answer =
                requestHostId(host.get(), proto::router::HostIdRequest::NEW_ID);
            if (answer.error_code() == proto::router::HostIdResponse::SUCCESS)
                ++granted_here;
            else
                EXPECT_EQ(answer.error_code(), proto::router::HostIdResponse::UNKNOWN);
        }
        EXPECT_LE(granted_here, SessionHost::kMaxHostIds);
        granted += granted_here;
    }
    // The address's burst; refills come one per ten seconds at most.
    EXPECT_GE(granted, SessionManager::kNewHostIdBurst);
    EXPECT_LE(granted, SessionManager::kNewHostIdBurst + 1);

    // The burst is the network's (a.b.c.0/24, as the handshake caps count), not one address's:
    // a neighbour in the same network is refused, a host of another network is not.
    struct Case
    {
        const char* source;
        proto::router::HostIdResponse::ErrorCode expected;
    } const cases[] = {
        { "127.0.0.2", proto::router::HostIdResponse::UNKNOWN },
        { "127.0.1.1", proto::router::HostIdResponse::SUCCESS },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        std::unique_ptr<TestPeer> host = TestPeer::anonymousFrom(
            c.source, fixture_.port(), fixture_.publicKey(), proto::router::SESSION_TYPE_HOST);
        ASSERT_TRUE(host);
        ASSERT_TRUE(host->waitAuthenticated());
        EXPECT_EQ(requestHostId(host.get(), proto::router::HostIdRequest::NEW_ID).error_code(),
                  c.expected);
    }
}

// A new ID the database cannot take (here every ID drawn is taken already) is answered with the
// error code, not left unanswered: the host asks again later instead of waiting for good.
TEST_F(RouterServerTest, NewIdIsAnsweredWhenTheDatabaseRefusesIt)
{
    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);
    DatabaseSqlite::setIdSourceForTesting([] { return 0u; });
    std::unique_ptr<TestPeer> host = fixture_.connectHost();
    ASSERT_TRUE(host->waitAuthenticated());
    EXPECT_EQ(requestHostId(host.get(), proto::router::HostIdRequest::NEW_ID).error_code(),
              proto::router::HostIdResponse::SUCCESS);

    base::ScopedLogCapture log;
    EXPECT_EQ(requestHostId(host.get(), proto::router::HostIdRequest::NEW_ID).error_code(),
              proto::router::HostIdResponse::UNKNOWN);
    EXPECT_TRUE(log.contains("Unable to add host"));
    DatabaseSqlite::setIdSourceForTesting({});
}

// A database that cannot be read fails the administrator's login as the server's fault: the
// router closes the connection before any SRP answer instead of letting it end like a wrong
// password, the log names the file, and the failed logins are no wrong guesses to the throttle.
TEST_F(RouterServerTest, UnreadableDatabaseFailsTheLoginAsTheServers)
{
    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);

    const QString path = DatabaseSqlite::filePath();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray original = file.readAll();
    ASSERT_FALSE(original.isEmpty());
    // The same file under the open router, its bytes nothing SQLite recognises.
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(QByteArray(original.size(), 'x')), original.size());
    ASSERT_TRUE(file.flush());

    base::ScopedLogCapture log;
    // More logins than the throttle lets fail before it holds answers back.
    for (int i = 0; i <= base::LoginThrottle::kFreeFailures; ++i)
    {
        SCOPED_TRACE(i);
        std::unique_ptr<TestPeer> admin = fixture_.connectAdmin();
        std::optional<base::TcpChannel::ErrorCode> error;
        QObject::connect(admin->channel(), &base::TcpChannel::sig_errorOccurred,
                         [&error](base::TcpChannel::ErrorCode code) { error = code; });
        ASSERT_FALSE(admin->waitAuthenticated());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, base::TcpChannel::ErrorCode::REMOTE_HOST_CLOSED);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to read the account")));
    EXPECT_TRUE(log.contains(path));

    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(original), original.size());
    ASSERT_TRUE(file.flush());
    std::unique_ptr<TestPeer> admin = fixture_.connectAdmin();
    EXPECT_TRUE(admin->waitAuthenticated());
    EXPECT_FALSE(log.contains(QStringLiteral("The answer to")));
}

// One account must not drain the relay keys: connection requests are rate-limited per session
// and per host, and a refused request takes no key.
TEST_F(RouterServerTest, ConnectionRequestFloodIsRateLimited)
{
    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);

    std::unique_ptr<TestPeer> host = fixture_.connectHost();
    ASSERT_TRUE(host->waitAuthenticated());
    const uint64_t host_id =
        requestHostId(host.get(), proto::router::HostIdRequest::NEW_ID).host_id();
    std::unique_ptr<TestPeer> other_host = fixture_.connectHost();
    ASSERT_TRUE(other_host->waitAuthenticated());
    const uint64_t other_id =
        requestHostId(other_host.get(), proto::router::HostIdRequest::NEW_ID).host_id();

    std::unique_ptr<TestPeer> relay = fixture_.connectRelay();
    ASSERT_TRUE(relay->waitAuthenticated());
    std::vector<uint32_t> key_ids;
    for (uint32_t id = 1; id <= 100; ++id)
        key_ids.push_back(id);
    sendKeyPool(relay.get(), key_ids);
    std::unique_ptr<TestPeer> admin = fixture_.connectAdmin();
    ASSERT_TRUE(admin->waitAuthenticated());
    ASSERT_TRUE(waitUntil([&] {
        const proto::router::SessionList list = sessionList(admin.get());
        for (const proto::router::Session& session : list.session())
        {
            proto::router::RelaySessionData data;
            if (session.session_type() == proto::router::SESSION_TYPE_RELAY &&
                data.ParseFromString(session.session_data()) && data.pool_size() == 100)
            {
                return true;
            }
        }
        return false;
    }));

    auto request = [](TestPeer* client, uint64_t id) {
        proto::router::PeerToRouter message;
        message.mutable_connection_request()->set_host_id(id);
        client->send(message);
        proto::router::RouterToPeer answer;
        EXPECT_TRUE(client->receive(&answer));
        return answer.connection_offer().error_code();
    };

    std::unique_ptr<TestPeer> client = fixture_.connectClient();
    ASSERT_TRUE(client->waitAuthenticated());
    int offered = 0;
    for (int i = 0; i < 30; ++i)
    {
        const proto::router::ConnectionOffer::ErrorCode code = request(client.get(), host_id);
        if (code == proto::router::ConnectionOffer::SUCCESS)
            ++offered;
        else
            // A passing shortage to the client ("no relays available"), not a refusal of access.
            EXPECT_EQ(code, proto::router::ConnectionOffer::KEY_POOL_EMPTY);
    }
    EXPECT_GE(offered, SessionManager::kConnectionRequestBurst);
    EXPECT_LE(offered, SessionManager::kConnectionRequestBurst + 1);

    // Another session of the account is held back at that host, not at another one.
    std::unique_ptr<TestPeer> second = fixture_.connectClient();
    ASSERT_TRUE(second->waitAuthenticated());
    EXPECT_EQ(request(second.get(), host_id), proto::router::ConnectionOffer::KEY_POOL_EMPTY);
    EXPECT_EQ(request(second.get(), other_id), proto::router::ConnectionOffer::SUCCESS);

    // Another account reaches the host the first one flooded.
    std::unique_ptr<TestPeer> other_account =
        TestPeer::srp(fixture_.port(), RouterFixture::kAdminName, RouterFixture::kPassword,
                      proto::router::SESSION_TYPE_CLIENT);
    ASSERT_TRUE(other_account->waitAuthenticated());
    EXPECT_EQ(request(other_account.get(), host_id), proto::router::ConnectionOffer::SUCCESS);

    // Refused requests took no keys.
    const proto::router::SessionList list = sessionList(admin.get());
    for (const proto::router::Session& session : list.session())
    {
        proto::router::RelaySessionData data;
        if (session.session_type() == proto::router::SESSION_TYPE_RELAY)
        {
            ASSERT_TRUE(data.ParseFromString(session.session_data()));
            EXPECT_EQ(data.pool_size(), static_cast<uint64_t>(100 - offered - 2));
        }
    }
}

// The administrator's session list always fits one message, whatever relays report.
TEST_F(RouterServerTest, SessionListFitsOneMessage)
{
    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);

    // Two relays, each with statistics of about 4 MiB.
    proto::router::RelayToRouter message;
    proto::router::RelayStat* stat = message.mutable_relay_stat();
    stat->set_uptime(5);
    for (int i = 0; i < 22000; ++i)
    {
        proto::router::PeerConnection* connection = stat->add_peer_connection();
        connection->set_session_id(static_cast<uint64_t>(i));
        connection->set_client_user_name(std::string(200, 'u'));
    }
    ASSERT_GT(message.ByteSizeLong(), 4u * 1024 * 1024);
    std::vector<std::unique_ptr<TestPeer>> relays;
    for (int i = 0; i < 2; ++i)
    {
        relays.push_back(fixture_.connectRelay());
        ASSERT_TRUE(relays.back()->waitAuthenticated());
        relays.back()->send(message);
    }

    std::unique_ptr<TestPeer> admin = fixture_.connectAdmin();
    ASSERT_TRUE(admin->waitAuthenticated());
    // Each relay's statistics arrive on their own connection: ask until both are in.
    Server* server = fixture_.server();
    ASSERT_TRUE(waitUntil([&] {
        int with_stat = 0;
        for (const Session* session : server->sessionManager()->sessions())
        {
            const SessionRelay* relay = qobject_cast<const SessionRelay*>(session);
            with_stat += (relay && relay->relayStat()) ? 1 : 0;
        }
        return with_stat == 2;
    }, std::chrono::seconds(30)));

    const proto::router::SessionList list = sessionList(admin.get());
    EXPECT_FALSE(admin->isClosed());
    ASSERT_EQ(list.session_size(), 3);
    proto::router::RelaySessionData data;
    ASSERT_TRUE(data.ParseFromString(list.session(0).session_data()));
    EXPECT_EQ(data.relay_stat().uptime(), 5u);
    EXPECT_EQ(data.relay_stat().peer_connection_size(), 0);
}

TEST_F(RouterServerTest, MalformedRequestsDoNotEndSessions)
{
    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);

    std::unique_ptr<TestPeer> host = fixture_.connectHost();
    std::unique_ptr<TestPeer> relay = fixture_.connectRelay();
    std::unique_ptr<TestPeer> client = fixture_.connectClient();
    std::unique_ptr<TestPeer> admin = fixture_.connectAdmin();
    for (TestPeer* peer : { host.get(), relay.get(), client.get(), admin.get() })
    {
        ASSERT_TRUE(peer->waitAuthenticated());
        // Not a message, then an empty one.
        peer->channel()->send(0, QByteArray("\xff\xff\xff", 3));
        peer->channel()->send(0, QByteArray(1, '\0'));
        peer->channel()->send(5, QByteArray("x"));
        EXPECT_TRUE(peer->receivesNothing(std::chrono::milliseconds(100)));
        EXPECT_FALSE(peer->isClosed());
    }

    // A request of an unknown type gets no answer either.
    proto::router::PeerToRouter unknown;
    unknown.mutable_host_id_request()->set_type(static_cast<proto::router::HostIdRequest::Type>(9));
    host->send(unknown);
    EXPECT_TRUE(host->receivesNothing());

    // And the sessions still work.
    EXPECT_EQ(requestHostId(host.get(), proto::router::HostIdRequest::NEW_ID).error_code(),
              proto::router::HostIdResponse::SUCCESS);
    EXPECT_EQ(sessionList(admin.get()).session_size(), 4);
}

} // namespace
} // namespace router
