#include "all_in_one/main_window.h"

#include "client/desktop_session_window.h"
#include "proto/peer.pb.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

TEST(MainWindowClassifyTest, InputForms)
{
    struct Case
    {
        QString text;
        bool is_host_id;
        QString host;
        uint16_t port;
    };
    const Case cases[] = {
        { QStringLiteral("123456789"), true, QStringLiteral("123456789"), 8050 },
        { QString::fromUtf8("１２３"), true, QString::fromUtf8("１２３"), 8050 },
        { QStringLiteral("192.168.1.5"), false, QStringLiteral("192.168.1.5"), 8050 },
        { QStringLiteral("192.168.1.5:9000"), false, QStringLiteral("192.168.1.5"), 9000 },
        { QStringLiteral("a:1:2"), false, QStringLiteral("a"), 1 },
        { QStringLiteral("host:abc"), false, QStringLiteral("host"), 0 },
        { QStringLiteral("host:0"), false, QStringLiteral("host"), 0 },
        { QStringLiteral("host:70000"), false, QStringLiteral("host"), 0 },
        { QStringLiteral(":8050"), false, QString(), 8050 },
        { QStringLiteral("[::1]"), false, QStringLiteral("::1"), 8050 },
        { QStringLiteral("[::1]:9000"), false, QStringLiteral("::1"), 9000 },
        { QStringLiteral("[fe80::1]:x"), false, QString(), 0 },
        { QStringLiteral("[::1"), false, QString(), 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.toStdString());
        const MainWindow::Target target = MainWindow::classifyInput(c.text);
        EXPECT_EQ(target.is_host_id, c.is_host_id);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
    }
}

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        window_ = std::make_unique<MainWindow>(dir_.filePath(QStringLiteral("settings.json")));
        window_->setWarnerForTesting([this](const QString& title, const QString& text) {
            warnings_.append(title + QLatin1Char('|') + text);
        });
        window_->setSessionStarterForTesting([this](client::SessionWindow* window, const client::Config& config) {
            started_window_ = window;
            started_config_ = config;
            return true;
        });
    }

    void TearDown() override
    {
        if (started_window_)
            delete started_window_.data();
        window_.reset();
    }

    void enableRouter()
    {
        window_->settings().setValue(QStringLiteral("general.router.enabled"), true);
    }

    void type(const QString& id, const QString& user, const QString& password)
    {
        window_->deviceIdEdit()->setText(id);
        window_->userNameEdit()->setText(user);
        window_->passwordEdit()->setText(password);
    }

    QTemporaryDir dir_;
    std::unique_ptr<MainWindow> window_;
    QStringList warnings_;
    QPointer<client::SessionWindow> started_window_;
    std::optional<client::Config> started_config_;
};

TEST_F(MainWindowTest, RefusedInputsWarnAndStartNothing)
{
    struct Case
    {
        QString id;
        QString user;
        QString password;
        bool router;
        QString warning;
    };
    const Case cases[] = {
        { QStringLiteral("  "), QStringLiteral("u"), QStringLiteral("p"), true,
          QStringLiteral("Invalid Input|Please enter computer ID or IP address") },
        { QStringLiteral("123456789"), QString(), QStringLiteral("p"), false,
          QStringLiteral("Warning|ID entered but server not configured. Please configure server before connecting.") },
        { QStringLiteral("123456789"), QString(), QString(), true,
          QStringLiteral("Warning|Please enter temporary password!") },
        { QStringLiteral("host:0"), QStringLiteral("u"), QStringLiteral("p"), true,
          QStringLiteral("Warning|Invalid computer address") },
        { QStringLiteral("::1"), QStringLiteral("u"), QStringLiteral("p"), true,
          QStringLiteral("Warning|Invalid computer address") },
        { QStringLiteral("10.0.0.1"), QStringLiteral("u"), QString(), true,
          QStringLiteral("Warning|Direct connection requires username and password!") },
        { QStringLiteral("10.0.0.1"), QStringLiteral("  "), QStringLiteral("p"), true,
          QStringLiteral("Warning|Direct connection requires username and password!") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id.toStdString() + " / " + c.warning.toStdString());
        warnings_.clear();
        window_->settings().setValue(QStringLiteral("general.router.enabled"), c.router);
        type(c.id, c.user, c.password);
        window_->connectButton()->click();
        EXPECT_EQ(warnings_, QStringList{ c.warning });
        EXPECT_FALSE(started_config_.has_value());
    }
}

TEST_F(MainWindowTest, HostIdOpensADesktopManageWindowThroughTheRouter)
{
    enableRouter();
    window_->settings().setValue(QStringLiteral("general.router.address"), QStringLiteral("router.lan"));
    window_->settings().setValue(QStringLiteral("general.router.port"), 8061);
    type(QStringLiteral("123456789"), QStringLiteral("ignored"), QStringLiteral(" pass "));
    window_->connectButton()->click();

    ASSERT_TRUE(warnings_.isEmpty()) << warnings_.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(started_config_.has_value());
    const client::Config& config = *started_config_;
    EXPECT_EQ(config.address_or_id, QStringLiteral("123456789"));
    EXPECT_EQ(config.username, QStringLiteral("#123456789"));
    EXPECT_EQ(config.password, QStringLiteral(" pass "));
    EXPECT_EQ(config.session_type, static_cast<uint32_t>(proto::peer::SESSION_TYPE_DESKTOP_MANAGE));
    ASSERT_TRUE(config.router_config.has_value());
    EXPECT_EQ(config.router_config->address, QStringLiteral("router.lan"));
    EXPECT_EQ(config.router_config->port, 8061);
    EXPECT_EQ(config.router_config->username, QStringLiteral("admin"));

    auto* desktop = qobject_cast<client::DesktopSessionWindow*>(started_window_.data());
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(desktop->desktopConfig().SerializeAsString(),
              window_->settings().desktopManageConfig().SerializeAsString());
    EXPECT_TRUE(desktop->testAttribute(Qt::WA_DeleteOnClose));
}

TEST_F(MainWindowTest, AddressesOpenDirectSessions)
{
    struct Case
    {
        QString input;
        int index;
        QString host;
        uint16_t port;
        uint32_t session_type;
    };
    const Case cases[] = {
        { QStringLiteral("127.0.0.1"), 0, QStringLiteral("127.0.0.1"), 8050, proto::peer::SESSION_TYPE_DESKTOP_MANAGE },
        { QString::fromUtf8("192.168.1.5：9000"), 0, QStringLiteral("192.168.1.5"), 9000,
          proto::peer::SESSION_TYPE_DESKTOP_MANAGE },
        { QStringLiteral("[::1]:9001"), 1, QStringLiteral("::1"), 9001, proto::peer::SESSION_TYPE_DESKTOP_VIEW },
        { QStringLiteral("host"), 7, QStringLiteral("host"), 8050, proto::peer::SESSION_TYPE_DESKTOP_MANAGE },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input.toStdString());
        started_config_.reset();
        type(c.input, QStringLiteral(" user "), QStringLiteral("pw"));
        window_->startSession(c.index);
        ASSERT_TRUE(warnings_.isEmpty()) << warnings_.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(started_config_.has_value());
        EXPECT_EQ(started_config_->address_or_id, c.host);
        EXPECT_EQ(started_config_->port, c.port);
        EXPECT_EQ(started_config_->username, QStringLiteral("user"));
        EXPECT_FALSE(started_config_->router_config.has_value());
        EXPECT_EQ(started_config_->session_type, c.session_type);
        auto* desktop = qobject_cast<client::DesktopSessionWindow*>(started_window_.data());
        ASSERT_NE(desktop, nullptr);
        delete desktop;
    }
}

TEST_F(MainWindowTest, RefusedStartClosesTheWindow)
{
    window_->setSessionStarterForTesting([this](client::SessionWindow* window, const client::Config&) {
        started_window_ = window;
        return false;
    });
    type(QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"));
    window_->connectButton()->click();
    EXPECT_EQ(warnings_, QStringList{ QStringLiteral("Connection Failed|Unable to connect to host/server.") });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(started_window_.isNull());
}

TEST_F(MainWindowTest, ViewSessionKeepsItsOwnConfiguration)
{
    type(QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"));
    window_->startSession(1);
    auto* desktop = qobject_cast<client::DesktopSessionWindow*>(started_window_.data());
    ASSERT_NE(desktop, nullptr);

    proto::desktop::Config changed = desktop->desktopConfig();
    changed.set_compress_ratio(2);
    Q_EMIT desktop->sig_desktopConfigChanged(changed);

    AllInOneSettings reread(window_->settings().filePath());
    EXPECT_EQ(reread.desktopViewConfig().compress_ratio(), 2u);
    EXPECT_EQ(reread.desktopManageConfig().SerializeAsString(),
              client::defaultDesktopManageConfig().SerializeAsString());
}

TEST_F(MainWindowTest, StatusIsDisconnectedOnlyWhenNoSessionIsConnected)
{
    QList<QPointer<client::SessionWindow>> windows;
    for (int i = 0; i < 2; ++i)
    {
        type(QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"));
        window_->startSession(0);
        ASSERT_FALSE(started_window_.isNull());
        windows.append(started_window_);
        Q_EMIT started_window_->sig_connected(QStringLiteral("127.0.0.1"));
    }
    started_window_.clear();
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->statusLabel()->text(), QStringLiteral("Connected"));

    delete windows[0].data();
    EXPECT_EQ(window_->statusLabel()->text(), QStringLiteral("Connected"));
    delete windows[1].data();
    EXPECT_EQ(window_->statusLabel()->text(), QStringLiteral("Disconnected"));
}

} // namespace
