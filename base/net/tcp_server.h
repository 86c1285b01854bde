// Listens on one TCP port and turns each accepted socket into a TcpChannel with its own
// ServerAuthenticator. Only channels whose handshake succeeded are offered to the owner
// (sig_newConnection, then hasPendingConnections/nextPendingConnection in a loop); channels that
// fail are deleted without the owner seeing them. The host listens with an empty interface
// (dual-stack), the router on its configured interface.
//
// Settings are read at every accept, so setters may be called before or after start().
// Threading: the server, its acceptor and its pending channels live on the constructing thread.

#ifndef BASE_NET_TCP_SERVER_H
#define BASE_NET_TCP_SERVER_H

#include "base/peer/server_authenticator.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <asio/ip/tcp.hpp>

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
    void setPrivateKey(const QByteArray& private_key);
    void setAnonymousAccess(AnonymousAccess anonymous_access, uint32_t session_types);

    bool hasPendingConnections() const;
    // The oldest authenticated channel, without a parent; the caller owns it and calls its
    // resume() when it wants messages. Null when there is none.
    TcpChannel* nextPendingConnection();

    static bool isValidListenInterface(const QString& iface);

    // More consecutive accept errors than this stop accepting until stop() and start().
    static constexpr int kMaxAcceptErrors = 50;

Q_SIGNALS:
    void sig_newConnection();

private:
    void doAccept();
    void onAccept(const std::error_code& error_code, asio::ip::tcp::socket socket);
    void onChannelAuthenticated(TcpChannel* channel);
    void onChannelError(TcpChannel* channel);

    asio::ip::tcp::acceptor acceptor_;
    int accept_error_count_ = 0;
    std::shared_ptr<const UserListBase> user_list_;
    QByteArray private_key_;
    int password_mode_ = 0;
    AnonymousAccess anonymous_access_ = AnonymousAccess::DISABLE;
    uint32_t anonymous_session_types_ = 0;

    QList<TcpChannel*> pending_;
    QList<TcpChannel*> ready_;

    std::shared_ptr<int> alive_;

    Q_DISABLE_COPY_MOVE(TcpServer)
};

} // namespace base

#endif // BASE_NET_TCP_SERVER_H
