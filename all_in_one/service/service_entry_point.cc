#include "all_in_one/service/service_entry_point.h"

#include "all_in_one/service/kelto_service.h"
#include "all_in_one/service/kelto_service_ready.h"
#include "all_in_one/service/process_entry.h"
#include "all_in_one/control/ui_control.h"
#include "base/application.h"
#include "base/logging.h"
#include "base/logging_stderr.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/service_manager.h"
#include "base/win/service_controller.h"
#include "host/debug_info.h"
#include "host/host_storage.h"
#include "host/user_session/user_session_manager.h"
#include "version.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTextStream>

#include <chrono>
#include <memory>

namespace all_in_one {

namespace {

const char kDisplayName[] = "Kelto Service";
const char kDescription[] = "Accepts incoming remote desktop connections to this computer (Kelto).";
const char kNoAccess[] = "Failed to access the service. Not enough rights or service not installed.";
const char kStartFailed[] = "Failed to start the service.";
// The start sequence prepares keys and databases before the roles listen.
constexpr std::chrono::seconds kReadyTimeout{ 60 };

QString serviceName()
{
    return QLatin1String(KeltoService::kServiceName);
}

QStringList argumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Prints the result line of a failed command and, on the next line, why the service registry
// refused it. Returns the command's exit code.
int printFailure(QTextStream& out, const char* result)
{
    out << result << Qt::endl;
    const QString cause = base::ServiceController::lastError();
    if (!cause.isEmpty())
        out << cause << Qt::endl;
    return 1;
}

// True when a server listens on the local socket |path|, or when that cannot be told.
bool isSocketServed(const QString& path)
{
    std::unique_ptr<base::sys::LocalSocketAddress> holder;
    const QString name = base::sys::shortLocalServerName(path, &holder);
    if (name.isEmpty())
        return true;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(1000))
        return true;
    return socket.error() != QLocalSocket::ConnectionRefusedError;
}

// Once the service has stopped, its channel sockets are left without a server: they go, and the
// service's own runtime folder with them when nothing else is in it. A folder named by
// KELTO_IPC_DIR belongs to whoever chose it and stays.
void removeRuntimeLeftovers()
{
    const QString folder = base::sys::ipcDirectory();
    const QDir dir(folder);
    const QStringList sockets =
        dir.entryList({ QStringLiteral("kelto.*") }, QDir::System | QDir::Files | QDir::Hidden);
    bool served = false;
    for (const QString& name : sockets)
    {
        const QString path = dir.filePath(name);
        if (isSocketServed(path))
            served = true;
        else
            base::sys::removeStaleSocket(path);
    }
    // What the service published for its user interfaces names a socket and a port that are gone.
    if (!served)
    {
        QFile::remove(host::HostStorage::uiChannelIdFilePath());
        QFile::remove(publishedControlPortPath());
    }
    if (qEnvironmentVariableIsEmpty("KELTO_IPC_DIR") && dir.exists() && QDir().rmdir(folder))
        LOG(INFO) << "Runtime folder removed:" << folder;
}

} // namespace

int stopService(QTextStream& out)
{
    base::ServiceController controller = base::ServiceController::open(serviceName());
    if (!controller.isValid())
        return printFailure(out, kNoAccess);
    if (!controller.stop())
        return printFailure(out, "Failed to stop the service.");
    removeRuntimeLeftovers();
    out << "The service has stopped successfully." << Qt::endl;
    return 0;
}

int startService(QTextStream& out)
{
    base::ServiceController controller = base::ServiceController::open(serviceName());
    if (!controller.isValid())
        return printFailure(out, kNoAccess);
    if (controller.isRunning())
    {
        out << kStartFailed << Qt::endl << "It is running already." << Qt::endl;
        return 1;
    }
    // A report left by an earlier run must not pass for this one's.
    if (!ServiceReadyReport::remove())
        LOG(WARNING) << "Unable to remove the old ready report" << ServiceReadyReport::filePath();
    if (!controller.start())
        return printFailure(out, kStartFailed);

    std::unique_ptr<base::sys::ServiceManager> manager = base::sys::ServiceManager::create();
    base::sys::ServiceStatus status;
    const int64_t pid =
        manager->queryStatus(serviceName(), &status) == base::sys::ERROR_CODE_SUCCESS ? status.pid : 0;
    const auto stopped = [&manager]() {
        base::sys::ServiceStatus now;
        return manager->queryStatus(serviceName(), &now) != base::sys::ERROR_CODE_SUCCESS ||
               now.state == base::sys::SERVICE_STATE_STOPPED;
    };

    ServiceReadyReport report;
    QStringList reasons;
    switch (waitForReadyReport(pid, kReadyTimeout, stopped, &report))
    {
        case ReadyWait::READY:
            reasons = report.failures;
            break;
        case ReadyWait::STOPPED:
            reasons.append(QStringLiteral("The service ended during its start; its log is in ") +
                           serviceLogDirectory());
            break;
        case ReadyWait::TIMEOUT:
            reasons.append(QStringLiteral("The service did not report that it listens within %1 s; its log is in ")
                               .arg(std::chrono::duration_cast<std::chrono::seconds>(kReadyTimeout).count()) +
                           serviceLogDirectory());
            break;
    }
    if (reasons.isEmpty())
    {
        out << "The service started successfully." << Qt::endl;
        return 0;
    }

    // The service keeps the roles that listen and takes a held port once it is free: it is left
    // running, and the command says what does not work yet.
    out << kStartFailed << Qt::endl;
    for (const QString& reason : std::as_const(reasons))
    {
        LOG(WARNING) << reason;
        out << reason << '.' << Qt::endl;
    }
    return 1;
}

int serviceEntryPoint(int& argc, char** argv)
{
    // The level is read the way main() reads it, both option forms included, so that a
    // service started with its level on the command line keeps it.
    const QStringList arguments = argumentList(argc, argv);
    base::LogConfig config;
    config.min_log_level = logLevelFromArguments(arguments);
    config.destinations = serviceLogDestinations(arguments, config.destinations);
    // A command prints its result and, on failure, the cause itself.
    base::setErrorsToStdErr(!isServiceCommand(arguments));
    config.log_dir = serviceLogDirectory();
    base::startLogging(config);

    LOG(INFO) << "Kelto Service Entry Point";

    QCoreApplication::setApplicationVersion(QStringLiteral(KELTO_VERSION_STRING));
    std::unique_ptr<base::Application> application = std::make_unique<base::Application>(argc, argv);

    host::printDebugInfo(0);

    QCommandLineParser parser;
    const QCommandLineOption install_option(QStringLiteral("install-service"), QStringLiteral("Install service."));
    const QCommandLineOption remove_option(QStringLiteral("remove-service"), QStringLiteral("Remove service."));
    const QCommandLineOption start_option(QStringLiteral("start-service"), QStringLiteral("Start service."));
    const QCommandLineOption stop_option(QStringLiteral("stop-service"), QStringLiteral("Stop service."));
    const QCommandLineOption service_option(
        QStringLiteral("service"),
        QStringLiteral("Alone: runs the whole service (host server, router and relay as configured, on their ports) "
                       "in this terminal until it is stopped (Ctrl+C), as the service manager runs it. "
                       "To run the installed service in the background use --start-service."));
    const QCommandLineOption host_id_option(QStringLiteral("host-id"), QStringLiteral("Get current host id."));
    const QCommandLineOption log_level_option(
        QStringLiteral("log-level"),
        QStringLiteral("Minimum log severity: INFO, WARNING, ERROR or FATAL (or 0 to 3)."),
        QStringLiteral("level"));
    parser.addOption(install_option);
    parser.addOption(remove_option);
    parser.addOption(start_option);
    parser.addOption(stop_option);
    parser.addOption(service_option);
    parser.addOption(host_id_option);
    parser.addOption(log_level_option);
    parser.setApplicationDescription(QStringLiteral(
        "The Kelto service and its commands (as root). Without any of these options the user interface starts."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(*application);

    QTextStream out(stdout);
    int result = 0;
    std::unique_ptr<KeltoService> service;

    if (parser.isSet(host_id_option))
    {
        out << host::HostStorage().hostId() << Qt::endl;
        result = 0;
    }
    else if (parser.isSet(install_option))
    {
        base::ServiceController controller = base::ServiceController::install(
            serviceName(), QLatin1String(kDisplayName), QCoreApplication::applicationFilePath(),
            QStringLiteral("--service"));
        if (controller.isValid())
        {
            controller.setDescription(QLatin1String(kDescription));
            out << "The service has been successfully installed." << Qt::endl;
            result = 0;
        }
        else
        {
            result = printFailure(out, "Failed to install the service.");
        }
    }
    else if (parser.isSet(remove_option))
    {
        if (base::ServiceController::isStarted(serviceName()))
            stopService(out);
        if (base::ServiceController::remove(serviceName()))
        {
            removeRuntimeLeftovers();
            out << "The service was successfully deleted." << Qt::endl;
            result = 0;
        }
        else
        {
            result = printFailure(out, "Failed to remove the service.");
        }
    }
    else if (parser.isSet(start_option))
    {
        result = startService(out);
    }
    else if (parser.isSet(stop_option))
    {
        result = stopService(out);
    }
    else
    {
        // The host's user interface runs in every user session the service knows.
        host::UserSessionManager::setKeepUserInterfacesRunning(true);
        service = std::make_unique<KeltoService>();
        result = service->exec();
    }

    out.flush();
    service.reset();
    application.reset();
    return result;
}

} // namespace all_in_one
