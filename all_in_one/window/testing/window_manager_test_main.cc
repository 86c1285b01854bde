// GoogleTest entry point for the tests of where windows open: a private 1280 x 800 Xvfb with a
// real window manager (openbox) on it, so that windows get frames and the window manager's own
// placement, as on a person's desktop. Without Xvfb or openbox the tests skip themselves
// (windowManagerRunning() is false).

#include "all_in_one/window/testing/window_manager_test_main.h"

#include "base/desktop/xvfb_test_support.h"
#include "base/gui/gui_application.h"
#include "base/logging.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace kelto::testing {
namespace {

bool g_window_manager_running = false;

// A window manager announces itself on the root window (_NET_SUPPORTING_WM_CHECK) once it
// manages the screen.
bool windowManagerAnnounced()
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
    if (!xprop.waitForFinished(10000))
        return false;
    return xprop.readAllStandardOutput().contains("window id");
}

} // namespace

bool windowManagerRunning()
{
    return g_window_manager_running;
}

} // namespace kelto::testing

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    auto xvfb = std::make_unique<base::testing::XvfbDisplay>(QStringLiteral("1280x800"));
    QProcess openbox;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb->isRunning() && !program.isEmpty())
    {
        openbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        openbox.start(program, { QStringLiteral("--sm-disable") });
        QDeadlineTimer deadline(30000);
        while (openbox.waitForStarted(1000) && openbox.state() == QProcess::Running && !deadline.hasExpired())
        {
            if (kelto::testing::windowManagerAnnounced())
            {
                kelto::testing::g_window_manager_running = true;
                break;
            }
            openbox.waitForFinished(100);
        }
    }
    qputenv("QT_QPA_PLATFORM", kelto::testing::g_window_manager_running ? "xcb" : "offscreen");

    int result;
    {
        base::GuiApplication application(argc, argv);
        qInstallMessageHandler(base::messageHandler);
        result = RUN_ALL_TESTS();
    }
    if (openbox.state() == QProcess::Running)
    {
        openbox.terminate();
        if (!openbox.waitForFinished(5000))
        {
            openbox.kill();
            openbox.waitForFinished(5000);
        }
    }
    return result;
}
