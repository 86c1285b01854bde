#include "host/host_only/host_only_entry.h"

#include "base/application.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/logging.h"
#include "host/ui/application.h"
#include "host/ui/check_password_dialog.h"
#include "host/server/register_client_sessions.h"
#include "host/ui/config_dialog.h"
#include "host/debug_info.h"
#include "host/ui/host_main_window.h"
#include "host/safe_mode_service.h"
#include "host/server/service.h"
#include "host/system_settings.h"
#include "host/user_session/user_session_manager.h"

#include <QDir>

namespace host {

namespace {

// One tray window per user: the instance socket lives among the user's runtime files when
// there are such, so users (and test runs) do not meet.
QString instanceServerName()
{
    const QString name = QLatin1String(Application::kInstanceName);
    const QString runtime_dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime_dir.isEmpty() || !QDir(runtime_dir).exists())
        return name;
    return QDir(runtime_dir).filePath(name);
}

} // namespace

const char kHostUiOption[] = "--host-ui";
const char kHostServiceOption[] = "--host-service";
const char kHostConfigOption[] = "--config";

int runHostUserInterface(int& argc, char* argv[], bool config_only)
{
    LOG(INFO) << "=== Kelto Host Starting ===";
    Application application(argc, argv);
    application.setInstanceName(instanceServerName());

    if (config_only)
    {
        if (SystemSettings().isPasswordProtectionEnabled())
        {
            CheckPasswordDialog check_dialog;
            if (check_dialog.exec() != QDialog::Accepted)
                return 0;
        }
        ConfigDialog dialog;
        dialog.exec();
        return 0;
    }

    if (application.isRunning())
    {
        LOG(INFO) << "Another instance is running. Activating it";
        application.activate();
        return 0;
    }

    // The window hides to the tray; dialogs closing while it is hidden must not end the program.
    application.setQuitOnLastWindowClosed(false);

    MainWindow window;
    QObject::connect(&application, &Application::sig_activated, &window, &MainWindow::activateHost);
    window.activateHost();
    return application.exec();
}

int runHostService(int& argc, char* argv[])
{
    LOG(INFO) << "Kelto Host Service Entry Point";
    base::Application application(argc, argv);
    base::ScopedCryptoInitializer crypto_initializer;
    printDebugInfo(0);

    // A safe-mode reboot must bring back this service; connections need their session types.
    setRunningServiceName(QLatin1String(Service::kServiceName));
    registerClientSessions();

    // The host's user interface runs in every user session the service knows.
    UserSessionManager::setKeepUserInterfacesRunning(true);
    Service service;
    return service.exec();
}

} // namespace host
