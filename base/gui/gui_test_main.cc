// GoogleTest entry point for tests that need the GUI application: one base::GuiApplication
// exists for the whole run, on the offscreen platform unless QT_QPA_PLATFORM says otherwise,
// and log lines go to standard error.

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

    base::GuiApplication application(argc, argv);
    qInstallMessageHandler(base::messageHandler);
    return RUN_ALL_TESTS();
}
