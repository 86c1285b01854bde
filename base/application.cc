#include "base/application.h"

#include "base/asio_event_dispatcher.h"

namespace base {

namespace {

// Runs before the QCoreApplication base is built: the main thread's dispatcher can only be
// chosen while none exists.
int& installAsioDispatcher(int& argc)
{
    QCoreApplication::setEventDispatcher(new AsioEventDispatcher());
    return argc;
}

} // namespace

Application::Application(int& argc, char* argv[])
    : QCoreApplication(installAsioDispatcher(argc), argv)
{
    // Nothing.
}

Application::~Application() = default;

} // namespace base
