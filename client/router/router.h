// The administrator's link to a router: one SRP-authenticated channel as an administration
// peer, the management window's requests sent as AdminToRouter messages and each RouterToAdmin
// answer handed on as a shared pointer to its sub-message.
//
// When the channel fails the link tries again every 5 seconds. The 5-minute reconnect window
// opens at the first failure after the last authenticated connection and is not prolonged by
// the refused attempts that follow; when it runs out the link stops reconnecting for good.
// A request is sent only while the link is connected (authenticated, version accepted);
// otherwise it is logged and dropped.
//
// States: idle → connecting → connected | version mismatch; connecting/connected → waiting
// (on a failure, reconnect enabled) → connecting; waiting → failed for good (window expired).
// Threading: the link, its timers and its channel live on the thread that created the link;
// every call is made there. Its signals carry values only, so receivers may be queued.

#ifndef CLIENT_ROUTER_ROUTER_H
#define CLIENT_ROUTER_ROUTER_H

#include "base/net/tcp_channel.h"
#include "proto/router_admin.pb.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVersionNumber>

#include <chrono>
#include <cstdint>
#include <memory>

class QTimer;

namespace client {

class Router final : public QObject
{
    Q_OBJECT

public:
    explicit Router(QObject* parent = nullptr);
    ~Router() final;

    void setUserName(const QString& user_name);
    void setPassword(const QString& password);

    // Length of the reconnect window and the pause between two attempts.
    static constexpr std::chrono::milliseconds kReconnectWindow{ 300000 };
    static constexpr std::chrono::milliseconds kRetryInterval{ 5000 };
    void setTimingForTesting(std::chrono::milliseconds reconnect_window,
                             std::chrono::milliseconds retry_interval);

    // True while the channel is authenticated and the router's version was accepted.
    bool isConnected() const;
    // True from a failure until the next authentication or the end of the reconnect window.
    bool isReconnecting() const { return reconnecting_; }

public Q_SLOTS:
    void connectToRouter(const QString& address, uint16_t port);
    void disconnectFromRouter();
    void refreshSessionList();
    void stopSession(int64_t session_id);
    void refreshUserList();
    void addUser(const proto::router::User& user);
    void modifyUser(const proto::router::User& user);
    void deleteUser(int64_t entry_id);
    void disconnectPeerSession(int64_t relay_session_id, uint64_t peer_session_id);

Q_SIGNALS:
    void sig_connecting();
    void sig_connected(const QVersionNumber& peer_version);
    void sig_errorOccurred(base::TcpChannel::ErrorCode error_code);
    void sig_waitForRouter();
    void sig_waitForRouterTimeout();
    void sig_versionMismatch(const QVersionNumber& router, const QVersionNumber& client);
    void sig_sessionList(std::shared_ptr<proto::router::SessionList> session_list);
    void sig_sessionResult(std::shared_ptr<proto::router::SessionResult> session_result);
    void sig_userList(std::shared_ptr<proto::router::UserList> user_list);
    void sig_userResult(std::shared_ptr<proto::router::UserResult> user_result);

private Q_SLOTS:
    void onTcpReady();
    void onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code);
    void onTcpMessageReceived(uint8_t channel_id, const QByteArray& buffer);

private:
    void onRetryTimer();
    void onReconnectWindowTimer();
    void sendMessage(const char* request_name, const proto::router::AdminToRouter& message);

    QTimer* reconnect_window_timer_;
    QTimer* retry_timer_;
    QPointer<base::TcpChannel> channel_;
    QString address_;
    uint16_t port_ = 0;
    QString user_name_;
    QString password_;  // Kept for the automatic reconnection only; never logged.
    bool reconnect_enabled_ = true;
    bool reconnecting_ = false;
    bool connected_ = false;

    std::chrono::milliseconds reconnect_window_ = kReconnectWindow;
    std::chrono::milliseconds retry_interval_ = kRetryInterval;

    Q_DISABLE_COPY_MOVE(Router)
};

} // namespace client

#endif // CLIENT_ROUTER_ROUTER_H
