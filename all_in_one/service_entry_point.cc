#include "all_in_one/service_entry_point.h"

#include "all_in_one/kelto_service.h"
#include "all_in_one/process_entry.h"
#include "base/application.h"
#include "base/logging.h"
#include "base/win/service_controller.h"
#include "host/debug_info.h"
#include "host/host_storage.h"
#include "host/user_session_manager.h"
#include "version.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <memory>

namespace all_in_one {

namespace {

const char kDisplayName[] = "Kelto Service";
const char kDescription[] = "Accepts incoming remote desktop connections to this computer (Kelto).";
const char kNoAccess[] = "Failed to access the service. Not enough rights or service not installed.";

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

} // namespace

int stopService(QTextStream& out)
{
    base::ServiceController controller = base::ServiceController::open(serviceName());
    if (!controller.isValid())
    {
        out << kNoAccess << Qt::endl;
        return 1;
    }
    if (!controller.stop())
    {
        out << "Failed to stop the service." << Qt::endl;
        return 1;
    }
    out << "The service has stopped successfully." << Qt::endl;
    return 0;
}

int serviceEntryPoint(int& argc, char** argv)
{
    // The level is read the way main() reads it, both option forms included, so that a
    // service started with its level on the command line keeps it.
    base::LogConfig config;
    config.min_log_level = logLevelFromArguments(argumentList(argc, argv));
    config.destinations = base::LogConfig::DESTINATION_FILE | base::LogConfig::DESTINATION_STDERR;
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
    const QCommandLineOption service_option(QStringLiteral("service"), QStringLiteral("Run as service."));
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
            out << "Failed to install the service." << Qt::endl;
            result = 1;
        }
    }
    else if (parser.isSet(remove_option))
    {
        if (base::ServiceController::isStarted(serviceName()))
            stopService(out);
        if (base::ServiceController::remove(serviceName()))
        {
            out << "The service was successfully deleted." << Qt::endl;
            result = 0;
        }
        else
        {
            out << "Failed to remove the service." << Qt::endl;
            result = 1;
        }
    }
    else if (parser.isSet(start_option))
    {
        base::ServiceController controller = base::ServiceController::open(serviceName());
        if (!controller.isValid())
        {
            out << kNoAccess << Qt::endl;
            result = 1;
        }
        else if (controller.start())
        {
            out << "The service started successfully." << Qt::endl;
            result = 0;
        }
        else
        {
            out << "Failed to start the service." << Qt::endl;
            result = 1;
        }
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
