#include "all_in_one/service/kelto_service.h"

#include "all_in_one/service/control_channel.h"
#include "all_in_one/service/held_port_retry.h"
#include "all_in_one/service/kelto_service_ready.h"
#include "all_in_one/service/process_entry.h"
#include "all_in_one/service/router_provisioning.h"
#include "all_in_one/service/service_settings.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/proc_net.h"
#include "base/sys/process_info.h"
#include "base/sys/sessions.h"
#include "base/sys/termination_signals.h"
#include "host/safe_mode_service.h"
#include "host/safe_mode_boot.h"
#include "host/server/register_client_sessions.h"
#include "host/server/server.h"
#include "host/server/service.h"
#include "host/system_settings.h"
#include "host/user_session/user_session_manager.h"
#include "proto/router_common.pb.h"
#include "relay/controller.h"
#include "relay/settings.h"
#include "router/server.h"
#include "router/settings.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

namespace all_in_one {

const char KeltoService::kServiceName[] = "kelto-service";

KeltoService::KeltoService(QObject* parent)
    : base::Service(QLatin1String(kServiceName), parent),
      host_role_(this,
                 [this](host::Server* server) {
                     connect(server, &host::Server::sig_credentialsUpdated, this,
                             &KeltoService::onHostCredentialsUpdated);
                     connect(server, &host::Server::sig_routerStateChanged, this,
                             &KeltoService::onRouterStateChanged);
                     connect(server, &host::Server::sig_connectConfirmationRequest, this,
                             &KeltoService::onConnectConfirmationRequest);
                 }),
      router_role_(this, [this]() { startRouter(); }),
      relay_role_(this,
                  [this](bool failed) {
                      writeReadyReport();
                      if (failed)
                          watchHeldPorts();
                  }),
      // The router first, then the relay, then the host: the order of the held-port warning.
      held_ports_(new HeldPortRetry({ &router_role_, &relay_role_, &host_role_ }, this)),
      control_channel_(new ControlChannel(base::sys::executablePath(), this, this))
{
    LOG(INFO) << "KeltoService Ctor";
}

KeltoService::~KeltoService()
{
    LOG(INFO) << "KeltoService Dtor";
    // Before the rest of the service goes: the channel calls back into it.
    delete control_channel_;
}

// static
const char* KeltoService::powerEventName(uint32_t event)
{
    return host::Service::powerEventName(event);
}

// static
uint16_t KeltoService::uiControlPort(uint16_t host_port)
{
    return static_cast<uint16_t>(host_port + 1);
}

// static
uint64_t KeltoService::raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    {
        LOG(ERROR) << "getrlimit(RLIMIT_NOFILE) failed";
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max)
    {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        {
            LOG(ERROR) << "Unable to raise the descriptor limit from" << before << "to"
                       << limit.rlim_max;
            limit.rlim_cur = before;
        }
    }
    LOG(INFO) << "Descriptor limit:" << limit.rlim_cur;
    if (limit.rlim_cur < kWantedDescriptors)
    {
        LOG(WARNING) << "The descriptor limit" << limit.rlim_cur << "is below" << kWantedDescriptors
                     << ": floods of pending connections can exhaust it";
    }
    return limit.rlim_cur;
}

void KeltoService::onStart()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Service is started";

    // A second service beside the first would wait for its ports and take them when the first
    // ends, while both start user interfaces and publish their channels: the machine runs one.
    {
        const uint16_t control_port = uiControlPort(host::SystemSettings().tcpPort());
        const int64_t other =
            control_port ? otherServiceListeningOn(control_port, control_channel_->trustedExecutable()) : 0;
        if (other > 0)
        {
            ServiceReadyReport report;
            report.pid = QCoreApplication::applicationPid();
            report.failures.append(QStringLiteral("Another Kelto service runs already: PID %1 (%2)")
                                       .arg(other)
                                       .arg(base::sys::processImagePath(other)));
            LOG(ERROR) << report.failures.first() << "; this one ends";
            if (!report.write())
                LOG(ERROR) << "Unable to write the ready report" << ServiceReadyReport::filePath();
            QMetaObject::invokeMethod(QCoreApplication::instance(), []() { QCoreApplication::exit(1); },
                                      Qt::QueuedConnection);
            return;
        }
    }

    // Run by hand in a terminal, only a signal ends the service: Ctrl+C and SIGTERM stop it as the
    // service manager's stop does, so that the user interfaces and agents it started end with it.
    if (!termination_signals_)
    {
        termination_signals_ = std::make_unique<base::sys::TerminationSignals>([this](int signal_number) {
            if (stopped_by_signal_)
                return;
            stopped_by_signal_ = true;
            LOG(INFO) << "Signal" << signal_number << "received: the service stops";
            onStop();
            QCoreApplication::quit();
        });
    }

    // The roles' pending handshakes alone may hold a few thousand descriptors.
    raiseDescriptorLimit();

    // A service or agent killed outright left its channel sockets behind.
    if (const int removed = base::sys::removeSocketsOfEndedProcesses(base::sys::ipcDirectory()); removed > 0)
        LOG(INFO) << "Removed" << removed << "sockets of ended processes from" << base::sys::ipcDirectory();

    // A safe-mode reboot must bring back this service; desktop connections need their sessions.
    host::setRunningServiceName(name());
    host::registerClientSessions();

    // The high priority class: a raised scheduling priority, which only root may set.
    errno = 0;
    if (::setpriority(PRIO_PROCESS, 0, -10) != 0)
    {
        const int error = errno;
        LOG(ERROR) << "SetPriorityClass failed:" << "setpriority(PRIO_PROCESS, 0, -10):" << base::errnoString(error);
    }

    host::leaveSafeModeBoot(QLatin1String(kServiceName));

    {
        const ServiceSettings service_settings;
        if (service_settings.hasDefaultAdminPassword())
        {
            LOG(WARNING) << "The router's default administrator setting still has the default password; set"
                         << ServiceSettings::kAdminPasswordKey << "in" << ServiceSettings::filePath()
                         << "before the router database is first created";
        }
    }

    initRouterConfig();
    initRelayConfig();

    {
        host::SystemSettings settings;
        const uint16_t host_port = settings.tcpPort();
        ui_control_port_ = uiControlPort(host_port);
        LOG(INFO) << "Starting UI control server on port" << ui_control_port_ << "(host port"
                  << host_port << "+ 1)";
        if (!settings.loadError().isEmpty())
        {
            // Its port comes from the host settings file: the default one is not the one the
            // main windows of this machine look for.
            ui_control_port_ = 0;
            LOG(ERROR) << "The host settings file" << settings.filePath() << "cannot be used ("
                       << settings.loadError() << "); the UI control server is not started";
        }
        // Port 0 would bind a random port that no main window can find.
        else if (ui_control_port_ == 0)
        {
            LOG(ERROR) << "The host port" << host_port
                       << "leaves no port for the UI control server; it is not started";
        }
        else
        {
            startUiControlServer();
        }
    }

    LOG(INFO) << "Auto-starting router server...";
    startRouter();

    LOG(INFO) << "Auto-starting relay server...";
    startRelay();

    if (host::SystemSettings().isHostEnabled())
    {
        LOG(INFO) << "Host is enabled in settings, auto-starting...";
        startHost();
    }
    else
    {
        LOG(INFO) << "Host is disabled in settings, waiting for UI commands";
    }

    // A role whose port another program holds takes it once it is free.
    watchHeldPorts();

    reportReadinessWhenSettled();
}

void KeltoService::reportReadinessWhenSettled()
{
    ready_report_pending_ = true;
    if (relay_role_.controller() && relay_role_.state() == RoleState::STARTING)
    {
        QTimer::singleShot(kRelayListenWaitMs, this, [this]() { writeReadyReport(); });
        return;
    }
    writeReadyReport();
}

void KeltoService::writeReadyReport()
{
    if (!ready_report_pending_)
        return;
    ready_report_pending_ = false;

    ServiceReadyReport report;
    report.pid = QCoreApplication::applicationPid();
    report.failures = readinessFailures();
    for (const QString& failure : std::as_const(report.failures))
        LOG(ERROR) << "Not ready:" << failure;
    if (!report.write())
        LOG(ERROR) << "Unable to write the ready report" << ServiceReadyReport::filePath();
    else if (report.failures.isEmpty())
        LOG(INFO) << "Every role listens; ready report written";
}

QStringList KeltoService::readinessFailures() const
{
    const auto held = [](uint16_t port) -> QString {
        const QString owner = portOwnerDescription(port);
        if (owner.startsWith(QLatin1String("PID ")))
            return QStringLiteral(": the port is held by ") + owner;
        if (owner == QLatin1String("unknown"))
            return QStringLiteral(": the port is held by another program");
        return QStringLiteral(" (see the service log)");
    };

    QStringList failures;
    // A damaged host settings file stops the UI control channel too: said once, with the host.
    const host::SystemSettings host_settings;
    if (host_settings.loadError().isEmpty())
    {
        if (ui_control_port_ == 0)
            failures.append(QStringLiteral("The UI control channel has no port: the host port is 65535"));
        else if (uiControlListeningPort() == 0)
            failures.append(QStringLiteral("The UI control channel cannot listen on port %1").arg(ui_control_port_) +
                            held(ui_control_port_));
    }

    if (!router_role_.server())
    {
        const int port = router::Settings().port();
        if (!router_role_.startError().isEmpty())
            failures.append(QStringLiteral("The router did not start: ") + router_role_.startError());
        else
            failures.append(QStringLiteral("The router cannot listen on port %1").arg(port) +
                            held(static_cast<uint16_t>(port)));
    }

    if (!relay_role_.controller())
    {
        const relay::Settings settings;
        if (!settings.loadError().isEmpty())
            failures.append(QStringLiteral("The relay did not start: its file %1 cannot be used (%2); repair or remove it")
                                .arg(settings.filePath(), settings.loadError()));
        else
            failures.append(QStringLiteral("The relay did not start: its settings are not valid (see the service log)"));
    }
    else if (relay_role_.state() != RoleState::RUNNING)
    {
        const uint16_t port = relay::Settings().peerPort();
        if (relay_role_.state() == RoleState::FAILED)
            failures.append(QStringLiteral("The relay cannot listen on port %1").arg(port) + held(port));
        else
            failures.append(QStringLiteral("The relay did not begin to listen on port %1 within %2 s")
                                .arg(port)
                                .arg(kRelayListenWaitMs / 1000));
    }

    if (!host_settings.loadError().isEmpty())
    {
        failures.append(QStringLiteral("The host and its UI control channel did not start: their file %1 cannot be "
                                       "used (%2); repair or remove it")
                            .arg(host_settings.filePath(), host_settings.loadError()));
    }
    else if (host_settings.isHostEnabled())
    {
        const uint16_t port = host_settings.tcpPort();
        if (!host_role_.server())
            failures.append(QStringLiteral("The host server did not start (see the service log)"));
        else if (host_role_.server()->listeningPort() == 0)
            failures.append(QStringLiteral("The host cannot listen on port %1").arg(port) + held(port));
    }
    return failures;
}

void KeltoService::onStop()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Service stopping...";

    relay_role_.stop();
    held_ports_->stop();

    stopRouter();

    // The user interfaces the service started in the user sessions end with it.
    host::UserSessionManager::setKeepUserInterfacesRunning(false);
    host_role_.end();

    control_channel_->closeClients();

    LOG(INFO) << "Service is stopped";
}

void KeltoService::onSessionEvent(base::SessionStatus status, base::SessionId session_id)
{
    DCHECK_ON_OWN_THREAD(this);
    host::Service::forwardSessionEvent(host_role_.server(), status, session_id);
}

void KeltoService::onPowerEvent(uint32_t event)
{
    DCHECK_ON_OWN_THREAD(this);
    host::Service::forwardPowerEvent(host_role_.server(), event);
}

void KeltoService::initRouterConfig()
{
    RouterProvisioning::prepareRouter();
}

void KeltoService::initRelayConfig()
{
    RouterProvisioning::prepareRelay();
}

UiControlResponse KeltoService::statusResponse(UiControlResponse::Type type) const
{
    UiControlResponse response;
    response.type = type;
    response.status = hostStatus();
    return response;
}

void KeltoService::startHost()
{
    if (host_role_.server())
    {
        LOG(WARNING) << "Host server already running, sending confirmation";
        UiControlResponse response = statusResponse(UiControlResponse::HOST_STARTED);
        response.router_state = router_state_;
        response.router_server_state = routerServerState();
        broadcastResponse(response);
        return;
    }

    router_state_.set_state(proto::internal::RouterState::DISABLED);
    QString error;
    if (!host_role_.start(&error))
    {
        UiControlResponse response = statusResponse(UiControlResponse::SERVICE_ERROR);
        response.error_message = error;
        broadcastResponse(response);
        return;
    }

    watchHeldPorts();
    UiControlResponse response = statusResponse(UiControlResponse::HOST_STARTED);
    response.router_state = router_state_;
    response.router_server_state = routerServerState();
    broadcastResponse(response);
}

void KeltoService::stopHost()
{
    if (!host_role_.server())
    {
        LOG(WARNING) << "Host server not running, sending confirmation";
        UiControlResponse response = statusResponse(UiControlResponse::HOST_STOPPED);
        response.router_server_state = routerServerState();
        broadcastResponse(response);
        return;
    }

    host_role_.stop();
    host_id_ = 0;
    host_password_ = QString();
    router_state_.set_state(proto::internal::RouterState::DISABLED);

    UiControlResponse response = statusResponse(UiControlResponse::HOST_STOPPED);
    response.router_state = router_state_;
    response.router_server_state = routerServerState();
    broadcastResponse(response);
}

void KeltoService::startRouter()
{
    if (router_role_.server())
    {
        LOG(WARNING) << "Router server already running";
        return;
    }

    QString error;
    if (router_role_.start(&error))
    {
        UiControlResponse response = statusResponse(UiControlResponse::ROUTER_STARTED);
        response.router_server_state = routerServerState();
        broadcastResponse(response);
        return;
    }

    watchHeldPorts();
    UiControlResponse response = statusResponse(UiControlResponse::SERVICE_ERROR);
    response.error_message = error;
    // The failure's broadcast has always said stopped, while the state itself holds START_FAILED
    // (the next status says so): the windows read it so.
    response.router_server_state = ROUTER_SERVER_STOPPED;
    broadcastResponse(response);
}

void KeltoService::watchHeldPorts()
{
    held_ports_->watch();
}

void KeltoService::stopRouter()
{
    if (!router_role_.stop())
        return;

    UiControlResponse response = statusResponse(UiControlResponse::ROUTER_STOPPED);
    response.router_server_state = routerServerState();
    broadcastResponse(response);
}

void KeltoService::startRelay()
{
    relay_role_.start(nullptr);
}

void KeltoService::onHostCredentialsUpdated(base::HostId host_id, const QString& password)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Host credentials updated: " << host_id;
    host_id_ = host_id;
    host_password_ = password;

    UiControlResponse response = statusResponse(UiControlResponse::CREDENTIALS);
    response.host_id = static_cast<qint64>(host_id_);
    response.password = host_password_;
    broadcastResponse(response);
}

void KeltoService::onRouterStateChanged(const proto::internal::RouterState& router_state)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Router state changed: " << static_cast<int>(router_state.state());
    router_state_ = router_state;

    UiControlResponse response = statusResponse(UiControlResponse::ROUTER_STATE);
    response.router_state = router_state_;
    broadcastResponse(response);
}

void KeltoService::onConnectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Forwarding connection confirmation request to UI";
    UiControlResponse response = statusResponse(UiControlResponse::CONNECT_CONFIRMATION_REQUEST);
    response.confirmation_request = request;
    // Only the windows that may answer it are asked.
    const QList<QTcpSocket*> sockets = control_channel_->clients();
    for (QTcpSocket* socket : sockets)
    {
        if (mayAnswerConfirmation(socket, request.id()))
            control_channel_->send(socket, response);
    }
}

bool KeltoService::mayAnswerConfirmation(QTcpSocket* socket, uint32_t id) const
{
    if (control_channel_->isAdministrator(socket))
        return true;
    host::Server* server = host_role_.server();
    const base::SessionId asked = server ? server->confirmationSessionId(id) : base::sys::kInvalidSessionId;
    if (asked == base::sys::kInvalidSessionId)
        return true;
    const uint32_t window = control_channel_->sessionOf(socket);
    return window != 0 && window == asked;
}

uint16_t KeltoService::uiControlListeningPort() const
{
    return control_channel_->listeningPort();
}

void KeltoService::startUiControlServer()
{
    control_channel_->listen(ui_control_port_);
}

// static
QList<int64_t> KeltoService::serviceProcesses(const QString& executable)
{
    return all_in_one::serviceProcesses(executable);
}

// static
int64_t KeltoService::otherServiceListeningOn(uint16_t port, const QString& executable)
{
    const int64_t self = QCoreApplication::applicationPid();
    for (const int64_t pid : serviceProcesses(executable))
    {
        if (pid != self && base::sys::isTcpListenerOwnedByProcess(port, pid))
            return pid;
    }
    return 0;
}

// static
QString KeltoService::portOwnerDescription(uint16_t port)
{
    return ControlChannel::portOwnerDescription(port);
}

void KeltoService::onControlClientAdmitted(QTcpSocket* /*socket*/)
{
    UiControlResponse response = statusResponse(UiControlResponse::HOST_STATUS);
    response.host_id = static_cast<qint64>(host_id_);
    response.password = host_password_;
    response.router_state = router_state_;
    response.router_server_state = routerServerState();
    broadcastResponse(response);
    LOG(INFO) << "Sent initial status to UI client";
}

void KeltoService::onControlCommand(const UiControlCommand& command, QTcpSocket* socket)
{
    executeCommand(command, socket);
}

UiControlResponse KeltoService::refusalResponse() const
{
    UiControlResponse response = statusResponse(UiControlResponse::SERVICE_ERROR);
    response.router_server_state = routerServerState();
    return response;
}

void KeltoService::executeCommand(const UiControlCommand& command, QTcpSocket* socket)
{
    switch (command.type)
    {
        case UiControlCommand::START_HOST:
            startHost();
            break;

        case UiControlCommand::STOP_HOST:
            stopHost();
            break;

        case UiControlCommand::GET_STATUS:
        {
            UiControlResponse response = statusResponse(UiControlResponse::HOST_STATUS);
            response.host_id = static_cast<qint64>(host_id_);
            response.password = host_password_;
            response.router_state = router_state_;
            response.router_server_state = routerServerState();
            broadcastResponse(response);
            break;
        }

        case UiControlCommand::GET_CREDENTIALS:
        {
            UiControlResponse response = statusResponse(UiControlResponse::CREDENTIALS);
            response.host_id = static_cast<qint64>(host_id_);
            response.password = host_password_;
            broadcastResponse(response);
            break;
        }

        case UiControlCommand::CONNECT_CONFIRMATION_RESPONSE:
            LOG(INFO) << "Received connection confirmation response:" << command.confirmation.id()
                      << " accept:" << command.confirmation.accept_connection();
            if (!mayAnswerConfirmation(socket, command.confirmation.id()))
            {
                const QString refusal =
                    QStringLiteral("Only a window of the session the connection was asked in may answer it.");
                LOG(WARNING) << "Refused the answer to connection confirmation" << command.confirmation.id()
                             << "from" << socket->peerAddress().toString() << "port" << socket->peerPort()
                             << "(session" << control_channel_->sessionOf(socket) << "):" << refusal;
                control_channel_->sendRefusal(socket, refusal);
                break;
            }
            if (host_role_.server())
            {
                host_role_.server()->onConnectConfirmation(command.confirmation.id(),
                                                    command.confirmation.accept_connection());
            }
            break;

        case UiControlCommand::GENERATE_PASSWORD:
            LOG(INFO) << "Received request to generate new password";
            if (host_role_.server())
                host_role_.server()->onChangeOneTimePassword();
            else
                LOG(WARNING) << "Host server not running, cannot generate password";
            break;

        case UiControlCommand::START_ROUTER:
            LOG(INFO) << "Received request to start router server";
            startRouter();
            break;

        case UiControlCommand::STOP_ROUTER:
            LOG(INFO) << "Received request to stop router server";
            stopRouter();
            break;

        default:
            LOG(WARNING) << "Unknown UI control command:" << command.type;
            break;
    }
}

void KeltoService::broadcastResponse(const UiControlResponse& response)
{
    control_channel_->broadcast(response);
}

} // namespace all_in_one
