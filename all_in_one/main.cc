// The one executable of the suite. The command line picks the role of the process: an agent
// (a channel id), the service (one of the service options) or the user interface.

#include "all_in_one/service/kelto_service.h"
#include "all_in_one/window/main_window.h"
#include "all_in_one/service/process_entry.h"
#include "all_in_one/service/service_entry_point.h"
#include "all_in_one/window/service_link.h"
#include "base/asio_event_dispatcher.h"
#include "base/logging.h"
#include "base/logging_stderr.h"
#include "base/sys/elevation.h"
#include "base/sys/heap_memory.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/machine_data_protection.h"
#include "base/sys/paths.h"
#include "base/sys/process_info.h"
#include "base/win/service_controller.h"
#include "client/application.h"
#include "client/desktop/client_desktop.h"
#include "client/desktop/local_clipboard.h"
#include "host/agent/desktop_agent_main.h"
#include "host/system_settings.h"
#include "host/file_transfer/file_agent.h"
#include "host/ui/config_dialog.h"
#include "host/host_only/host_only_entry.h"
#include "host/update/update_main.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QThread>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using namespace all_in_one;

const char kServiceName[] = "kelto-service";
// The elevation prompt waits for a person; give them as long as a person needs.
constexpr std::chrono::minutes kElevationTimeout{ 30 };
constexpr int kInstanceConnectTimeoutMs = 500;
constexpr int kInstanceWriteTimeoutMs = 1000;
constexpr unsigned long kServiceStartPauseMs = 1000;
// Path length at which the executable's own path is taken as broken.
constexpr qsizetype kMaxPathLength = 4096;

QStringList argumentList(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

base::LogConfig logConfig(const QStringList& arguments, const QString& directory)
{
    base::LogConfig config;
    config.destinations = base::LogConfig::DESTINATION_FILE | base::LogConfig::DESTINATION_STDERR;
    config.min_log_level = logLevelFromArguments(arguments);
    config.log_dir = directory;
    return config;
}

// A person starts the user interface from a terminal: its log reaches that terminal only when
// asked for (KELTO_LOG_TO_STDOUT); errors still do.
base::LogConfig userInterfaceLogConfig(const QStringList& arguments)
{
    base::LogConfig config = logConfig(arguments, userInterfaceLogDirectory());
    config.destinations = base::LogConfig().destinations;
    return config;
}

int runAgent(int& argc, char* argv[], const ProcessArguments& parsed,
             const QStringList& arguments)
{
    // An agent serves client after client as long as its session lasts.
    base::keepHeapReturnable();
    const QString directory = agentLogDirectory();
    base::sys::makePrivateDirectory(directory);
    const bool logging_started = base::startLogging(logConfig(arguments, directory));

    LOG(INFO) << "=== Agent Process Starting ===";
    LOG(INFO) << qPrintable(QStringLiteral("Channel ID: ") + parsed.channel_id);
    LOG(INFO) << qPrintable(QStringLiteral("Log directory: ") + directory);

    int result = 1;
    if (parsed.file_transfer)
    {
        LOG(INFO) << qPrintable(QStringLiteral("Starting File Transfer Agent (channel_id=") + parsed.channel_id + QStringLiteral(")"));
        QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
        QCoreApplication application(argc, argv);
        result = host::runFileAgent(parsed.channel_id);
    }
    else
    {
        LOG(INFO) << qPrintable(QStringLiteral("Starting Desktop Session Agent (channel_id=") + parsed.channel_id + QStringLiteral(")"));
        QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
        QCoreApplication application(argc, argv);
        result = host::runDesktopAgent(parsed.channel_id);
    }

    if (logging_started)
        base::stopLogging();
    return result;
}

int runService(int& argc, char* argv[], const QStringList& arguments)
{
    // An option the service does not know ends the process before it creates anything: no log
    // folder, no machine key, no service.
    const QString unknown = unknownServiceOption(arguments);
    if (!unknown.isEmpty())
    {
        std::fprintf(stderr, "%s\n", unknownServiceOptionMessage(arguments.value(0), unknown).toLocal8Bit().constData());
        return 1;
    }
    // Clients come and go for days: what each one's session freed must not stay with the service.
    base::keepHeapReturnable();
    const QString directory = serviceLogDirectory();
    base::sys::makePrivateDirectory(directory);
    base::LogConfig config = logConfig(arguments, directory);
    config.destinations = serviceLogDestinations(arguments, base::LogConfig().destinations);
    base::setErrorsToStdErr(!isServiceCommand(arguments));
    const bool logging_started = base::startLogging(config);
    // The user interfaces of every local user protect the passwords they keep with the
    // computer's key; only the service itself creates it, not one of its commands.
    if (arguments.contains(QStringLiteral("--service")) && !isServiceCommand(arguments) &&
        !base::sys::ensureMachineKey())
        LOG(WARNING) << "No machine key: the user interface keeps no passwords";
    const int result = serviceEntryPoint(argc, argv);
    if (logging_started)
        base::stopLogging();
    return result;
}

// Installs the service through an elevated run of this executable. False when the
// executable's own path is unknown.
bool installService()
{
    LOG(INFO) << "Service not installed. Attempting auto-install...";
    const QString executable = base::sys::executablePath();
    if (executable.isEmpty() || executable.size() >= kMaxPathLength)
    {
        LOG(ERROR) << "Failed to get module file name";
        return false;
    }

    const QStringList install_arguments = { QStringLiteral("--install-service") };
    bool launched = false;
    if (::geteuid() == 0)
    {
        // Already elevated: run the installer directly and wait for it.
        QProcess installer;
        installer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        installer.start(executable, install_arguments);
        launched = installer.waitForStarted();
        if (launched)
        {
            LOG(INFO) << "Service installation launched. Waiting for completion...";
            installer.waitForFinished(-1);
            LOG(INFO) << "Service installation completed.";
        }
    }
    else
    {
        const base::sys::ElevatedStart started = base::sys::startThroughElevationHelper(
            QStringLiteral("pkexec"), executable, install_arguments, kElevationTimeout);
        launched = started == base::sys::ElevatedStart::STARTED;
        if (launched)
        {
            LOG(INFO) << "Service installation launched. Waiting for completion...";
            LOG(INFO) << "Service installation completed.";
        }
    }
    if (!launched)
        LOG(WARNING) << "Service installation failed or cancelled by user.";
    return true;
}

void checkServiceImagePath(base::ServiceController* controller)
{
    const QString executable = base::sys::executablePath();
    if (executable.isEmpty() || executable.size() >= kMaxPathLength)
        return;

    const QString configured = controller->filePath();
    if (isServiceImagePathCurrent(configured, executable))
        return;

    LOG(WARNING) << "Service image path is outdated:" << configured << " current executable:" << executable;
    // The record says which program the machine runs as root at every boot: only an
    // administrator's command changes it, never the start of a window from another copy (a
    // download, a colleague's build).
    LOG(WARNING) << "The service record is left as it is; to run this copy as the service, an administrator"
                 << "runs it with --remove-service and then --install-service";
}

// Prints |line| on standard error, before logging has started: the only line of a start that
// ends at once.
void printLine(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// False (after printing why) when the user interface cannot open a window: Qt would end the
// process itself, after the service had been installed and started for nothing.
bool checkDisplay(const QStringList& arguments)
{
    const QString reason = missingDisplayReason(arguments);
    if (reason.isEmpty())
        return true;
    printLine(QStringLiteral("Kelto cannot open its window: %1. The service commands are listed by: %2 --service --help")
                  .arg(reason, arguments.value(0)));
    return false;
}

// The local-server name of the single-instance socket |name|; empty (after logging why) when it
// has no private place, so that nothing is asked or served: an empty name would mean the shared
// temporary folder. |address| receives what the name needs while it is used.
QString instanceLocalName(const QString& name, std::unique_ptr<base::sys::LocalSocketAddress>* address)
{
    const QString path = instanceServerName(name);
    if (path.isEmpty())
    {
        LOG(WARNING) << "Single instance socket unusable: no private folder for it (XDG_RUNTIME_DIR, ~/.cache/kelto)";
        return QString();
    }
    const QString local_name = base::sys::shortLocalServerName(path, address);
    if (local_name.isEmpty())
        LOG(WARNING) << "Single instance socket unusable:" << (*address)->errorString();
    return local_name;
}

// The link to the window already running for this user in either mode, or null when none
// answers.
std::unique_ptr<QLocalSocket> connectToInstance(bool hidden)
{
    for (const QString& name : instanceNamesToAsk(hidden))
    {
        std::unique_ptr<base::sys::LocalSocketAddress> address;
        const QString local_name = base::sys::shortLocalServerName(instanceServerName(name), &address);
        if (local_name.isEmpty())
            continue;
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(local_name, QIODevice::ReadWrite);
        if (socket->waitForConnected(kInstanceConnectTimeoutMs))
            return socket;
    }
    return nullptr;
}

int runUserInterface(int& argc, char* argv[], const ProcessArguments& parsed, const QStringList& arguments)
{
    // Nothing is installed or started for a command line the user interface does not know.
    const QString unknown = unknownUserInterfaceOption(arguments);
    if (!unknown.isEmpty())
    {
        printLine(unknownOptionMessage(arguments.value(0), unknown));
        return 1;
    }
    if (!checkDisplay(arguments))
        return 1;

    base::startLogging(userInterfaceLogConfig(arguments));
    LOG(INFO) << "=== Kelto Starting (UI Mode) ===";

    // Only the start a person makes installs the service; a user-session agent (--hidden) is
    // started by the installed service itself.
    const QString service_name = QLatin1String(kServiceName);
    if (isPlainStart(arguments) && !base::ServiceController::isInstalled(service_name) && !installService())
    {
        base::stopLogging();
        return 1;
    }

    base::ServiceController controller = base::ServiceController::open(service_name);
    if (!controller.isValid())
    {
        LOG(WARNING) << "Could not open service handle. Service may not be installed.";
    }
    else
    {
        checkServiceImagePath(&controller);

        // A service started by hand in a terminal serves as well: a second one started beside it
        // would only wait for its ports. Looked for only when the manager runs none.
        const auto handRunService = []() -> int64_t {
            const uint16_t host_port = kelto::ServiceLink::hostTcpPort(host::SystemSettings().filePath());
            return host_port < 65535 ? KeltoService::otherServiceListeningOn(static_cast<uint16_t>(host_port + 1),
                                                                             base::sys::executablePath())
                                     : 0;
        };
        int64_t hand_run = 0;
        if (controller.isRunning())
        {
            LOG(INFO) << "Service is already running";
        }
        else if ((hand_run = handRunService()) > 0)
        {
            LOG(INFO).nospace() << "The service runs outside the service manager (PID " << hand_run
                                << "); no second one is started";
        }
        else
        {
            LOG(INFO) << "Service installed but not running. Starting service...";
            if (controller.start())
            {
                LOG(INFO) << "Service started successfully";
                // Gives the service time to open its control channel.
                QThread::msleep(kServiceStartPauseMs);
            }
            else
            {
                LOG(ERROR) << "Failed to start service";
            }
        }
    }

    // High-DPI scaling off (21) and shared OpenGL contexts (18), by number: the first is a
    // no-op name in Qt 6.
    QCoreApplication::setAttribute(static_cast<Qt::ApplicationAttribute>(21), true);
    QCoreApplication::setAttribute(static_cast<Qt::ApplicationAttribute>(18), true);
    auto application = std::make_unique<client::Application>(argc, argv);
    // Desktop sessions share this computer's clipboard with the host.
    client::ClientDesktop::setClipboardFactory(client::LocalClipboard::factory());
    // The interface ends when asked to (its quit command, the service's), never because a window
    // closed: unseen, its only windows are the clients' (the notifier, a chat), and its end when
    // the last client leaves would drop its link to the service, which then stops the file
    // transfers of this session.
    application->setQuitOnLastWindowClosed(false);

    const QString name = instanceName(parsed.hidden);
    // Short whatever the depth of the runtime folder; |server_address| holds what the name needs
    // until the server is gone.
    std::unique_ptr<base::sys::LocalSocketAddress> server_address;
    const QString server_name = instanceLocalName(name, &server_address);

    // The window of this session may run in either mode: the one the service started unseen
    // at the login, or one the person started. Whichever runs is the session's window.
    std::unique_ptr<QLocalSocket> socket;
    if (!server_name.isEmpty())
        socket = connectToInstance(parsed.hidden);
    if (socket)
    {
        LOG(INFO) << "Another instance is running. Delegating...";
        if (!parsed.hidden)
        {
            socket->write(kShowCommand, 4);
            socket->waitForBytesWritten(kInstanceWriteTimeoutMs);
        }
        socket.reset();
        application.reset();
        base::stopLogging();
        return 0;
    }

    auto server = std::make_unique<QLocalServer>();
    if (!server_name.isEmpty())
        QLocalServer::removeServer(server_name);
    if (server_name.isEmpty())
        LOG(WARNING) << "Single Instance Server not started";
    else if (server->listen(server_name))
        LOG(INFO) << qPrintable(QStringLiteral("Single Instance Server started (") + name + QStringLiteral(")"));
    else
        LOG(WARNING) << qPrintable(QStringLiteral("Failed to start Single Instance Server: ") + server->errorString());

    if (parsed.hidden)
        LOG(INFO) << "Starting in hidden mode (User Agent)";

    // In hidden mode the window exists unseen (it links to the service and answers connection
    // confirmations); a second start of the program asks the running one to show its window.
    auto main_window = std::make_unique<MainWindow>(parsed.hidden);
    if (!parsed.hidden)
        main_window->show();
    MainWindow* window_pointer = main_window.get();

    QLocalServer* server_pointer = server.get();
    QObject::connect(server_pointer, &QLocalServer::newConnection, server_pointer, [server_pointer, window_pointer]() {
        while (QLocalSocket* connection = server_pointer->nextPendingConnection())
        {
            if (window_pointer)
                window_pointer->onAnotherStart();
            QObject::connect(connection, &QLocalSocket::readyRead, connection, [connection, window_pointer]() {
                if (isShowCommand(connection->readAll()))
                {
                    LOG(INFO) << "Received SHOW command from secondary instance";
                    if (window_pointer)
                        window_pointer->showAndRaise();
                }
            });
            QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        }
    });

    const int result = application->exec();

    server.reset();
    main_window.reset();
    application.reset();
    base::stopLogging();
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    const QStringList arguments = argumentList(argc, argv);
    const ProcessArguments parsed = scanProcessArguments(arguments);

    // The updater: "kelto_host --update" (a second name of this executable) runs one update.
    if (arguments.contains(QStringLiteral("--update")))
        return host::runUpdater(argc, argv, logLevelFromArguments(arguments));

    // The host-only interface and the host-only service, as options of the user-interface role.
    if (parsed.role == ProcessRole::USER_INTERFACE && arguments.contains(QLatin1String(host::kHostServiceOption)))
    {
        base::keepHeapReturnable();
        const QString directory = serviceLogDirectory();
        base::sys::makePrivateDirectory(directory);
        const bool logging_started = base::startLogging(logConfig(arguments, directory));
        const int result = host::runHostService(argc, argv);
        if (logging_started)
            base::stopLogging();
        return result;
    }
    if (parsed.role == ProcessRole::USER_INTERFACE && arguments.contains(QLatin1String(host::kHostUiOption)))
    {
        if (!checkDisplay(arguments))
            return 1;
        const bool logging_started = base::startLogging(userInterfaceLogConfig(arguments));
        // The host configuration dialog also serves a machine where this program's own service
        // runs the host: it shows that one rather than offering a second service.
        host::ConfigDialog::setSharedServiceName(QLatin1String(kServiceName));
        const int result = host::runHostUserInterface(
            argc, argv, arguments.contains(QLatin1String(host::kHostConfigOption)));
        if (logging_started)
            base::stopLogging();
        return result;
    }

    switch (parsed.role)
    {
        case ProcessRole::AGENT:
            return runAgent(argc, argv, parsed, arguments);
        case ProcessRole::SERVICE:
            return runService(argc, argv, arguments);
        case ProcessRole::USER_INTERFACE:
            return runUserInterface(argc, argv, parsed, arguments);
    }
    return 1;
}
