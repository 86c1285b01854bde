#include "client/application.h"

#include "base/logging.h"
#include "client/client_settings.h"

#include <QIcon>

namespace client {

Application::Application(int& argc, char* argv[])
    : base::GuiApplication(argc, argv)
{
    LOG(INFO) << "Ctor";

    setOrganizationName(QStringLiteral("Kelto"));
    setApplicationName(QStringLiteral("Client"));
    setApplicationVersion(QStringLiteral("3.0.0.5543"));
    setWindowIcon(QIcon(QStringLiteral(":/img/kelto-client.svg")));

    ClientSettings settings;
    if (!hasLocale(settings.locale()))
    {
        LOG(INFO) << "Set default locale";
        settings.setLocale(QStringLiteral("en"));
    }

    setLocale(settings.locale());
}

Application::~Application()
{
    LOG(INFO) << "Dtor";
}

} // namespace client
