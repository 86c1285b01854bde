// The main window's link to the local service: a socket to the service's UI control port (the
// host's TCP port + 1, on the loopback address), the framing of both directions, the back-off of
// the reconnection attempts, a watchdog that asks for the status while the link is up, and the
// check that the process holding the port is the service. Each response of the service becomes
// one signal; commands and confirmation answers go out through sendCommand() and confirm().
//
// The service's own process accepts the link of a user it does not serve and closes it without a
// byte: a link that ends unanswered was refused, and sig_disconnected says so.
//
// GUI thread only: the socket and the timers are children of the link.

#ifndef ALL_IN_ONE_WINDOW_SERVICE_LINK_H
#define ALL_IN_ONE_WINDOW_SERVICE_LINK_H

#include "base/sequence_checker.h"
#include "proto/internal_ui.pb.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QTcpSocket;
class QTimer;

namespace kelto {

class ServiceLink final : public QObject
{
    Q_OBJECT

public:
    // Delays of the reconnection attempts, in milliseconds, and how many are made on their own.
    static constexpr int kReconnectDelaysMs[] = { 2000, 5000, 10000, 30000 };
    static constexpr int kMaxReconnectAttempts = 15;

    // |settings_path|: the machine's settings file, which names the host's TCP port.
    explicit ServiceLink(const QString& settings_path, QObject* parent = nullptr);
    ~ServiceLink() final;

    // Whether the process listening at |peer_port| of the loopback address, to which this
    // process's socket from |local_port| is connected, is the service. Without a check no link
    // is trusted.
    using PeerCheck = std::function<bool(uint16_t local_port, uint16_t peer_port)>;
    void setPeerCheck(PeerCheck check);

    // The host's TCP port: from the settings file, or, for a user who may not read it, the
    // control port the service published, less one.
    static uint16_t hostTcpPort(const QString& settings_path);

    // The peer passed the check and the link is up.
    bool isConnected() const { return connected_; }
    // The host status of the last response (0 while the link is down).
    int hostStatus() const { return host_status_; }
    int reconnectAttempts() const { return reconnect_attempts_; }

public Q_SLOTS:
    // Starts an attempt unless the link is up; the first call also starts the watchdog.
    void connectToService();
    // Another start of the program: a link that is down tries again at once, its back-off reset
    // (nothing before the first attempt).
    void reconnectNow();
    // Sends a command of all_in_one::UiControlCommand::Type; dropped while the link is down.
    void sendCommand(int type);
    // Answers confirmation request |id| through the control channel.
    void confirm(uint32_t id, bool accept);
    // The link ended or failed: the state resets and the next attempt is scheduled.
    void onDisconnected();
    // Handles one response payload as if the service had sent it.
    void onMessage(const QByteArray& payload);

Q_SIGNALS:
    // An attempt was started.
    void sig_connecting();
    // The peer passed the check; GET_STATUS has been sent.
    void sig_connected();
    // The link is down. |refused|: the service accepted the link and closed it unanswered.
    void sig_disconnected(bool refused);
    // The host status code each response carries, before the response's own signal; 0 when the
    // link goes down.
    void sig_statusReported(int status);
    // HOST_STATUS. |password| is null when the service reported none.
    void sig_hostStatus(bool running, const proto::internal::RouterState& router_state, bool router_running,
                        qint64 host_id, const QString& password);
    void sig_hostStarted(const proto::internal::RouterState& router_state, bool router_running);
    void sig_hostStopped(bool router_running);
    // |password| is null when the service reported none.
    void sig_credentials(qint64 host_id, const QString& password);
    void sig_routerState(const proto::internal::RouterState& router_state);
    // The router server the service runs started or stopped.
    void sig_routerServer(bool running);
    void sig_confirmationRequest(const proto::internal::ConnectConfirmationRequest& request);
    void sig_serviceError(const QString& message);

private:
    void onSocketConnected();
    void onSocketReadyRead();
    void onSocketError();
    void onWatchdog();
    void connectSocket();
    bool write(const QByteArray& frame);

    base::SequenceChecker sequence_checker_;
    const QString settings_path_;
    PeerCheck peer_check_;
    QTcpSocket* socket_ = nullptr;
    QByteArray buffer_;
    bool connected_ = false;
    // The service sent something on the current link.
    bool answered_ = false;
    int host_status_ = 0;
    QTimer* reconnect_timer_ = nullptr;
    int reconnect_attempts_ = 0;
    QTimer* watchdog_timer_ = nullptr;
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_SERVICE_LINK_H
