#include "host/update/update_main.h"

#include "base/logging.h"
#include "base/win/security_helpers.h"
#include "host/system_settings.h"
#include "host/update/update_controller.h"

#include <QCoreApplication>
#include <QTimer>

namespace host {

int runUpdater(int& argc, char* argv[], int32_t min_log_level)
{
    QCoreApplication application(argc, argv);

    base::LogConfig config;
    config.destinations = base::LogConfig::DESTINATION_FILE | base::LogConfig::DESTINATION_STDERR;
    config.min_log_level = min_log_level;
    const bool logging_started = base::startLogging(config);

    LOG(INFO) << "Updater started";

    SystemSettings settings;
    UpdateController controller(&settings,
                                base::isProcessElevated() ? UpdateController::InstallMode::DETACHED
                                                          : UpdateController::InstallMode::ELEVATED);
    int exit_code = 1;
    QObject::connect(&controller, &UpdateController::sig_finished, &application,
                     [&exit_code](UpdateController::Outcome outcome) {
                         exit_code = outcome == UpdateController::Outcome::FAILED ? 1 : 0;
                         QCoreApplication::quit();
                     });
    QTimer::singleShot(0, &controller, &UpdateController::checkNow);
    application.exec();

    LOG(INFO) << "Updater finished:" << exit_code;
    if (logging_started)
        base::stopLogging();
    return exit_code;
}

} // namespace host
