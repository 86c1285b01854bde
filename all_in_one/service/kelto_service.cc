// Past 800 lines on purpose: the control channel's commands act on every server the service runs.
#include "all_in_one/service/kelto_service.h"

#include "all_in_one/service/kelto_service_ready.h"
#include "all_in_one/service/process_entry.h"
#include "all_in_one/service/service_settings.h"
#include "base/crypto/key_pair.h"
#include "base/crypto/random.h"
#include "base/logging.h"
#include "base/net/own_sockets.h"
#include "base/peer/user.h"
#include "base/sequence_checker.h"
#include "base/sys/identity.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/proc_net.h"
#include "base/sys/process_info.h"
#include "base/sys/sessions.h"
#include "base/sys/termination_signals.h"
#include "base/win/safe_mode.h"
#include "host/server/register_client_sessions.h"
#include "host/host_storage.h"
#include "host/desktop/safe_mode_service.h"
#include "host/server/server.h"
#include "host/server/service.h"
#include "host/system_settings.h"
#include "host/user_session/user_session_manager.h"
#include "proto/router_common.pb.h"
#include "relay/controller.h"
#include "relay/settings.h"
#include "router/database_sqlite.h"
#include "router/server.h"
#include "router/settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QPointer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

#include <sys/resource.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

namespace all_in_one {

namespace {

constexpr int kUiControlRetryMs = 5000;
constexpr int kSeedKeySize = 64;
// The router session kinds the default administrator may open: ADMIN 1 and CLIENT 2.
constexpr uint32_t kAdminSessions = 3;

QString canonicalExecutable(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// The other end of |socket| is a socket this process opened to forward a client's connection.
bool comesFromForwarding(QTcpSocket* socket)
{
    std::error_code error;
    const asio::ip::address address =
        asio::ip::make_address(socket->peerAddress().toString().toStdString(), error);
    return !error && base::own_sockets::isForwardingPeer(asio::ip::tcp::endpoint(address, socket->peerPort()));
}

// What a machine-wide command is called in its refusal.
QString commandDescription(qint32 type)
{
    switch (type)
    {
        case UiControlCommand::START_HOST: return QStringLiteral("start the host");
        case UiControlCommand::STOP_HOST: return QStringLiteral("stop the host");
        case UiControlCommand::GENERATE_PASSWORD: return QStringLiteral("make a new one-time password");
        case UiControlCommand::START_ROUTER: return QStringLiteral("start the router");
        case UiControlCommand::STOP_ROUTER: return QStringLiteral("stop the router");
        default: return QStringLiteral("change the service");
    }
}

} // namespace

const char KeltoService::kServiceName[] = "kelto-service";

KeltoService::KeltoService(QObject* parent)
    : base::Service(QLatin1String(kServiceName), parent),
      trusted_executable_(base::sys::executablePath())
{
    LOG(INFO) << "KeltoService Ctor";
}

KeltoService::~KeltoService()
{
    LOG(INFO) << "KeltoService Dtor";
    // A check under way posts its result to this object: it must finish first.
    if (peer_check_pool_)
        peer_check_pool_->waitForDone();
    base::own_sockets::removeListener(ui_control_registered_port_);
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
        const int64_t other = control_port ? otherServiceListeningOn(control_port, trusted_executable_) : 0;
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

    {
        host::HostStorage storage;
        if (storage.isBootToSafeMode())
        {
            storage.setBootToSafeMode(false);
            storage.sync();

            if (base::setSafeMode(false))
                LOG(INFO) << "Safe mode is disabled";
            else
                LOG(ERROR) << "Failed to turn off boot in safe mode";

            if (base::setSafeModeService(QLatin1String(kServiceName), false))
                LOG(INFO) << "Service removed from safe mode loading";
            else
                LOG(ERROR) << "Failed to remove service from boot in Safe Mode";
        }
    }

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
        host_status_ = 0;
        LOG(INFO) << "Host is disabled in settings, waiting for UI commands";
    }

    // A role whose port another program holds takes it once it is free.
    watchHeldPorts();

    reportReadinessWhenSettled();
}

void KeltoService::reportReadinessWhenSettled()
{
    ready_report_pending_ = true;
    if (relay_controller_ && relay_listen_ == RelayListen::PENDING)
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

    if (!router_server_)
    {
        const int port = router::Settings().port();
        if (!router_start_error_.isEmpty())
            failures.append(QStringLiteral("The router did not start: ") + router_start_error_);
        else
            failures.append(QStringLiteral("The router cannot listen on port %1").arg(port) +
                            held(static_cast<uint16_t>(port)));
    }

    if (!relay_controller_)
    {
        const relay::Settings settings;
        if (!settings.loadError().isEmpty())
            failures.append(QStringLiteral("The relay did not start: its file %1 cannot be used (%2); repair or remove it")
                                .arg(settings.filePath(), settings.loadError()));
        else
            failures.append(QStringLiteral("The relay did not start: its settings are not valid (see the service log)"));
    }
    else if (relay_listen_ != RelayListen::LISTENING)
    {
        const uint16_t port = relay::Settings().peerPort();
        if (relay_listen_ == RelayListen::FAILED)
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
        if (!host_server_)
            failures.append(QStringLiteral("The host server did not start (see the service log)"));
        else if (host_server_->listeningPort() == 0)
            failures.append(QStringLiteral("The host cannot listen on port %1").arg(port) + held(port));
    }
    return failures;
}

void KeltoService::onStop()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Service stopping...";

    if (relay_controller_)
    {
        LOG(INFO) << "Stopping relay controller...";
        delete relay_controller_;
        relay_controller_ = nullptr;
        LOG(INFO) << "Relay controller stopped";
    }

    if (held_ports_timer_)
        held_ports_timer_->stop();
    router_port_held_ = false;
    relay_port_held_ = false;
    host_port_held_ = false;

    stopRouter();

    // The user interfaces the service started in the user sessions end with it.
    host::UserSessionManager::setKeepUserInterfacesRunning(false);
    delete host_server_;
    host_server_ = nullptr;

    const QList<QTcpSocket*> sockets = ui_control_sockets_;
    ui_control_sockets_.clear();
    ui_control_buffers_.clear();
    ui_control_roles_.clear();
    for (QTcpSocket* socket : sockets)
    {
        socket->disconnect(this);
        socket->disconnectFromHost();
        socket->deleteLater();
    }

    LOG(INFO) << "Service is stopped";
}

void KeltoService::onSessionEvent(base::SessionStatus status, base::SessionId session_id)
{
    DCHECK_ON_OWN_THREAD(this);
    host::Service::forwardSessionEvent(host_server_, status, session_id);
}

void KeltoService::onPowerEvent(uint32_t event)
{
    DCHECK_ON_OWN_THREAD(this);
    host::Service::forwardPowerEvent(host_server_, event);
}

void KeltoService::initRouterConfig()
{
    LOG(INFO) << "Initializing router configuration...";
    router::Settings settings;
    LOG(INFO) << "Router settings file path:" << settings.filePath();

    if (!settings.loadError().isEmpty())
    {
        // A new key pair over it would lock out every host and relay that knows the old key.
        LOG(ERROR) << "The router settings file" << settings.filePath() << "cannot be used ("
                   << settings.loadError() << "); the router does not start until it is repaired or removed";
    }
    else if (!settings.privateKey().isEmpty() && !settings.publicKey().isEmpty())
    {
        LOG(INFO) << "Router keys already exist in settings";
    }
    else
    {
        LOG(INFO) << "Router keys missing, generating new X25519 key pair...";
        const base::KeyPair key_pair = base::KeyPair::create(base::KeyPair::Type::X25519);
        if (!key_pair.isValid())
        {
            LOG(ERROR) << "Failed to generate X25519 key pair";
            return;
        }
        const QByteArray private_key = key_pair.privateKey();
        const QByteArray public_key = key_pair.publicKey();
        if (private_key.isEmpty() || public_key.isEmpty())
        {
            LOG(ERROR) << "Empty keys generated";
            return;
        }
        LOG(INFO) << "X25519 key pair generated successfully";
        const QByteArray seed_key = base::Random::byteArray(kSeedKeySize);
        if (seed_key.isEmpty())
        {
            LOG(ERROR) << "Failed to generate seed key";
            return;
        }

        // A file that exists keeps what its administrator wrote (port, interface, white lists):
        // only the key fields are replaced.
        if (!QFileInfo::exists(settings.filePath()))
            settings.reset();
        settings.setPrivateKey(private_key);
        settings.setPublicKey(public_key);
        settings.setSeedKey(seed_key);
        if (settings.save())
            LOG(INFO) << "Router keys saved to settings";
    }

    {
        host::SystemSettings system_settings;
        const QString router_address = system_settings.routerAddress();
        if (router_address.isEmpty())
        {
            LOG(WARNING) << "Host router address is empty, host will not register with any router "
                            "until a router address is configured in Settings";
        }
        else
        {
            LOG(INFO) << "Preserving configured host router:" << router_address
                      << " port:" << system_settings.routerPort();
        }
    }

    router::DatabaseFactorySqlite factory;
    std::unique_ptr<router::Database> database = factory.createDatabase();
    if (!database)
    {
        // The accounts are the administrator's from now on: one deleted, renamed or disabled
        // stays so.
        if (!factory.openDatabase())
        {
            LOG(ERROR) << "Failed to create or open router database";
            return;
        }
        LOG(INFO) << "Router database already exists";
        return;
    }
    LOG(INFO) << "Router database created successfully";

    const ServiceSettings service_settings;
    base::User user = base::User::create(QStringLiteral("admin"), service_settings.defaultAdminPassword());
    if (!user.isValid())
    {
        LOG(ERROR) << "Failed to create default admin user";
    }
    else
    {
        user.sessions = kAdminSessions;
        user.flags = base::User::FLAG_ENABLED;
        if (database->addUser(user))
            LOG(INFO) << "Default admin user created successfully";
        else
            LOG(ERROR) << "Failed to add the default admin user";
    }
    database.reset();
}

void KeltoService::initRelayConfig()
{
    LOG(INFO) << "Initializing relay configuration...";
    relay::Settings settings;
    LOG(INFO) << "Relay settings file path:" << settings.filePath();

    if (!settings.loadError().isEmpty())
    {
        LOG(ERROR) << "The relay settings file" << settings.filePath() << "cannot be used (" << settings.loadError()
                   << "); the relay does not start until it is repaired or removed";
        return;
    }

    if (settings.isEmpty())
    {
        LOG(INFO) << "Relay configuration missing, creating defaults...";
        settings.reset();
    }

    // The relay reaches the router inside this same process.
    settings.setRouterAddress(QStringLiteral("127.0.0.1"));

    const QByteArray router_public_key = router::Settings().publicKey();
    if (router_public_key.isEmpty())
    {
        LOG(WARNING) << "Router public key not available for relay configuration";
    }
    else
    {
        settings.setRouterPublicKey(router_public_key);
        LOG(INFO) << "Relay router public key set from router settings";
    }

    if (settings.peerAddress().isEmpty())
        settings.setPeerAddress(QStringLiteral("127.0.0.1"));

    if (settings.save())
        LOG(INFO) << "Relay configuration initialized and saved to:" << settings.filePath();
}

UiControlResponse KeltoService::statusResponse(UiControlResponse::Type type) const
{
    UiControlResponse response;
    response.type = type;
    response.status = host_status_;
    return response;
}

void KeltoService::startHost()
{
    if (host_server_)
    {
        LOG(WARNING) << "Host server already running, sending confirmation";
        UiControlResponse response = statusResponse(UiControlResponse::HOST_STARTED);
        response.router_state = router_state_;
        response.router_server_state = router_server_state_;
        broadcastResponse(response);
        return;
    }

    LOG(INFO) << "Starting host server...";
    host_status_ = 1;
    router_state_.set_state(proto::internal::RouterState::DISABLED);
    try
    {
        host_server_ = new host::Server(this);
        connect(host_server_, &host::Server::sig_credentialsUpdated,
                this, &KeltoService::onHostCredentialsUpdated);
        connect(host_server_, &host::Server::sig_routerStateChanged,
                this, &KeltoService::onRouterStateChanged);
        connect(host_server_, &host::Server::sig_connectConfirmationRequest,
                this, &KeltoService::onConnectConfirmationRequest);
        if (host_start_)
            host_start_(host_server_);
        else
            host_server_->start();
        if (!host_server_->startError().isEmpty())
            throw std::runtime_error(host_server_->startError().toStdString());
    }
    catch (const std::exception& error)
    {
        LOG(ERROR) << "Failed to start host server: " << error.what();
        // A server that failed half-way is not kept: the next START_HOST starts afresh.
        delete host_server_;
        host_server_ = nullptr;
        host_status_ = 4;
        UiControlResponse response = statusResponse(UiControlResponse::SERVICE_ERROR);
        response.error_message = QString::fromLocal8Bit(error.what());
        broadcastResponse(response);
        return;
    }

    host_status_ = 2;
    LOG(INFO) << "Host server started successfully";
    watchHeldPorts();
    UiControlResponse response = statusResponse(UiControlResponse::HOST_STARTED);
    response.router_state = router_state_;
    response.router_server_state = router_server_state_;
    broadcastResponse(response);
}

void KeltoService::stopHost()
{
    if (!host_server_)
    {
        LOG(WARNING) << "Host server not running, sending confirmation";
        UiControlResponse response = statusResponse(UiControlResponse::HOST_STOPPED);
        response.router_server_state = router_server_state_;
        broadcastResponse(response);
        return;
    }

    LOG(INFO) << "Stopping host server...";
    host_status_ = 3;
    delete host_server_;
    host_server_ = nullptr;
    host_id_ = 0;
    host_password_ = QString();
    host_status_ = 0;
    router_state_.set_state(proto::internal::RouterState::DISABLED);
    LOG(INFO) << "Host server stopped";

    UiControlResponse response = statusResponse(UiControlResponse::HOST_STOPPED);
    response.router_state = router_state_;
    response.router_server_state = router_server_state_;
    broadcastResponse(response);
}

void KeltoService::startRouter()
{
    if (router_server_)
    {
        LOG(WARNING) << "Router server already running";
        return;
    }

    LOG(INFO) << "Starting router server...";
    router_server_state_ = 1;
    QString error_message;
    try
    {
        router_start_error_.clear();
        router_listen_failed_ = false;
        router_server_ = new router::Server(this);
        if (router_server_->start())
        {
            router_server_state_ = 2;
            LOG(INFO) << "Router server started successfully";
            UiControlResponse response = statusResponse(UiControlResponse::ROUTER_STARTED);
            response.router_server_state = 2;
            broadcastResponse(response);
            return;
        }
        LOG(ERROR) << "Failed to start router server";
        error_message = QStringLiteral("Failed to start router server");
    }
    catch (const std::exception& error)
    {
        LOG(ERROR) << "Failed to start router server: " << error.what();
        error_message = QString::fromLocal8Bit(error.what());
    }

    router_server_state_ = 3;
    if (router_server_)
    {
        router_start_error_ = router_server_->startError();
        router_listen_failed_ = router_server_->listenFailed();
    }
    delete router_server_;
    router_server_ = nullptr;
    watchHeldPorts();
    UiControlResponse response = statusResponse(UiControlResponse::SERVICE_ERROR);
    response.error_message = error_message;
    response.router_server_state = 0;
    broadcastResponse(response);
}

// static
bool KeltoService::isPortFree(const QString& listen_interface, uint16_t port)
{
    QHostAddress address(QHostAddress::Any);
    if (!listen_interface.isEmpty() && !address.setAddress(listen_interface))
        return false;
    QTcpServer probe;
    return probe.listen(address, port);
}

bool KeltoService::isRouterPortHeld() const
{
    if (router_server_state_ != 3)
        return false;
    const router::Settings settings;
    return !isPortFree(settings.listenInterface(), static_cast<uint16_t>(settings.port()));
}

bool KeltoService::isHostPortHeld() const
{
    if (!host_server_ || host_server_->listeningPort() != 0)
        return false;
    return !isPortFree(QString(), host::SystemSettings().tcpPort());
}

bool KeltoService::isRelayPortHeld() const
{
    if (!relay_controller_ || relay_listen_ != RelayListen::FAILED)
        return false;
    const relay::Settings settings;
    return !isPortFree(settings.listenInterface(), settings.peerPort());
}

void KeltoService::watchHeldPorts()
{
    // A role whose listener failed waits for its port even when the port looks free by now:
    // another program may have held it only for the moment of the bind. The retry tries it once
    // the port is free.
    router_port_held_ = router_server_state_ == 3 && router_listen_failed_;
    relay_port_held_ = relay_controller_ && relay_listen_ == RelayListen::FAILED;
    host_port_held_ = isHostPortHeld();
    if (!router_port_held_ && !relay_port_held_ && !host_port_held_)
    {
        if (held_ports_timer_)
            held_ports_timer_->stop();
        return;
    }
    if (!held_ports_timer_)
    {
        held_ports_timer_ = new QTimer(this);
        held_ports_timer_->setInterval(kUiControlRetryMs);
        connect(held_ports_timer_, &QTimer::timeout, this, &KeltoService::retryHeldPorts);
    }
    if (!held_ports_timer_->isActive())
    {
        LOG(WARNING) << "Another program holds the port of the"
                     << (router_port_held_ ? "router" : (relay_port_held_ ? "relay" : "host"))
                     << "; retrying every" << kUiControlRetryMs / 1000 << "s";
        held_ports_timer_->start();
    }
}

void KeltoService::retryHeldPorts()
{
    DCHECK_ON_OWN_THREAD(this);
    // Only once the port is free: a start against a held port would only log its failure again.
    if (router_port_held_ && !isRouterPortHeld())
    {
        router_port_held_ = false;
        if (router_server_state_ == 3)
        {
            LOG(INFO) << "The router's port is free again";
            startRouter();
        }
    }
    if (relay_port_held_ && !isRelayPortHeld())
    {
        relay_port_held_ = false;
        if (relay_controller_ && relay_listen_ == RelayListen::FAILED)
        {
            LOG(INFO) << "The relay's port is free again";
            delete relay_controller_;
            relay_controller_ = nullptr;
            startRelay();
        }
    }
    if (host_port_held_ && !isHostPortHeld())
    {
        host_port_held_ = false;
        if (host_server_)
        {
            LOG(INFO) << "The host's port is free again";
            host_server_->listenAgain();
            // Another program can take the port between the check and the bind: the listener is
            // tried again at the next tick until it has its port.
            host_port_held_ = host_server_->listeningPort() == 0;
        }
    }
    if (!router_port_held_ && !relay_port_held_ && !host_port_held_ && held_ports_timer_)
        held_ports_timer_->stop();
}

void KeltoService::stopRouter()
{
    if (!router_server_)
    {
        LOG(WARNING) << "Router server not running";
        return;
    }

    LOG(INFO) << "Stopping router server...";
    delete router_server_;
    router_server_ = nullptr;
    router_server_state_ = 0;
    LOG(INFO) << "Router server stopped";

    UiControlResponse response = statusResponse(UiControlResponse::ROUTER_STOPPED);
    response.router_server_state = 0;
    broadcastResponse(response);
}

void KeltoService::startRelay()
{
    if (relay_controller_)
    {
        LOG(WARNING) << "Relay controller already running";
        return;
    }

    LOG(INFO) << "Starting relay controller...";
    {
        relay::Settings settings;
        LOG(INFO) << "Relay config file:" << settings.filePath();
        LOG(INFO) << "Relay router address:" << settings.routerAddress();
        LOG(INFO) << "Relay router port:" << settings.routerPort();
        LOG(INFO) << "Relay router public key length:" << settings.routerPublicKey().size();
        LOG(INFO) << "Relay peer address:" << settings.peerAddress();
        LOG(INFO) << "Relay peer port:" << settings.peerPort();
    }

    relay_controller_ = new relay::Controller(this);
    relay_listen_ = RelayListen::PENDING;
    connect(relay_controller_, &relay::Controller::sig_listening, this, [this]() {
        relay_listen_ = RelayListen::LISTENING;
        writeReadyReport();
    });
    connect(relay_controller_, &relay::Controller::sig_listenFailed, this, [this]() {
        relay_listen_ = RelayListen::FAILED;
        writeReadyReport();
        watchHeldPorts();
    });
    if (relay_controller_->start())
    {
        LOG(INFO) << "Relay controller started successfully";
        return;
    }
    LOG(ERROR) << "Failed to start relay controller - check logs above for validation errors";
    delete relay_controller_;
    relay_controller_ = nullptr;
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
    const QByteArray frame = frameResponse(response.serialize());
    const QList<QTcpSocket*> sockets = ui_control_sockets_;
    for (QTcpSocket* socket : sockets)
    {
        if (mayAnswerConfirmation(socket, request.id()))
            writeFrame(socket, frame);
    }
}

bool KeltoService::mayAnswerConfirmation(QTcpSocket* socket, uint32_t id) const
{
    if (ui_control_roles_.value(socket, PeerRole::REFUSED) == PeerRole::ADMINISTRATOR)
        return true;
    const base::SessionId asked = host_server_ ? host_server_->confirmationSessionId(id) : base::sys::kInvalidSessionId;
    if (asked == base::sys::kInvalidSessionId)
        return true;
    const uint32_t window = ui_control_sessions_.value(socket, 0);
    return window != 0 && window == asked;
}

uint16_t KeltoService::uiControlListeningPort() const
{
    if (!ui_control_server_ || !ui_control_server_->isListening())
        return 0;
    return ui_control_server_->serverPort();
}

void KeltoService::startUiControlServer()
{
    if (!ui_control_server_)
    {
        ui_control_server_ = new QTcpServer(this);
        connect(ui_control_server_, &QTcpServer::newConnection, this, &KeltoService::onNewTcpConnection);
    }

    if (ui_control_server_->listen(QHostAddress(QHostAddress::LocalHost), ui_control_port_))
    {
        if (ui_control_retry_timer_)
            ui_control_retry_timer_->stop();
        LOG(INFO) << "UI control server started successfully on port" << ui_control_port_;
        if (!ui_control_registered_port_)
        {
            ui_control_registered_port_ = ui_control_server_->serverPort();
            base::own_sockets::addListener(ui_control_registered_port_);
        }
        publishControlPort(ui_control_port_);
        return;
    }

    if (!ui_control_listen_failure_reported_)
    {
        ui_control_listen_failure_reported_ = true;
        LOG(ERROR) << "Failed to start UI control server on port" << ui_control_port_ << ":"
                   << ui_control_server_->errorString() + QStringLiteral(", held by ") +
                          portOwnerDescription(ui_control_port_)
                   << "; retrying every" << kUiControlRetryMs / 1000 << "s";
    }

    if (!ui_control_retry_timer_)
    {
        ui_control_retry_timer_ = new QTimer(this);
        ui_control_retry_timer_->setInterval(kUiControlRetryMs);
        connect(ui_control_retry_timer_, &QTimer::timeout, this, &KeltoService::startUiControlServer);
    }
    if (!ui_control_retry_timer_->isActive())
        ui_control_retry_timer_->start();
}

// static
QList<int64_t> KeltoService::serviceProcesses(const QString& executable)
{
    // The service runs as root.
    QList<int64_t> pids;
    for (const base::sys::ProcessCommandLine& process : base::sys::processesOfExecutable(executable, 0))
    {
        if (scanProcessArguments(process.arguments).role == ProcessRole::SERVICE &&
            !isServiceCommand(process.arguments))
        {
            pids.append(process.pid);
        }
    }
    return pids;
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
    bool any_listener = false;
    for (const base::sys::TcpSocketEntry& entry : base::sys::tcpTable())
    {
        if (entry.state != base::sys::kTcpStateListen || entry.local_port != port)
            continue;
        any_listener = true;
        const std::optional<int64_t> pid = entry.inode ? base::sys::processOfSocketInode(entry.inode)
                                                       : std::nullopt;
        if (!pid)
            return QStringLiteral("unknown");
        QString path = base::sys::processImagePath(*pid);
        if (path.isEmpty())
            path = QStringLiteral("unknown");
        return QStringLiteral("PID %1 (%2)").arg(*pid).arg(path);
    }
    return any_listener ? QStringLiteral("unknown") : QStringLiteral("no listener");
}

// static
KeltoService::PeerEnds KeltoService::peerEnds(QTcpSocket* socket)
{
    PeerEnds ends;
    bool ok = false;
    ends.peer_address = socket->peerAddress().toIPv4Address(&ok);
    bool local_ok = false;
    ends.local_address = socket->localAddress().toIPv4Address(&local_ok);
    ends.valid = ok && local_ok;
    ends.peer_port = socket->peerPort();
    ends.local_port = socket->localPort();
    ends.peer_text = socket->peerAddress().toString();
    return ends;
}

// static
QList<KeltoService::PeerCheck> KeltoService::peerChecks(const QList<PeerEnds>& ends,
                                                        const QString& trusted_executable)
{
    const QList<base::sys::TcpSocketEntry> table = base::sys::tcpTable();
    std::optional<uint32_t> console_uid;
    bool console_read = false;

    QList<PeerCheck> checks;
    std::unique_ptr<base::sys::Sessions> sessions;
    for (const PeerEnds& end : ends)
    {
        // The peer's own end: its pair is our peer pair, its other end is us.
        const base::sys::TcpSocketEntry* row = nullptr;
        for (const base::sys::TcpSocketEntry& entry : table)
        {
            if (end.valid && entry.state != base::sys::kTcpStateListen &&
                entry.local_address == end.peer_address && entry.local_port == end.peer_port &&
                entry.remote_address == end.local_address && entry.remote_port == end.local_port)
            {
                row = &entry;
                break;
            }
        }
        if (!row)
        {
            LOG(WARNING) << "Refused UI control connection from" << end.peer_text << "port"
                         << end.peer_port << ": its process is unknown";
            checks.append(PeerCheck());
            continue;
        }

        // The user first: it costs nothing, while finding the process scans every process's
        // descriptors, which a flood of another user's connections must not make us do.
        PeerRole role = PeerRole::REFUSED;
        if (base::sys::isAdministrator(row->uid))
        {
            role = PeerRole::ADMINISTRATOR;
        }
        else
        {
            if (!console_read)
            {
                console_read = true;
                sessions = base::sys::Sessions::create();
                const uint32_t console_id =
                    sessions ? sessions->consoleSessionId() : base::sys::kInvalidSessionId;
                if (console_id != base::sys::kInvalidSessionId)
                {
                    const std::optional<base::sys::SessionRecord> console = sessions->query(console_id);
                    if (console && console->uid >= 0)
                        console_uid = static_cast<uint32_t>(console->uid);
                }
            }
            if (console_uid == row->uid)
                role = PeerRole::CONSOLE_USER;
        }
        if (role == PeerRole::REFUSED)
        {
            LOG(WARNING) << "Refused UI control connection from" << end.peer_text << "port"
                         << end.peer_port << ": user" << row->uid
                         << "is neither an administrator nor the console's user";
            checks.append(PeerCheck());
            continue;
        }

        const std::optional<int64_t> pid =
            row->inode ? base::sys::processOfSocketInode(row->inode) : std::nullopt;
        const QString image = pid ? base::sys::processImagePath(*pid) : QString();
        if (image.isEmpty() || canonicalExecutable(image) != canonicalExecutable(trusted_executable))
        {
            LOG(WARNING) << "Refused UI control connection from" << end.peer_text << "PID"
                         << pid.value_or(-1) << ": it runs" << image;
            checks.append(PeerCheck());
            continue;
        }
        if (!sessions)
            sessions = base::sys::Sessions::create();
        checks.append(PeerCheck{ role, sessions ? sessions->sessionOfProcess(*pid) : 0 });
    }
    return checks;
}

void KeltoService::onNewTcpConnection()
{
    DCHECK_ON_OWN_THREAD(this);
    while (ui_control_server_ && ui_control_server_->hasPendingConnections())
    {
        QTcpSocket* socket = ui_control_server_->nextPendingConnection();
        if (!socket)
            break;

        if (comesFromForwarding(socket))
        {
            // Whatever the socket's process, the connection is a remote client's.
            LOG(WARNING) << "Refused UI control connection from" << socket->peerAddress().toString()
                         << "port" << socket->peerPort() << ": it is a client's port forwarding";
            socket->abort();
            delete socket;
            continue;
        }

        if (waiting_peers_.size() + peer_checks_ >= kMaxPeerChecks)
        {
            LOG(WARNING) << "Refused UI control connection from" << socket->peerAddress().toString()
                         << ":" << waiting_peers_.size() + peer_checks_ << "peer checks are under way";
            socket->abort();
            delete socket;
            continue;
        }

        // The socket is read only once its peer is trusted; what it sends meanwhile waits.
        waiting_peers_.append(socket);
    }
    startPeerChecks();
}

void KeltoService::startPeerChecks()
{
    if (peer_checks_ > 0 || waiting_peers_.isEmpty())
        return;
    if (!peer_check_pool_)
    {
        peer_check_pool_ = new QThreadPool(this);
        peer_check_pool_->setMaxThreadCount(1);
    }

    QList<QPointer<QTcpSocket>> batch;
    QList<PeerEnds> ends;
    for (const QPointer<QTcpSocket>& socket : std::exchange(waiting_peers_, {}))
    {
        if (!socket)
            continue;
        batch.append(socket);
        ends.append(peerEnds(socket));
    }
    if (batch.isEmpty())
        return;
    peer_checks_ = static_cast<int>(batch.size());
    const QString trusted = trusted_executable_;
    peer_check_pool_->start([this, batch, ends, trusted]() {
        const QList<PeerCheck> checks = peerChecks(ends, trusted);
        // The service waits for its pool before it goes, so |this| is alive here.
        QMetaObject::invokeMethod(this, [this, batch, checks]() {
            peer_checks_ = 0;
            for (qsizetype i = 0; i < batch.size(); ++i)
            {
                QTcpSocket* socket = batch[i].data();
                if (!socket)
                    continue;
                const PeerCheck check = checks.value(i);
                onPeerChecked(socket, check.role);
                if (ui_control_sockets_.contains(socket))
                    ui_control_sessions_.insert(socket, check.session);
            }
            startPeerChecks();
        }, Qt::QueuedConnection);
    });
}

void KeltoService::onPeerChecked(QTcpSocket* socket, PeerRole role)
{
    DCHECK_ON_OWN_THREAD(this);
    if (role == PeerRole::REFUSED || socket->state() != QAbstractSocket::ConnectedState)
    {
        socket->abort();
        socket->deleteLater();
        return;
    }
    admitUiControlClient(socket, role);
}

void KeltoService::admitUiControlClient(QTcpSocket* socket, PeerRole role)
{
    LOG(INFO) << "New UI control connection from" << socket->peerAddress().toString();
    ui_control_roles_.insert(socket, role);
    // Little of what waits for a slow reader hides in the kernel, so the cap below bites.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kUiControlSendBufferSize);
    ui_control_sockets_.append(socket);
    connect(socket, &QTcpSocket::readyRead, this, &KeltoService::onUiControlReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &KeltoService::onUiControlDisconnected);

    UiControlResponse response = statusResponse(UiControlResponse::HOST_STATUS);
    response.host_id = static_cast<qint64>(host_id_);
    response.password = host_password_;
    response.router_state = router_state_;
    response.router_server_state = router_server_state_;
    broadcastResponse(response);
    LOG(INFO) << "Sent initial status to UI client";

    // Commands sent while the check ran.
    if (ui_control_sockets_.contains(socket) && socket->bytesAvailable() > 0)
        readUiControlCommands(socket);
}

void KeltoService::dropUiControlClient(QTcpSocket* socket)
{
    ui_control_sockets_.removeAll(socket);
    ui_control_buffers_.remove(socket);
    ui_control_roles_.remove(socket);
    ui_control_sessions_.remove(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void KeltoService::onUiControlReadyRead()
{
    DCHECK_ON_OWN_THREAD(this);
    QTcpSocket* socket = qobject_cast<QTcpSocket*>(sender());
    if (socket)
        readUiControlCommands(socket);
}

void KeltoService::readUiControlCommands(QTcpSocket* socket)
{
    if (!ui_control_sockets_.contains(socket))
        return;

    QByteArray& buffer = ui_control_buffers_[socket];
    buffer.append(socket->readAll());

    // A command may stop the service's servers but never closes this socket, so it stays
    // valid; a command may however broadcast, which does not touch the buffers.
    for (;;)
    {
        QByteArray payload;
        const FrameResult result = takeCommandFrame(&ui_control_buffers_[socket], &payload);
        if (result == FrameResult::NEED_MORE)
            break;
        if (result == FrameResult::INVALID)
        {
            LOG(WARNING) << "Invalid UI control frame length; closing the connection from"
                         << socket->peerAddress().toString();
            dropUiControlClient(socket);
            return;
        }

        const UiControlCommand command = UiControlCommand::deserialize(payload);
        LOG(INFO) << "Received UI control command:" << command.type;
        executeCommand(command, socket);

        if (!ui_control_sockets_.contains(socket))
            return;
    }
}

bool KeltoService::refuseUnlessAdministrator(QTcpSocket* socket, const UiControlCommand& command)
{
    if (ui_control_roles_.value(socket, PeerRole::REFUSED) == PeerRole::ADMINISTRATOR)
        return false;

    const QString refusal = QStringLiteral("Only an administrator may %1.").arg(commandDescription(command.type));
    LOG(WARNING) << "Refused UI control command" << command.type << "from"
                 << socket->peerAddress().toString() << "port" << socket->peerPort() << ":" << refusal;
    sendRefusal(socket, refusal);
    return true;
}

void KeltoService::sendRefusal(QTcpSocket* socket, const QString& refusal)
{
    // Only the asking window learns of it; the others have nothing to show.
    UiControlResponse response = statusResponse(UiControlResponse::SERVICE_ERROR);
    response.error_message = refusal;
    response.router_server_state = router_server_state_;
    writeFrame(socket, frameResponse(response.serialize()));
}

void KeltoService::executeCommand(const UiControlCommand& command, QTcpSocket* socket)
{
    switch (command.type)
    {
        case UiControlCommand::START_HOST:
        case UiControlCommand::STOP_HOST:
        case UiControlCommand::GENERATE_PASSWORD:
        case UiControlCommand::START_ROUTER:
        case UiControlCommand::STOP_ROUTER:
            if (refuseUnlessAdministrator(socket, command))
                return;
            break;
        default:
            break;
    }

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
            response.router_server_state = router_server_state_;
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
                             << "(session" << ui_control_sessions_.value(socket, 0) << "):" << refusal;
                sendRefusal(socket, refusal);
                break;
            }
            if (host_server_)
            {
                host_server_->onConnectConfirmation(command.confirmation.id(),
                                                    command.confirmation.accept_connection());
            }
            break;

        case UiControlCommand::GENERATE_PASSWORD:
            LOG(INFO) << "Received request to generate new password";
            if (host_server_)
                host_server_->onChangeOneTimePassword();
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
    const QByteArray frame = frameResponse(response.serialize());
    const QList<QTcpSocket*> sockets = ui_control_sockets_;
    for (QTcpSocket* socket : sockets)
        writeFrame(socket, frame);
}

void KeltoService::writeFrame(QTcpSocket* socket, const QByteArray& frame)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (socket->bytesToWrite() + frame.size() > kMaxUiControlPendingBytes)
    {
        LOG(WARNING) << "UI control client" << socket->peerAddress().toString() << "port"
                     << socket->peerPort() << "does not read; closing it";
        dropUiControlClient(socket);
        return;
    }
    socket->write(frame);
    socket->flush();
}

void KeltoService::onUiControlDisconnected()
{
    DCHECK_ON_OWN_THREAD(this);
    QTcpSocket* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    LOG(INFO) << "UI control connection disconnected";
    ui_control_sockets_.removeAll(socket);
    ui_control_buffers_.remove(socket);
    ui_control_roles_.remove(socket);
    ui_control_sessions_.remove(socket);
    socket->deleteLater();
    LOG(INFO) << "Remaining UI control channels:" << ui_control_sockets_.size();
}

} // namespace all_in_one
