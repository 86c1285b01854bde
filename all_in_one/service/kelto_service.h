// The body of the service "kelto-service": prepares the router's and the relay's settings,
// runs the router server, the relay controller and (when enabled) the host server, and answers
// the main windows on the local control channel (127.0.0.1, host port + 1). It keeps the host's
// status, ID, password and router link and pushes every change to all connected main windows.
//
// Only processes that run this program's own executable, as an administrator (root or a member
// of the groups "sudo", "wheel" or "admin") or as the user of the active console session, are
// served on the control channel: the channel reads the one-time password. The machine-wide
// commands (start or stop the host or the router, a new one-time password) are carried out for
// administrators only; the console's user gets the status, the credentials and the answers to
// connection confirmations, and a SERVICE_ERROR for anything else. A connection from one of the
// service's own port-forwarding sockets is never served, whatever process holds it. Finding a peer's
// process scans /proc, so it runs on a small pool, a few checks at a time, and a connection past
// those is closed at once; a trusted client that stops reading is dropped once a small amount
// waits to be written to it.
//
// The machine runs one service, whoever started it: one that finds this program already serving
// as the service on its control port ends at its start, saying which process serves. Run by
// hand, Ctrl+C and SIGTERM stop it as the service manager's stop does.
//
// Threading: the service framework calls every operation on the main thread, which runs the
// asio event dispatcher; the servers, the control sockets and all their signals live there. Only
// the peer checks run on the pool; their results come back to the main thread.

#ifndef ALL_IN_ONE_SERVICE_KELTO_SERVICE_H
#define ALL_IN_ONE_SERVICE_KELTO_SERVICE_H

#include "all_in_one/control/ui_control.h"
#include "base/proto_helpers.h"
#include "base/win/service.h"
#include "proto/internal_ui.pb.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QThreadPool;
class QTimer;

namespace base::sys {
class TerminationSignals;
} // namespace base::sys

namespace host {
class Server;
} // namespace host

namespace router {
class Server;
} // namespace router

namespace relay {
class Controller;
} // namespace relay

namespace all_in_one {

class KeltoService final : public base::Service
{
    Q_OBJECT

public:
    explicit KeltoService(QObject* parent = nullptr);
    ~KeltoService() final;

    static const char kServiceName[];

    // "PBT_APMSUSPEND" ... "PBT_POWERSETTINGCHANGE"; "UNKNOWN" for any other event.
    static const char* powerEventName(uint32_t event);
    // The control channel's port for host port |host_port|; 0 when host_port + 1 does not fit
    // in 16 bits, which means "no control channel".
    static uint16_t uiControlPort(uint16_t host_port);

    // Raises the soft limit of open descriptors to the hard one (the unit sets 65536); returns
    // the soft limit in force, 0 when it cannot be read.
    static uint64_t raiseDescriptorLimit();
    static constexpr uint64_t kWantedDescriptors = 65536;

    void initRouterConfig();
    void initRelayConfig();
    void startHost();
    void stopHost();
    void startRouter();
    void stopRouter();
    void startRelay();
    void startUiControlServer();
    // Who listens on TCP |port|: "PID <pid> (<path>)", "no listener" or "unknown".
    static QString portOwnerDescription(uint16_t port);
    // The processes that run |executable| as the service (its own role, not one of its
    // commands) under the service's account, whoever started them: the service manager or a
    // person in a terminal.
    static QList<int64_t> serviceProcesses(const QString& executable);
    // A process other than this one that runs |executable| as the service and listens on TCP
    // |port|; 0 when there is none.
    static int64_t otherServiceListeningOn(uint16_t port, const QString& executable);
    // The ready report's sentences: one per role that does not listen.
    QStringList readinessFailures() const;
    // How long the report waits for the relay to say whether it listens.
    static constexpr int kRelayListenWaitMs = 10000;
    void broadcastResponse(const UiControlResponse& response);

    // Control-channel peers waiting for their check or in it, at most. One check serves every
    // waiting peer with one read of the socket tables, so a flood of one user fills this only
    // when it connects that many times during one check.
    static constexpr int kMaxPeerChecks = 256;
    // A trusted client that does not read is dropped when this much waits to be written to it.
    static constexpr qint64 kMaxUiControlPendingBytes = 64 * 1024;
    static constexpr int kUiControlSendBufferSize = 16 * 1024;

    int uiControlClientCount() const { return static_cast<int>(ui_control_sockets_.size()); }

    // For tests: what the status fields hold, and the port the channel listens on (0 when not).
    int32_t hostStatus() const { return host_status_; }
    int32_t routerServerState() const { return router_server_state_; }
    uint16_t uiControlListeningPort() const;
    host::Server* hostServerForTesting() const { return host_server_; }
    // Replaces the executable a control-channel peer must run (this process's own otherwise).
    void setTrustedExecutableForTesting(const QString& path) { trusted_executable_ = path; }
    // Replaces the call of host::Server::start (a hook may throw, as a failing start would).
    void setHostStartForTesting(std::function<void(host::Server*)> hook) { host_start_ = std::move(hook); }

    // The start and stop sequences, callable outside the service framework (tests).
    void start() { onStart(); }
    void stop() { onStop(); }

protected:
    void onStart() final;
    void onStop() final;
    void onSessionEvent(base::SessionStatus status, base::SessionId session_id) final;
    void onPowerEvent(uint32_t event) final;

public Q_SLOTS:
    void onHostCredentialsUpdated(base::HostId host_id, const QString& password);
    void onRouterStateChanged(const proto::internal::RouterState& router_state);
    void onConnectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request);

private Q_SLOTS:
    void onNewTcpConnection();
    void onUiControlReadyRead();
    void onUiControlDisconnected();

private:
    // Starts retrying (every 5 s) the router, the relay and the host whose ports another program holds;
    // each takes its port once it is free. Stops when none is left.
    void watchHeldPorts();
    void retryHeldPorts();
    bool isRouterPortHeld() const;
    bool isRelayPortHeld() const;
    bool isHostPortHeld() const;
    static bool isPortFree(const QString& listen_interface, uint16_t port);

    // Writes the ready report once the relay has said whether it listens (or has not in time).
    void reportReadinessWhenSettled();
    void writeReadyReport();

    // What a control-channel peer may do.
    enum class PeerRole
    {
        REFUSED,        // Not served at all.
        CONSOLE_USER,   // The status and credentials, confirmation answers.
        ADMINISTRATOR   // Every command.
    };

    void readUiControlCommands(QTcpSocket* socket);
    void executeCommand(const UiControlCommand& command, QTcpSocket* socket);
    // True (after answering |socket| with a SERVICE_ERROR) when |socket|'s user may not run a
    // machine-wide command.
    bool refuseUnlessAdministrator(QTcpSocket* socket, const UiControlCommand& command);
    // Answers |socket| alone with a SERVICE_ERROR carrying |refusal|.
    void sendRefusal(QTcpSocket* socket, const QString& refusal);
    // Whether the window at |socket| may answer the confirmation of the client session |id|:
    // an administrator's window any, another only those asked in its own login session (an
    // answer for an id nobody waits under changes nothing and passes).
    bool mayAnswerConfirmation(QTcpSocket* socket, uint32_t id) const;
    // Where a control-channel connection comes from and goes to (IPv4, host order).
    struct PeerEnds
    {
        bool valid = false;
        uint32_t peer_address = 0;
        uint16_t peer_port = 0;
        uint32_t local_address = 0;
        uint16_t local_port = 0;
        QString peer_text;
    };
    static PeerEnds peerEnds(QTcpSocket* socket);
    // What the check of one peer found: its role, and the login session of its process (0
    // when refused or when it cannot be told).
    struct PeerCheck
    {
        PeerRole role = PeerRole::REFUSED;
        uint32_t session = 0;
    };
    // The check of each peer at |ends|: REFUSED (after a WARNING) when its process may not use
    // the channel. The user comes from one read of the socket tables for all of them; only a
    // peer whose user may use the channel has its process looked up (a scan of /proc). Runs on
    // the check pool, never on the service's thread.
    static QList<PeerCheck> peerChecks(const QList<PeerEnds>& ends, const QString& trusted_executable);
    // Starts the check of the waiting peers unless one runs.
    void startPeerChecks();
    void onPeerChecked(QTcpSocket* socket, PeerRole role);
    void admitUiControlClient(QTcpSocket* socket, PeerRole role);
    void dropUiControlClient(QTcpSocket* socket);
    // Writes |frame| to |socket| when it is connected; drops a client that does not read.
    void writeFrame(QTcpSocket* socket, const QByteArray& frame);
    UiControlResponse statusResponse(UiControlResponse::Type type) const;

    host::Server* host_server_ = nullptr;
    router::Server* router_server_ = nullptr;
    relay::Controller* relay_controller_ = nullptr;
    enum class RelayListen { PENDING, LISTENING, FAILED };
    RelayListen relay_listen_ = RelayListen::PENDING;
    bool ready_report_pending_ = false;
    QTimer* held_ports_timer_ = nullptr;
    bool router_port_held_ = false;
    bool relay_port_held_ = false;
    bool host_port_held_ = false;

    QTcpServer* ui_control_server_ = nullptr;
    QTimer* ui_control_retry_timer_ = nullptr;
    uint16_t ui_control_port_ = 0;
    bool ui_control_listen_failure_reported_ = false;
    QList<QTcpSocket*> ui_control_sockets_;
    QMap<QTcpSocket*, QByteArray> ui_control_buffers_;
    QMap<QTcpSocket*, PeerRole> ui_control_roles_;
    // The login session each admitted window runs in (0 when unknown).
    QMap<QTcpSocket*, uint32_t> ui_control_sessions_;
    // The control port while it counts as one of the service's own listeners; 0 otherwise.
    uint16_t ui_control_registered_port_ = 0;
    // Peer checks run here, a few at a time; past kMaxPeerChecks waiting ones a newcomer is
    // closed at once, so a local flood of connections costs the service's thread nothing.
    QThreadPool* peer_check_pool_ = nullptr;
    QList<QPointer<QTcpSocket>> waiting_peers_;
    int peer_checks_ = 0;  // Peers in the running check.

    int32_t host_status_ = 0;
    int32_t router_server_state_ = 0;
    // Why the router did not start, when it said (a damaged settings file or database).
    QString router_start_error_;
    // The router's last start failed at its listener.
    bool router_listen_failed_ = false;
    base::HostId host_id_ = 0;
    QString host_password_;
    proto::internal::RouterState router_state_;

    QString trusted_executable_;
    std::function<void(host::Server*)> host_start_;
    // Ctrl+C and SIGTERM of a service that no service manager stops.
    std::unique_ptr<base::sys::TerminationSignals> termination_signals_;
    bool stopped_by_signal_ = false;

    Q_DISABLE_COPY_MOVE(KeltoService)
};

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_KELTO_SERVICE_H
