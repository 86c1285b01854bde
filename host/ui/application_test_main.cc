// GoogleTest entry point for the host interface's application tests: one host::Application
// exists for the whole run, on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "base/logging.h"
#include "host/ui/application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    // Listing the tests (CTest's discovery) needs no application.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    host::Application application(argc, argv);
    qInstallMessageHandler(base::messageHandler);
    return RUN_ALL_TESTS();
}
