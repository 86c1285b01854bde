// The main window's whole road against the real host server in a second process on an X display
// of its own: an address typed into the connect form opens a desktop session window that shows
// the host's screen, the status turns to connected and the attempt is in the history.

#include "all_in_one/window/main_window.h"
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

#include <memory>
#include <optional>

namespace {

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Secret123";
constexpr int kWaitMs = 30000;

// The scripted host in a second process, and the window, its settings in a folder of the test's
// own on the emulated backends.
class MainWindowEndToEndTest : public ::testing::Test
{
protected:
    // The host shows the screen of the display DISPLAY names when it starts.
    void startHost()
    {
        host_.emplace(QStringLiteral(KELTO_HOST_DESKTOP_PROCESS),
                      QStringList{ "--user", kUser, "--password", kPassword });
    }

    // Quiet at its start (no update check, no start-up timers, a warning fails the test), the
    // window connects to the host as the person would; session_ gets the session's window.
    void openWindowAndConnect()
    {
        ASSERT_NE(host_->port(), 0) << "the host did not start";
        ASSERT_TRUE(dir_.isValid());
        window_ = std::make_unique<MainWindow>(false, dir_.filePath(QLatin1String(host::SystemSettings::kFileName)));
        window_->settings().setCheckUpdates(false);
        window_->stopStartupTimersForTesting();
        window_->setWarnerForTesting([](const QString& title, const QString& text) {
            ADD_FAILURE() << title.toStdString() << ": " << text.toStdString();
        });
        QObject::connect(window_.get(), &MainWindow::sig_sessionStarted,
                         [this](client::SessionWindow* started, const client::Config&) { session_ = started; });
        window_->deviceIdEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(host_->port()));
        window_->userNameEdit()->setText(QString::fromLatin1(kUser));
        window_->passwordEdit()->setText(QString::fromLatin1(kPassword));
        window_->connectButton()->click();
        ASSERT_FALSE(session_.isNull());
    }

    void TearDown() override
    {
        delete session_.data();
        window_.reset();
    }

    base::sys::ScopedSysRoot root_;
    QTemporaryDir dir_;
    // The host's own display, where it has one; it outlives the host.
    std::optional<base::testing::XvfbDisplay> host_display_;
    std::optional<client::testing::DesktopHostProcess> host_;
    std::unique_ptr<MainWindow> window_;
    QPointer<client::SessionWindow> session_;
};

TEST_F(MainWindowEndToEndTest, TypedAddressShowsTheHostScreen)
{
    if (!client::testing::x11Available())
        GTEST_SKIP() << "No Xvfb with XTest";

    const QByteArray client_display = qgetenv("DISPLAY");
    host_display_.emplace(QStringLiteral("640x480"));
    if (!host_display_->isRunning())
        GTEST_SKIP() << "No second Xvfb";
    startHost();
    qputenv("DISPLAY", client_display);
    ASSERT_NO_FATAL_FAILURE(openWindowAndConnect());

    auto* desktop = qobject_cast<client::DesktopSessionWindow*>(session_.data());
    ASSERT_NE(desktop, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !session_.isNull() && desktop->desktopWidget()->currentFrame(); },
                                kWaitMs));
    EXPECT_EQ(desktop->remoteScreenSize(), QSize(640, 480));
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() { return window_->statusLabel()->text() == QString::fromUtf8("🟢 Connected"); }, kWaitMs));
    EXPECT_EQ(window_->panelTotalLabel()->text(), QStringLiteral("1"));
    // The entry is written once the host begins serving the session, which may come after the
    // connection shows.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !window_->settings().connectionHistory().isEmpty(); }, kWaitMs));
    EXPECT_EQ(window_->settings().connectionHistory().first().toObject().value(QStringLiteral("address")).toString(),
              QStringLiteral("127.0.0.1:%1").arg(host_->port()));

    desktop->close();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return session_.isNull(); }, kWaitMs));
    EXPECT_EQ(window_->statusLabel()->text(), QString::fromUtf8("🔴 Disconnected"));
}

// A host that ends the session (here: it ends outright) leaves the window's status disconnected,
// also while the session's window is still there with the dialog that says why.
TEST_F(MainWindowEndToEndTest, SessionTheHostEndsNoLongerCounts)
{
    if (!client::testing::x11Available())
        GTEST_SKIP() << "No Xvfb with XTest";

    // The host shows the client's own display: what is shown does not matter here.
    startHost();
    ASSERT_NO_FATAL_FAILURE(openWindowAndConnect());
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() { return window_->statusLabel()->text() == QString::fromUtf8("🟢 Connected"); }, kWaitMs));
    EXPECT_EQ(window_->connectionsLabel()->text(), QStringLiteral("Connections: 1"));

    host_.reset();
    EXPECT_TRUE(QTest::qWaitFor(
        [&]() { return window_->statusLabel()->text() == QString::fromUtf8("🔴 Disconnected"); }, kWaitMs))
        << window_->connectionsLabel()->text().toStdString();
    EXPECT_EQ(window_->connectionsLabel()->text(), QStringLiteral("Connections: 0"));
    EXPECT_FALSE(session_.isNull());
}

} // namespace
