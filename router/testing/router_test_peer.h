// Test helpers for the router: a protocol-level peer (a TcpChannel with a ClientAuthenticator,
// as a host, client, relay or administration console would open it) and a router set up in
// temporary folders with its key pair, database and accounts.
// Threading: everything on the test's main thread, which runs the asio event dispatcher.

#ifndef ROUTER_TESTING_ROUTER_TEST_PEER_H
#define ROUTER_TESTING_ROUTER_TEST_PEER_H

#include "base/net/tcp_channel.h"
#include "base/sys/scoped_sys_root.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>

#include <google/protobuf/message_lite.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace router {

class Server;

namespace testing {

class TestPeer : public QObject
{
public:
    // SRP login with an account of the router.
    static std::unique_ptr<TestPeer> srp(uint16_t port, const QString& user,
                                         const QString& password, uint32_t session_type);
    // Anonymous login against the router's public key (hosts and relays).
    static std::unique_ptr<TestPeer> anonymous(uint16_t port, const QByteArray& public_key,
                                               uint32_t session_type);
    // The same from the loopback address |source| (127.0.0.2, say); null when it cannot connect.
    static std::unique_ptr<TestPeer> anonymousFrom(const char* source, uint16_t port,
                                                   const QByteArray& public_key,
                                                   uint32_t session_type);
    ~TestPeer() override;

    // True once authenticated; false on an error or after the time-out.
    bool waitAuthenticated();
    // True once the channel reported an error (the router closed it).
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool isClosed() const { return closed_; }

    void send(const google::protobuf::MessageLite& message);

    // Parses the oldest unread message into |message|; waits for one up to |timeout|.
    bool receive(google::protobuf::MessageLite* message,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for a message or the end of the channel; true when a message is waiting.
    bool waitAnswerOrClose();
    // True when no message arrives within |wait| (runs the event loop meanwhile).
    bool receivesNothing(std::chrono::milliseconds wait = std::chrono::milliseconds(200));

    base::TcpChannel* channel() const { return channel_; }

private:
    // |port| 0: the channel wraps an already connected socket.
    TestPeer(base::TcpChannel* channel, uint16_t port);

    QPointer<base::TcpChannel> channel_;
    QList<QByteArray> messages_;
    bool authenticated_ = false;
    bool closed_ = false;
};

// A router whose settings, database and accounts live in temporary folders.
class RouterFixture
{
public:
    RouterFixture();
    ~RouterFixture();

    bool isValid() const;

    // Writes router.json: the key pair, "listen_interface" 127.0.0.1, a free port and |extra|.
    void writeSettings(const QJsonObject& extra = QJsonObject(), bool with_private_key = true);
    // Starts a new router from the settings; null (the router deleted) when it fails.
    Server* startRouter();
    void stopRouter();

    uint16_t port() const { return port_; }
    const QByteArray& publicKey() const { return public_key_; }
    Server* server() const { return server_; }

    std::unique_ptr<TestPeer> connectAdmin();
    std::unique_ptr<TestPeer> connectClient();
    std::unique_ptr<TestPeer> connectHost();
    std::unique_ptr<TestPeer> connectRelay();
    std::unique_ptr<TestPeer> connectRelayFrom(const char* source);

    static constexpr char kAdminName[] = "admin";
    static constexpr char kClientName[] = "client";
    static constexpr char kPassword[] = "Password123";

private:
    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir database_dir_;
    QByteArray private_key_;
    QByteArray public_key_;
    uint16_t port_ = 0;
    Server* server_ = nullptr;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t freeLoopbackPort();

// Runs the event loop, deferred deletions included (the router stops sessions that way), until
// |done| returns true or |timeout| passes. Returns the last value of |done|.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace testing
} // namespace router

#endif // ROUTER_TESTING_ROUTER_TEST_PEER_H
