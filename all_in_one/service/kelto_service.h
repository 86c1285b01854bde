// The body of the service "kelto-service": prepares the router's and the relay's settings,
// runs the router server, the relay controller and (when enabled) the host server, and answers
// the main windows on the local control channel (127.0.0.1, host port + 1; see ControlChannel).
// It keeps the host's status, ID, password and router link and pushes every change to all
// connected main windows.
//
// Only processes that run this program's own executable, as an administrator (root or a member
// of the groups "sudo", "wheel" or "admin") or as the user of the active console session, are
// served on the control channel: the channel reads the one-time password. The machine-wide
// commands (start or stop the host or the router, a new one-time password) are carried out for
// administrators only (kCommandRights); the console's user gets the status, the credentials and
// the answers to connection confirmations, and a SERVICE_ERROR for anything else.
//
// The machine runs one service, whoever started it: one that finds this program already serving
// as the service on its control port ends at its start, saying which process serves. Run by
// hand, Ctrl+C and SIGTERM stop it as the service manager's stop does.
//
// Threading: the service framework calls every operation on the main thread, which runs the
// asio event dispatcher; the servers, the control channel and all their signals live there.

#ifndef ALL_IN_ONE_SERVICE_KELTO_SERVICE_H
#define ALL_IN_ONE_SERVICE_KELTO_SERVICE_H

#include "all_in_one/control/ui_control.h"
#include "all_in_one/service/control_channel.h"
#include "all_in_one/service/host_role.h"
#include "all_in_one/service/relay_role.h"
#include "all_in_one/service/router_role.h"
#include "base/proto_helpers.h"
#include "base/win/service.h"
#include "proto/internal_ui.pb.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QTcpSocket;

namespace base::sys {
class TerminationSignals;
} // namespace base::sys

namespace all_in_one {

class HeldPortRetry;

class KeltoService final : public base::Service, private ControlChannel::Delegate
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
    // all_in_one::serviceProcesses(), which a main window uses too.
    static QList<int64_t> serviceProcesses(const QString& executable);
    // A process other than this one that runs |executable| as the service and listens on TCP
    // |port|; 0 when there is none.
    static int64_t otherServiceListeningOn(uint16_t port, const QString& executable);
    // The ready report's sentences: one per role that does not listen.
    QStringList readinessFailures() const;
    // How long the report waits for the relay to say whether it listens.
    static constexpr int kRelayListenWaitMs = 10000;
    void broadcastResponse(const UiControlResponse& response);

    int uiControlClientCount() const { return static_cast<int>(control_channel_->clients().size()); }

    // For tests: what the status fields hold, and the port the channel listens on (0 when not).
    HostStatus hostStatus() const { return HostRole::wireCode(host_role_.state()); }
    RouterServerState routerServerState() const { return RouterRole::wireCode(router_role_.state()); }
    uint16_t uiControlListeningPort() const;
    host::Server* hostServerForTesting() const { return host_role_.server(); }
    // Replaces the executable a control-channel peer must run (this process's own otherwise).
    void setTrustedExecutableForTesting(const QString& path) { control_channel_->setTrustedExecutable(path); }
    // Replaces the call of host::Server::start (a hook may throw, as a failing start would).
    void setHostStartForTesting(std::function<void(host::Server*)> hook)
    {
        host_role_.setStartForTesting(std::move(hook));
    }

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

private:
    // ControlChannel::Delegate.
    void onControlClientAdmitted(QTcpSocket* socket) final;
    void onControlCommand(const UiControlCommand& command, QTcpSocket* socket) final;
    UiControlResponse refusalResponse() const final;

    // Starts retrying (every 5 s) the router, the relay and the host whose ports another program
    // holds (HeldPortRetry); each takes its port once it is free. Stops when none is left.
    void watchHeldPorts();

    // Writes the ready report once the relay has said whether it listens (or has not in time).
    void reportReadinessWhenSettled();
    void writeReadyReport();

    void executeCommand(const UiControlCommand& command, QTcpSocket* socket);
    // Whether the window at |socket| may answer the confirmation of the client session |id|:
    // an administrator's window any, another only those asked in its own login session (an
    // answer for an id nobody waits under changes nothing and passes).
    bool mayAnswerConfirmation(QTcpSocket* socket, uint32_t id) const;
    UiControlResponse statusResponse(UiControlResponse::Type type) const;

    HostRole host_role_;
    RouterRole router_role_;
    RelayRole relay_role_;
    HeldPortRetry* const held_ports_;
    bool ready_report_pending_ = false;

    ControlChannel* const control_channel_;
    uint16_t ui_control_port_ = 0;

    base::HostId host_id_ = 0;
    QString host_password_;
    proto::internal::RouterState router_state_;

    // Ctrl+C and SIGTERM of a service that no service manager stops.
    std::unique_ptr<base::sys::TerminationSignals> termination_signals_;
    bool stopped_by_signal_ = false;

    Q_DISABLE_COPY_MOVE(KeltoService)
};

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_KELTO_SERVICE_H
