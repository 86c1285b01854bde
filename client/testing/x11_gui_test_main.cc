// GoogleTest entry point for the desktop window's tests that need a real X server: a private
// Xvfb is started first and the GUI application runs on the xcb platform against it, so key
// presses can be typed with XTest and keyboard grabs are real. Without Xvfb the tests run on
// the offscreen platform and those that need X skip themselves (x11Available() is false).

#include "base/desktop/xvfb_test_support.h"
#include "base/gui/gui_application.h"
#include "base/logging.h"
#include "client/testing/x11_test_environment.h"

#include <gtest/gtest.h>

namespace client::testing {
namespace {
bool g_x11_available = false;
} // namespace

bool x11Available()
{
    return g_x11_available;
}

} // namespace client::testing

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    std::unique_ptr<base::testing::XvfbDisplay> xvfb;
    if (!qEnvironmentVariableIsSet("KELTO_TEST_NO_XVFB"))
        xvfb = std::make_unique<base::testing::XvfbDisplay>(QStringLiteral("1280x800"));

    if (xvfb && xvfb->isRunning())
    {
        qputenv("QT_QPA_PLATFORM", "xcb");
        client::testing::g_x11_available = true;
    }
    else
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    int result;
    {
        base::GuiApplication application(argc, argv);
        qInstallMessageHandler(base::messageHandler);
        result = RUN_ALL_TESTS();
    }
    return result;
}
