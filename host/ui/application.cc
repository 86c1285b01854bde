#include "host/ui/application.h"

#include "base/logging.h"

namespace host {

namespace {

constexpr char kActivateMessage[] = "activate";

} // namespace

// static
const char Application::kInstanceName[] = "kelto-host-application";

Application::Application(int& argc, char* argv[])
    : base::GuiApplication(argc, argv)
{
    setInstanceName(QString::fromLatin1(kInstanceName));
    connect(this, &base::GuiApplication::sig_messageReceived,
            this, &Application::onMessageReceived);
}

Application::~Application()
{
    LOG(INFO) << "Dtor";
}

void Application::activate()
{
    LOG(INFO) << "Sending activate message";
    sendMessage(kActivateMessage);
}

void Application::onMessageReceived(const QByteArray& message)
{
    if (message == kActivateMessage)
        Q_EMIT sig_activated();
}

} // namespace host
