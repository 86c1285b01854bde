// The main window's whole road against the real host server in a second process on an X display
// of its own: an address typed into the connect form opens a desktop session window that shows
// the host's screen, the status turns to connected and the attempt is in the history.

#include "all_in_one/main_window.h"
#include "base/desktop/xvfb_test_support.h"
#include "base/sys/scoped_sys_root.h"
#include "client/desktop/desktop_session_window.h"
#include "client/desktop/desktop_widget.h"
#include "client/testing/desktop_host_process.h"
#include "client/testing/x11_test_environment.h"
#include "host/system_settings.h"

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Secret123";
constexpr int kWaitMs = 30000;

TEST(MainWindowEndToEndTest, TypedAddressShowsTheHostScreen)
{
    if (!client::testing::x11Available())
        GTEST_SKIP() << "No Xvfb with XTest";

    const QByteArray client_display = qgetenv("DISPLAY");
    std::optional<base::testing::XvfbDisplay> host_display;
    host_display.emplace(QStringLiteral("640x480"));
    if (!host_display->isRunning())
        GTEST_SKIP() << "No second Xvfb";
    std::optional<client::testing::DesktopHostProcess> host;
    host.emplace(QStringLiteral(KELTO_HOST_DESKTOP_PROCESS),
                 QStringList{ "--user", kUser, "--password", kPassword });
    qputenv("DISPLAY", client_display);
    ASSERT_NE(host->port(), 0) << "the host did not start";

    base::sys::ScopedSysRoot root;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MainWindow window(false, dir.filePath(QLatin1String(host::SystemSettings::kFileName)));
    window.settings().setCheckUpdates(false);
    window.stopStartupTimersForTesting();
    window.setWarnerForTesting([](const QString& title, const QString& text) {
        ADD_FAILURE() << title.toStdString() << ": " << text.toStdString();
    });
    QPointer<client::SessionWindow> session;
    QObject::connect(&window, &MainWindow::sig_sessionStarted,
                     [&session](client::SessionWindow* started, const client::Config&) { session = started; });

    window.deviceIdEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(host->port()));
    window.userNameEdit()->setText(QString::fromLatin1(kUser));
    window.passwordEdit()->setText(QString::fromLatin1(kPassword));
    window.connectButton()->click();
    ASSERT_FALSE(session.isNull());

    auto* desktop = qobject_cast<client::DesktopSessionWindow*>(session.data());
    ASSERT_NE(desktop, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !session.isNull() && desktop->desktopWidget()->currentFrame(); },
                                kWaitMs));
    EXPECT_EQ(desktop->remoteScreenSize(), QSize(640, 480));
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() { return window.statusLabel()->text() == QString::fromUtf8("🟢 Connected"); }, kWaitMs));
    EXPECT_EQ(window.panelTotalLabel()->text(), QStringLiteral("1"));
    // The entry is written once the host begins serving the session, which may come after the
    // connection shows.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !window.settings().connectionHistory().isEmpty(); }, kWaitMs));
    EXPECT_EQ(window.settings().connectionHistory().first().toObject().value(QStringLiteral("address")).toString(),
              QStringLiteral("127.0.0.1:%1").arg(host->port()));

    desktop->close();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return session.isNull(); }, kWaitMs));
    EXPECT_EQ(window.statusLabel()->text(), QString::fromUtf8("🔴 Disconnected"));
}

// A host that ends the session (here: it ends outright) leaves the window's status disconnected,
// also while the session's window is still there with the dialog that says why.
TEST(MainWindowEndToEndTest, SessionTheHostEndsNoLongerCounts)
{
    if (!client::testing::x11Available())
        GTEST_SKIP() << "No Xvfb with XTest";

    // The host shows the client's own display: what is shown does not matter here.
    std::optional<client::testing::DesktopHostProcess> host;
    host.emplace(QStringLiteral(KELTO_HOST_DESKTOP_PROCESS),
                 QStringList{ "--user", kUser, "--password", kPassword });
    ASSERT_NE(host->port(), 0) << "the host did not start";

    base::sys::ScopedSysRoot root;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MainWindow window(false, dir.filePath(QLatin1String(host::SystemSettings::kFileName)));
    window.settings().setCheckUpdates(false);
    window.stopStartupTimersForTesting();
    QPointer<client::SessionWindow> session;
    QObject::connect(&window, &MainWindow::sig_sessionStarted,
                     [&session](client::SessionWindow* started, const client::Config&) { session = started; });

    window.deviceIdEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(host->port()));
    window.userNameEdit()->setText(QString::fromLatin1(kUser));
    window.passwordEdit()->setText(QString::fromLatin1(kPassword));
    window.connectButton()->click();
    ASSERT_FALSE(session.isNull());
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() { return window.statusLabel()->text() == QString::fromUtf8("🟢 Connected"); }, kWaitMs));
    EXPECT_EQ(window.connectionsLabel()->text(), QStringLiteral("Connections: 1"));

    host.reset();
    EXPECT_TRUE(QTest::qWaitFor(
        [&]() { return window.statusLabel()->text() == QString::fromUtf8("🔴 Disconnected"); }, kWaitMs))
        << window.connectionsLabel()->text().toStdString();
    EXPECT_EQ(window.connectionsLabel()->text(), QStringLiteral("Connections: 0"));
    ASSERT_FALSE(session.isNull());
    delete session.data();
}

} // namespace
