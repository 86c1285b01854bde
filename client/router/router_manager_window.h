// The administrator's view of one router: its hosts, its relays with the peer connections of
// the selected relay, and its accounts. It disconnects hosts, relays and peer connections,
// adds, modifies and deletes accounts and saves the host and relay lists as JSON files. Each
// tab is a class of its own (router_sessions_tab.h, router_users_tab.h); the window holds the
// connection's states, the status dialog and the layout, and passes the tabs' wishes on.
//
// The window holds no network code: it states its wishes through its signals, each meant for
// the client::Router operation of the same name, and takes the link's states and answers
// through its public slots of the matching names. A status dialog shows the progress of the
// connection until it is established and again after a failure. Its layout (geometry, column
// and splitter states) is kept in the client store under "RouterManagerState".
// GUI thread only.

#ifndef CLIENT_ROUTER_ROUTER_MANAGER_WINDOW_H
#define CLIENT_ROUTER_ROUTER_MANAGER_WINDOW_H

#include "base/net/tcp_channel.h"
#include "proto/router_admin.pb.h"

#include <QMainWindow>
#include <QVersionNumber>

#include <cstdint>
#include <memory>

namespace Ui {
class RouterManagerWindow;
} // namespace Ui

namespace common {
class StatusDialog;
} // namespace common

namespace client {

class RouterHostsTab;
class RouterRelaysTab;
class RouterUsersTab;

class RouterManagerWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit RouterManagerWindow(QWidget* parent = nullptr);
    ~RouterManagerWindow() final;

    // Stores the router's address and port for the status texts and asks the link to connect.
    void connectToRouter(const QString& address, uint16_t port);

    common::StatusDialog* statusDialog() const { return status_dialog_; }

    // The interval of the automatic session-list refresh while connected.
    static constexpr int kRefreshIntervalMs = 3000;

public Q_SLOTS:
    void onConnecting();
    void onConnected(const QVersionNumber& peer_version);
    void onErrorOccurred(base::TcpChannel::ErrorCode error_code);
    void onWaitForRouter();
    void onWaitForRouterTimeout();
    void onVersionMismatch(const QVersionNumber& router, const QVersionNumber& client);
    void onSessionList(std::shared_ptr<proto::router::SessionList> session_list);
    void onSessionResult(std::shared_ptr<proto::router::SessionResult> session_result);
    void onUserList(std::shared_ptr<proto::router::UserList> user_list);
    void onUserResult(std::shared_ptr<proto::router::UserResult> user_result);

Q_SIGNALS:
    void sig_connectToRouter(const QString& address, uint16_t port);
    void sig_disconnectFromRouter();
    void sig_refreshSessionList();
    void sig_stopSession(int64_t session_id);
    void sig_refreshUserList();
    void sig_addUser(const proto::router::User& user);
    void sig_modifyUser(const proto::router::User& user);
    void sig_deleteUser(int64_t entry_id);
    void sig_disconnectPeerSession(int64_t relay_session_id, uint64_t peer_session_id);

protected:
    void closeEvent(QCloseEvent* event) final;

private:
    void refreshSessionListIfConnected();
    void warn(const QString& text);

    std::unique_ptr<Ui::RouterManagerWindow> ui_;
    QString address_;
    uint16_t port_ = 0;
    bool connected_ = false;
    common::StatusDialog* status_dialog_;
    RouterHostsTab* hosts_tab_;
    RouterRelaysTab* relays_tab_;
    RouterUsersTab* users_tab_;

    Q_DISABLE_COPY_MOVE(RouterManagerWindow)
};

} // namespace client

#endif // CLIENT_ROUTER_ROUTER_MANAGER_WINDOW_H
