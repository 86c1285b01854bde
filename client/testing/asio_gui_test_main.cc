// GoogleTest entry point for GUI tests whose main thread also runs network peers (a router,
// protocol-level test peers): the main thread's event loop is the asio event dispatcher, as in
// the service, under a base::GuiApplication on the offscreen platform.

#include "base/asio_event_dispatcher.h"
#include "base/gui/gui_application.h"
#include "base/logging.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    // Listing the tests (CTest's discovery) needs no application.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    base::GuiApplication application(argc, argv);
    qInstallMessageHandler(base::messageHandler);
    return RUN_ALL_TESTS();
}
