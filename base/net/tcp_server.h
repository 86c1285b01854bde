// Listens on one TCP port and turns each accepted socket into a TcpChannel with its own
// ServerAuthenticator. Only channels whose handshake succeeded are offered to the owner
// (sig_newConnection, then hasPendingConnections/nextPendingConnection in a loop); channels that
// fail are deleted without the owner seeing them. The host listens with an empty interface
// (dual-stack), the router on its configured interface.
//
// Settings are read at every accept, so setters may be called before or after start(); an
// inconsistent anonymous configuration is refused by the setter itself.
//
// The server never stops accepting on its own: a failed accept (out of descriptors, for one)
// is retried after a delay that grows from 100 ms to a few seconds, and a connection whose
// authenticator cannot be configured is closed alone.
//
// Handshake slots cannot be held: a connection must bring its first handshake message within
// kFirstMessageTimeout and finish within kHandshakeTimeout of its acceptance, whatever it sends
// meanwhile. Connections in their handshake are counted in total, per peer address and per
// network (/24 for IPv4, /64 for IPv6); when a newcomer finds a count at its cap, the pending
// connection of that group that has made the least progress (fewest handshake messages, then the
// oldest) is dropped to make room, so idle connections of a flood give way to real clients and a
// flood from one network mostly evicts itself. What the pending connections hold in incoming
// frame buffers is counted against one budget (kMaxHandshakeBytes); past it the connection that
// holds most (the newest of those) is dropped, so a flood of large unfinished frames costs a
// bounded amount and honest handshakes, whose messages fit the smallest buffer, stay. The
// per-address cap leaves room for many hosts
// behind one NAT reconnecting together. Password guessing is slowed by the server's login
// throttle, which every connection's authenticator shares; a connection dropped to make room is
// never counted there as a failed login. The costly arithmetic of the key
// exchanges runs on the process's handshake pool, queued per network, so logins that never
// finish neither stall this thread nor delay the logins of other networks.
//
// While it listens, its port counts as one of the process's own listeners, which a client's port
// forwarding may not reach; a connection from one of the process's forwarding sockets is closed
// at once (see own_sockets.h).
//
// Threading: the server, its acceptor and its pending channels live on the constructing thread.

#ifndef BASE_NET_TCP_SERVER_H
#define BASE_NET_TCP_SERVER_H

#include "base/net/handshake_log.h"
#include "base/net/tcp_acceptor.h"
#include "base/peer/login_throttle.h"
#include "base/peer/server_authenticator.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;

#include <asio/ip/tcp.hpp>

#include <chrono>

#include <cstdint>
#include <memory>

namespace base {

class TcpChannel;
class UserListBase;

class TcpServer final : public QObject
{
    Q_OBJECT

public:
    using AnonymousAccess = ServerAuthenticator::AnonymousAccess;

    explicit TcpServer(QObject* parent = nullptr);
    ~TcpServer() final;

    // Returns false (after logging why) when the server could not start listening. An empty
    // |listen_interface| listens on every IPv6 and IPv4 address.
    bool start(uint16_t port, const QString& listen_interface = QString());
    void stop();

    // The port actually bound (useful after start(0, ...)); 0 when not listening.
    uint16_t localPort() const;

    void setUserList(std::shared_ptr<const UserListBase> user_list);
    void setPasswordMode(int mode);
    // Whether the logins from now on tell their clients that nobody is logged on at the host.
    void setNobodyLoggedOn(bool nobody) { nobody_logged_on_ = nobody; }
    // Refused (false, nothing changes) for a key that is not a valid X25519 private key, and for
    // an empty key while anonymous access is enabled.
    bool setPrivateKey(const QByteArray& private_key);
    // ENABLE is refused (false, nothing changes) without a private key or with no session type.
    bool setAnonymousAccess(AnonymousAccess anonymous_access, uint32_t session_types);

    bool hasPendingConnections() const;
    // The oldest authenticated channel, without a parent; the caller owns it and calls its
    // resume() when it wants messages. Null when there is none.
    TcpChannel* nextPendingConnection();

    static bool isValidListenInterface(const QString& iface);

    // Failed logins to this server, per account name and source network (see LoginThrottle).
    LoginThrottle* loginThrottle() const { return login_throttle_.get(); }

    // Connections in their handshake, in total, from one peer address and from one network.
    static constexpr int kMaxHandshakes = 1024;
    static constexpr int kMaxHandshakesPerAddress = 64;
    static constexpr int kMaxHandshakesPerNetwork = 256;
    // Bytes of incoming frame buffers that all connections in their handshake hold together:
    // twice what kMaxHandshakes connections hold with the smallest buffer, so that only
    // connections with larger frames than any key exchange needs are ever dropped for it.
    static constexpr size_t kMaxHandshakeBytes = 8 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kFirstMessageTimeout{ 10000 };
    static constexpr std::chrono::milliseconds kHandshakeTimeout{ 30000 };
    // The wait before accepting again after |errors_in_a_row| failed accepts (see AcceptLoop).
    static std::chrono::milliseconds acceptRetryDelay(int errors_in_a_row);

    // Replaces the process's handshake pool for the connections accepted from now on.
    // Connections in their handshake now.
    int handshakesInProgress() const { return static_cast<int>(pending_.size()); }

    void setHandshakePoolForTesting(std::shared_ptr<HandshakePool> pool);

    // |per_network| -1: as many as |total|.
    void setHandshakeLimitsForTesting(int total, int per_address, int per_network = -1);
    void setHandshakeBytesForTesting(size_t bytes) { max_handshake_bytes_ = bytes; }
    void setHandshakeTimeoutsForTesting(std::chrono::milliseconds first_message,
                                        std::chrono::milliseconds whole);

    // The network an address is counted in: a.b.c.0/24 or the first 64 bits of an IPv6 address
    // (an IPv4-mapped one counts as IPv4).
    static QString networkOf(const asio::ip::address& address);

Q_SIGNALS:
    void sig_newConnection();

private:
    void doAccept();
    // A socket the accept loop brought; accepts again when done with it.
    void onAccept(asio::ip::tcp::socket socket);
    // Takes |channel| out of the handshake list; false when it was not there.
    bool removePending(TcpChannel* channel);
    // Makes room for a connection from |address| in |network|; false when there is none to take.
    bool makeRoom(const QString& address, const QString& network);
    void dropPending(TcpChannel* channel, const char* why);
    // Counts a connection from |address| that ended before authentication (|what| says how)
    // and writes the summary line when one is due.
    void noteUnauthenticatedEnd(const QString& network, const QString& address, const QString& what);
    // Drops |channel| to make room for others; its login does not count as a failed one.
    void dropForLoad(TcpChannel* channel);
    void onHandshakeBufferChanged(TcpChannel* channel, size_t bytes);
    void onSweepTimer();
    void onChannelAuthenticated(TcpChannel* channel);
    // |how|: the channel's error, as text.
    void onChannelError(TcpChannel* channel, const QString& how);

    asio::ip::tcp::acceptor acceptor_;
    AcceptLoop accept_loop_;
    // The port registered as this process's own listener; 0 while not listening.
    uint16_t registered_port_ = 0;
    int max_handshakes_ = kMaxHandshakes;
    int max_handshakes_per_address_ = kMaxHandshakesPerAddress;
    int max_handshakes_per_network_ = kMaxHandshakesPerNetwork;
    std::chrono::milliseconds first_message_timeout_ = kFirstMessageTimeout;
    std::chrono::milliseconds handshake_timeout_ = kHandshakeTimeout;
    size_t max_handshake_bytes_ = kMaxHandshakeBytes;
    size_t handshake_bytes_ = 0;  // The sum of PendingInfo::bytes.
    // Channels in their handshake per peer address (the text form, IPv4 dotted) and per network.
    QHash<QString, int> handshakes_per_address_;
    QHash<QString, int> handshakes_per_network_;
    struct PendingInfo
    {
        QString address;
        QString network;
        std::chrono::steady_clock::time_point accepted;
        size_t bytes = 0;  // Capacity of its incoming frame buffer.
        QPointer<ServerAuthenticator> authenticator;  // Owned by the channel.
    };
    QHash<TcpChannel*, PendingInfo> pending_info_;
    HandshakeLog handshake_log_;
    QTimer* sweep_timer_;
    std::shared_ptr<const UserListBase> user_list_;
    std::shared_ptr<LoginThrottle> login_throttle_;
    std::shared_ptr<HandshakePool> handshake_pool_;
    QByteArray private_key_;
    int password_mode_ = 0;
    bool nobody_logged_on_ = false;
    AnonymousAccess anonymous_access_ = AnonymousAccess::DISABLE;
    uint32_t anonymous_session_types_ = 0;

    QList<TcpChannel*> pending_;
    QList<TcpChannel*> ready_;

    Q_DISABLE_COPY_MOVE(TcpServer)
};

} // namespace base

#endif // BASE_NET_TCP_SERVER_H
