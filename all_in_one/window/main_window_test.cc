#include "all_in_one/window/main_window.h"

#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "client/desktop/desktop_session_window.h"
#include "console/address_book_page.h"
#include "console/address_book_tab.h"
#include "console/computer_item.h"
#include "console/computer_tree.h"
#include "host/system_settings.h"
#include "proto/peer.pb.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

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

// The window the service starts unseen at each login shows no welcome; a window the person
// starts does, while the settings say it is the first launch.
TEST(MainWindowWelcomeTest, OnlyAWindowThePersonStartsWelcomes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    base::sys::ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    host::SystemSettings::setDefaultFolderForTesting(dir.path());
    const QString path = dir.filePath(QLatin1String(host::SystemSettings::kFileName));

    QStringList seen;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&seen]() {
        for (QWidget* widget : QApplication::topLevelWidgets())
        {
            QDialog* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->isVisible())
            {
                seen.append(dialog->windowTitle());
                dialog->reject();
            }
        }
    });
    closer.start(50);

    for (const bool hidden : { true, false })
    {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        seen.clear();
        {
            MainWindow window(hidden, path);
            window.settings().setCheckUpdates(false);
            QElapsedTimer elapsed;
            elapsed.start();
            while (elapsed.elapsed() < 1800 && !seen.contains(QStringLiteral("Welcome to Kelto")))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_EQ(seen.contains(QStringLiteral("Welcome to Kelto")), !hidden);
    }
    host::SystemSettings::setDefaultFolderForTesting(QString());
}

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(root_.isValid());
        host::SystemSettings::setDefaultFolderForTesting(dir_.path());
        window_ = std::make_unique<MainWindow>(false, settingsPath());
        window_->settings().setCheckUpdates(false);
        window_->stopStartupTimersForTesting();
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
        host::SystemSettings::setDefaultFolderForTesting(QString());
    }

    QString settingsPath() const { return dir_.filePath(QLatin1String(host::SystemSettings::kFileName)); }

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

    base::sys::ScopedSysRoot root_;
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
    EXPECT_EQ(window_->statusLabel()->text(), QString::fromUtf8("🟢 Connected"));

    delete windows[0].data();
    EXPECT_EQ(window_->statusLabel()->text(), QString::fromUtf8("🟢 Connected"));
    delete windows[1].data();
    EXPECT_EQ(window_->statusLabel()->text(), QString::fromUtf8("🔴 Disconnected"));
    EXPECT_EQ(window_->panelConnectionLabel()->text(), QStringLiteral(" Disconnected"));
}

TEST_F(MainWindowTest, OneConnectionStateCountsSessionsBothWays)
{
    struct Expect
    {
        const char* status;
        const char* count;
    };
    auto check = [this](const Expect& expect) {
        EXPECT_EQ(window_->statusLabel()->text(), QString::fromUtf8(expect.status));
        EXPECT_EQ(window_->connectionsLabel()->text(), QStringLiteral("Connections: %1").arg(expect.count));
        EXPECT_EQ(window_->panelConnectionLabel()->text().contains(QStringLiteral("Disconnected")),
                  QString::fromUtf8(expect.status).contains(QStringLiteral("Disconnected")));
    };

    // Two clients connected to this computer and no session from here.
    host::UserSessionAgent::ClientList clients;
    for (uint32_t id : { 1u, 2u })
    {
        host::UserSessionAgent::Client client;
        client.id = id;
        client.session_type = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
        clients.append(client);
    }
    window_->onClientListChanged(clients);
    check({ "🟢 Connected", "2" });

    // Plus a session from here; then the clients go, then the session.
    type(QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"));
    window_->startSession(0);
    ASSERT_FALSE(started_window_.isNull());
    Q_EMIT started_window_->sig_connected(QStringLiteral("127.0.0.1"));
    QCoreApplication::processEvents();
    check({ "🟢 Connected", "3" });
    window_->onClientListChanged({});
    check({ "🟢 Connected", "1" });
    delete started_window_.data();
    check({ "🔴 Disconnected", "0" });
}

// How far a launched session gets.
enum class Reach
{
    NOT_CONNECTED, // the connection or the login failed
    DECLINED,      // logged in, then closed by the host before it served the session
    SERVED,        // the host began serving the session
};

// Starts a direct desktop session to |address|, lets it get as far as |reach| and closes its
// window again.
void launch(MainWindow* window, QPointer<client::SessionWindow>* started, const QString& address,
            const QString& user = QStringLiteral("alice"), const QString& password = QStringLiteral("pw"),
            int index = 0, Reach reach = Reach::SERVED)
{
    window->deviceIdEdit()->setText(address);
    window->userNameEdit()->setText(user);
    window->passwordEdit()->setText(password);
    window->startSession(index);
    if (*started && reach != Reach::NOT_CONNECTED)
    {
        Q_EMIT started->data()->sig_connected(address);
        if (reach == Reach::SERVED)
            Q_EMIT started->data()->sig_sessionBegun(address);
        QCoreApplication::processEvents();
    }
    if (*started)
        delete started->data();
}

QStringList historyAddresses(const AllInOneSettings& settings)
{
    QStringList addresses;
    for (const QJsonValue& value : settings.connectionHistory())
        addresses.append(value.toObject().value(QStringLiteral("address")).toString());
    return addresses;
}

TEST_F(MainWindowTest, FrameOpensOnTheConnectPage)
{
    QListWidget* navigation = window_->navigationList();
    ASSERT_EQ(navigation->count(), 3);
    EXPECT_EQ(navigation->item(0)->text(), QString::fromUtf8("🔗 Connect"));
    EXPECT_EQ(navigation->item(1)->text(), QString::fromUtf8("📱 Device Management"));
    EXPECT_EQ(navigation->item(2)->text(), QString::fromUtf8("⚙️ Settings"));
    EXPECT_EQ(window_->pageStack()->currentWidget()->objectName(), QStringLiteral("remoteConnectPage"));
    EXPECT_EQ(window_->statusLabel()->text(), QString::fromUtf8("🔴 Disconnected"));
    EXPECT_EQ(window_->connectionsLabel()->text(), QStringLiteral("Connections: 0"));
    EXPECT_EQ(window_->serviceLabel()->text(), QStringLiteral("Service: Stopped"));
    EXPECT_EQ(window_->localIdLabel()->text(), QStringLiteral("Getting..."));
    // The first update replaces the initial text at once; a loaded machine may have let a
    // second or two pass since the window was made.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^00:00:0[0-5]$")).match(window_->panelUptimeLabel()->text()).hasMatch())
        << window_->panelUptimeLabel()->text().toStdString();
    ASSERT_NE(window_->trayIcon(), nullptr);
    EXPECT_EQ(window_->trayIcon()->toolTip(), QStringLiteral("Kelto"));
    EXPECT_FALSE(window_->trayIcon()->icon().isNull());

    // Closing hides the window; the program goes on.
    window_->show();
    window_->close();
    EXPECT_FALSE(window_->isVisible());

    MainWindow hidden(true, settingsPath());
    hidden.stopStartupTimersForTesting();
    EXPECT_EQ(hidden.trayIcon(), nullptr);
}

TEST_F(MainWindowTest, FileDialogsOfTheWindowShowTheirButtonIcons)
{
    for (const int theme : { 0, 1 })
    {
        SCOPED_TRACE(theme);
        window_->applyTheme(theme);
        window_->show();
        QFileDialog dialog(window_.get(), QStringLiteral("Save Address Book"), dir_.path(),
                           QStringLiteral("Kelto Address Book (*.kab)"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.show();
        QCoreApplication::processEvents();
        for (const char* name : { "toParentButton", "newFolderButton", "listModeButton", "detailModeButton" })
        {
            SCOPED_TRACE(name);
            auto* button = dialog.findChild<QToolButton*>(QLatin1String(name));
            ASSERT_NE(button, nullptr);
            // An icon is drawn in the middle of the button, unlike its plain edge: more than the
            // dot that an icon squeezed to nothing leaves.
            const QImage image = button->grab().toImage();
            const QColor plain = image.pixelColor(3, image.height() / 2);
            int drawn = 0;
            for (int y = image.height() / 2 - 7; y < image.height() / 2 + 7; ++y)
            {
                for (int x = image.width() / 2 - 7; x < image.width() / 2 + 7; ++x)
                {
                    const QColor pixel = image.pixelColor(x, y);
                    drawn += std::abs(pixel.red() - plain.red()) + std::abs(pixel.green() - plain.green()) +
                                 std::abs(pixel.blue() - plain.blue()) > 60;
                }
            }
            EXPECT_GT(drawn, 15);
        }
    }
}

TEST_F(MainWindowTest, UnseenWindowShownByAnotherStartHasTheTrayAndQuit)
{
    MainWindow hidden(true, settingsPath());
    hidden.stopStartupTimersForTesting();
    ASSERT_EQ(hidden.trayIcon(), nullptr);

    // Twice: Quit takes it back to the unseen agent, and the next start gives it all again.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        hidden.showAndRaise();
        EXPECT_TRUE(hidden.isVisible());
        QSystemTrayIcon* tray = hidden.trayIcon();
        ASSERT_NE(tray, nullptr);
        EXPECT_FALSE(tray->icon().isNull());
        QAction* quit = nullptr;
        for (QAction* action : tray->contextMenu()->actions())
        {
            if (action->text() == QStringLiteral("Quit"))
                quit = action;
        }
        ASSERT_NE(quit, nullptr);

        // Closing only hides; the tray icon stays.
        hidden.close();
        EXPECT_FALSE(hidden.isVisible());
        EXPECT_EQ(hidden.trayIcon(), tray);
        hidden.showAndRaise();
        EXPECT_EQ(hidden.trayIcon(), tray);

        // Quit ends what the person sees but not the agent the service relies on.
        QPointer<QSystemTrayIcon> tray_guard(tray);
        quit->trigger();
        EXPECT_FALSE(hidden.isVisible());
        EXPECT_EQ(hidden.trayIcon(), nullptr);
        ASSERT_TRUE(base::testing::waitUntil([&] { return tray_guard.isNull(); }, std::chrono::seconds(5)));
    }
}

TEST_F(MainWindowTest, DeviceManagementButtonsAreWholeAtTheDefaultSize)
{
    window_->show();
    window_->pageStack()->setCurrentIndex(1);
    QWidget* page = window_->pageStack()->currentWidget();
    ASSERT_EQ(page->objectName(), QStringLiteral("consolePage"));
    QCoreApplication::processEvents();

    const QList<QPushButton*> buttons = page->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(buttons.size(), 10);
    for (const QPushButton* button : buttons)
    {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_TRUE(button->isVisible());
        EXPECT_GE(button->width(), button->sizeHint().width());
    }
}

TEST_F(MainWindowTest, NavigationRowsAreWholeWithoutAHorizontalScrollBar)
{
    window_->show();
    QCoreApplication::processEvents();

    QListWidget* navigation = window_->navigationList();
    ASSERT_EQ(navigation->count(), 3);
    EXPECT_FALSE(navigation->horizontalScrollBar()->isVisible());
    const QFontMetrics metrics = navigation->fontMetrics();
    for (int row = 0; row < navigation->count(); ++row)
    {
        const QListWidgetItem* item = navigation->item(row);
        SCOPED_TRACE(item->text().toStdString());
        const QRect rect = navigation->visualItemRect(item);
        EXPECT_GE(rect.left(), 0);
        EXPECT_LE(rect.right(), navigation->viewport()->width() - 1);
        EXPECT_GT(rect.width(), metrics.horizontalAdvance(item->text()));
        EXPECT_EQ(rect.height(), 50);
    }
}

TEST_F(MainWindowTest, SettingsPageIsBehindTheSettingsPassword)
{
    QListWidget* navigation = window_->navigationList();
    int asked = 0;
    bool answer = false;
    window_->setSettingsPasswordCheck([&](QWidget*) {
        ++asked;
        return answer;
    });

    // Without protection the page opens without a question.
    window_->onNavigationItemClicked(navigation->item(2));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(window_->pageStack()->currentWidget()->objectName(), QStringLiteral("settingsPage"));
    window_->onNavigationItemClicked(navigation->item(0));
    window_->onNavigationItemClicked(navigation->item(1));
    EXPECT_EQ(window_->pageStack()->currentWidget()->objectName(), QStringLiteral("consolePage"));

    {
        host::SystemSettings protection(settingsPath());
        protection.setPasswordProtectionEnabled(true);
        protection.setPasswordHash(QByteArray(32, 'h'));
        protection.setPasswordSalt(QByteArray(32, 's'));
        ASSERT_TRUE(protection.save());
    }
    navigation->setCurrentRow(2);
    window_->onNavigationItemClicked(navigation->item(2));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(window_->pageStack()->currentWidget()->objectName(), QStringLiteral("consolePage"));
    EXPECT_EQ(navigation->currentRow(), 0);

    answer = true;
    window_->onNavigationItemClicked(navigation->item(2));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(window_->pageStack()->currentWidget()->objectName(), QStringLiteral("settingsPage"));
}

TEST_F(MainWindowTest, ConnectFormFollowsWhatIsTyped)
{
    struct Case
    {
        QString text;
        bool user_name_shown;
    } const cases[] = {
        { QStringLiteral("123456789"), false }, { QStringLiteral("192.168.1.5"), true },
        { QStringLiteral("host"), true },       { QStringLiteral("12:34"), true },
        { QString(), false },
    };
    window_->show();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.toStdString());
        window_->deviceIdEdit()->setText(c.text);
        EXPECT_EQ(window_->userNameEdit()->isVisible(), c.user_name_shown);
        EXPECT_EQ(window_->userNameLabel()->isVisible(), c.user_name_shown);
    }

    window_->passwordEdit()->setText(QStringLiteral("secret"));
    window_->passwordEyeButton()->click();
    EXPECT_EQ(window_->passwordEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(window_->passwordEyeButton()->text(), QString::fromUtf8("🙈"));
    window_->passwordEyeButton()->click();
    EXPECT_EQ(window_->passwordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window_->passwordEyeButton()->text(), QString::fromUtf8("👁"));
    EXPECT_EQ(window_->passwordEdit()->text(), QStringLiteral("secret"));
}

TEST_F(MainWindowTest, OtherSessionTypesOpenTheirOwnWindows)
{
    struct Case
    {
        int index;
        uint32_t session_type;
        const char* window_class;
    };
    const Case cases[] = {
        { 2, proto::peer::SESSION_TYPE_FILE_TRANSFER, "client::FileTransferSessionWindow" },
        { 3, proto::peer::SESSION_TYPE_SYSTEM_INFO, "client::SystemInfoSessionWindow" },
        { 4, proto::peer::SESSION_TYPE_TEXT_CHAT, "client::TextChatSessionWindow" },
        { 5, proto::peer::SESSION_TYPE_SHELL, "client::ShellSessionWindow" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.window_class);
        started_config_.reset();
        type(QStringLiteral("10.0.0.9"), QStringLiteral("u"), QStringLiteral("p"));
        window_->startSession(c.index);
        ASSERT_TRUE(warnings_.isEmpty()) << warnings_.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(started_config_.has_value());
        EXPECT_EQ(started_config_->session_type, c.session_type);
        ASSERT_FALSE(started_window_.isNull());
        EXPECT_STREQ(started_window_->metaObject()->className(), c.window_class);
        delete started_window_.data();
    }
}

TEST_F(MainWindowTest, UpdateCheckFollowsTheSettingsAndRecordsEveryResult)
{
    constexpr qint64 kDay = 24 * 60 * 60 * 1000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    AllInOneSettings& settings = window_->settings();
    // A closed port on this machine: the check fails at once and counts as done.
    settings.setValue(QStringLiteral("general.update.update_server"), QStringLiteral("http://127.0.0.1:1"));

    settings.setCheckUpdates(false);
    window_->checkForUpdates();
    EXPECT_FALSE(window_->hasUpdateChecker());

    settings.setCheckUpdates(true);
    settings.setLastUpdateCheck(now - 3 * kDay);
    window_->checkForUpdates();
    EXPECT_FALSE(window_->hasUpdateChecker()) << "the next check is due in four days";

    settings.setLastUpdateCheck(now - 8 * kDay);
    window_->checkForUpdates();
    ASSERT_TRUE(window_->hasUpdateChecker());
    QElapsedTimer timer;
    timer.start();
    while (settings.lastUpdateCheck() < now && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GE(settings.lastUpdateCheck(), now) << "a failed check is recorded as a check";
    EXPECT_GE(AllInOneSettings(settingsPath()).lastUpdateCheck(), now) << "and saved";
}

TEST_F(MainWindowTest, QuickActionsNeedADeviceId)
{
    const QList<QPushButton*> buttons = window_->quickActionButtons();
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_EQ(buttons[1]->text(), QString::fromUtf8("🖥️\nDesktop View"));
    EXPECT_EQ(buttons[1]->property("class").toString(), QStringLiteral("quick-action"));

    buttons[1]->click();
    EXPECT_EQ(warnings_, QStringList{ QStringLiteral("Notice|Please enter device ID first") });
    EXPECT_FALSE(started_config_.has_value());

    warnings_.clear();
    type(QStringLiteral("10.0.0.9"), QStringLiteral("u"), QStringLiteral("p"));
    buttons[1]->click();
    ASSERT_TRUE(started_config_.has_value());
    EXPECT_EQ(started_config_->session_type, static_cast<uint32_t>(proto::peer::SESSION_TYPE_DESKTOP_VIEW));
}

TEST_F(MainWindowTest, HistoryKeepsTheNewestTenOncePerAddress)
{
    struct Case
    {
        const char* name;
        QStringList launches;
        QStringList expected;
    } const cases[] = {
        { "again moves to the front", { "10.0.0.5", "10.0.0.6", "10.0.0.5" }, { "10.0.0.5", "10.0.0.6" } },
        { "a port makes another entry", { "10.0.0.5", "10.0.0.5:8050" }, { "10.0.0.5:8050", "10.0.0.5" } },
        { "eleven launches keep ten",
          { "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9", "h10", "h11" },
          { "h11", "h10", "h9", "h8", "h7", "h6", "h5", "h4", "h3", "h2" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        window_->settings().setConnectionHistory(QJsonArray());
        for (const QString& address : c.launches)
            launch(window_.get(), &started_window_, address);
        // Saved at once: another reader of the file sees it.
        EXPECT_EQ(historyAddresses(AllInOneSettings(window_->settings().filePath())), c.expected);
        EXPECT_EQ(window_->recentList()->count(), c.expected.size());
    }

    // A launch refused by a check writes nothing.
    launch(window_.get(), &started_window_, QStringLiteral("10.0.0.7"), QStringLiteral("u"), QString());
    EXPECT_FALSE(historyAddresses(window_->settings()).contains(QStringLiteral("10.0.0.7")));

    // Nor does an attempt that never connects or that the host declines after the login: it
    // neither appears nor replaces the good entry of its address.
    for (const Reach reach : { Reach::NOT_CONNECTED, Reach::DECLINED })
    {
        launch(window_.get(), &started_window_, QStringLiteral("10.0.0.8"), QStringLiteral("u"), QStringLiteral("p"),
               0, reach);
        EXPECT_FALSE(historyAddresses(window_->settings()).contains(QStringLiteral("10.0.0.8")));
        launch(window_.get(), &started_window_, QStringLiteral("h11"), QStringLiteral("mallory"), QStringLiteral("p"),
               0, reach);
    }
    const QJsonObject kept = window_->settings().connectionHistory().first().toObject();
    EXPECT_EQ(kept.value(QStringLiteral("address")).toString(), QStringLiteral("h11"));
    EXPECT_EQ(kept.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
    EXPECT_EQ(window_->recentList()->count(), 10);
}

TEST_F(MainWindowTest, HistoryPasswordIsStoredProtectedAndLoadsBack)
{
    launch(window_.get(), &started_window_, QStringLiteral("10.0.0.5"), QStringLiteral("alice"),
           QStringLiteral("top secret"));
    const QJsonObject entry = window_->settings().connectionHistory().first().toObject();
    EXPECT_TRUE(entry.value(QStringLiteral("password")).toString().startsWith(QStringLiteral("kp1:")));
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("top secret"));

    // An older file's plain password, and one that no longer opens.
    QJsonArray history = window_->settings().connectionHistory();
    QJsonObject plain = entry;
    plain.insert(QStringLiteral("address"), QStringLiteral("10.0.0.6"));
    plain.insert(QStringLiteral("password"), QStringLiteral("plain-pw"));
    plain.insert(QStringLiteral("session_type"), 32);
    QJsonObject broken = entry;
    broken.insert(QStringLiteral("address"), QStringLiteral("10.0.0.7"));
    broken.insert(QStringLiteral("password"), QStringLiteral("kp1:AAAAAAAA"));
    broken.remove(QStringLiteral("session_type"));
    history.append(plain);
    history.append(broken);
    window_->settings().setConnectionHistory(history);
    window_->refreshRecentConnections();

    QListWidget* recent = window_->recentList();
    ASSERT_EQ(recent->count(), 3);
    EXPECT_EQ(recent->item(0)->data(Qt::UserRole + 2).toString(), QStringLiteral("top secret"));
    EXPECT_EQ(recent->item(1)->data(Qt::UserRole + 2).toString(), QStringLiteral("plain-pw"));
    EXPECT_EQ(recent->item(2)->data(Qt::UserRole + 2).toString(), QString());
    EXPECT_EQ(recent->item(2)->data(Qt::UserRole + 3).toInt(), 1);

    // A port-forwarding entry keeps the index chosen before: the row's button starts desktop view.
    window_->loadConnectionEntry(QStringLiteral("10.0.0.9"), QStringLiteral("u"), QStringLiteral("p"), 2);
    QPushButton* connect = recent->itemWidget(recent->item(1))->findChild<QPushButton*>();
    ASSERT_NE(connect, nullptr);
    started_config_.reset();
    connect->click();
    ASSERT_TRUE(started_config_.has_value());
    EXPECT_EQ(started_config_->address_or_id, QStringLiteral("10.0.0.6"));
    EXPECT_EQ(started_config_->password, QStringLiteral("plain-pw"));
    EXPECT_EQ(started_config_->session_type, static_cast<uint32_t>(proto::peer::SESSION_TYPE_DESKTOP_VIEW));
}

TEST_F(MainWindowTest, RecentRowTexts)
{
    const QDateTime now = QDateTime::currentDateTime();
    struct Case
    {
        const char* name;
        QString user;
        int type;
        int64_t age_seconds;
        QString expected;
    } const cases[] = {
        { "user and minutes", QStringLiteral("alice"), 1, 90,
          QString::fromUtf8("🖥️ alice@10.0.0.5 • Desktop Manage • 1 minutes ago") },
        { "admin is left out", QStringLiteral("admin"), 2, 0, QString::fromUtf8(" 10.0.0.5 • Desktop View • Just now") },
        { "host-ID login is left out", QStringLiteral("#123"), 16, 7200,
          QString::fromUtf8("💬 10.0.0.5 • Text Chat • 2 hours ago") },
        // An hour short of a week: a loaded machine may take seconds between |now| and the row.
        { "unknown type, days", QString(), 32, 7 * 86400 - 3600, QString::fromUtf8(" 10.0.0.5 • Unknown • 6 days ago") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QJsonObject entry{
            { "address", "10.0.0.5" },
            { "username", c.user },
            { "password", "" },
            { "session_type", c.type },
            { "timestamp", now.addSecs(-c.age_seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) },
        };
        window_->settings().setConnectionHistory(QJsonArray{ entry });
        window_->refreshRecentConnections();
        ASSERT_EQ(window_->recentList()->count(), 1);
        QLabel* label = window_->recentList()->itemWidget(window_->recentList()->item(0))->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.expected);
    }
}

TEST(MainWindowTextTest, RelativeTimesAndUptime)
{
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0, 0));
    struct TimeCase
    {
        int64_t age;
        QString expected;
    } const times[] = {
        { -30, QStringLiteral("Just now") },      { 59, QStringLiteral("Just now") },
        { 60, QStringLiteral("1 minutes ago") },  { 3599, QStringLiteral("59 minutes ago") },
        { 3600, QStringLiteral("1 hours ago") },  { 86399, QStringLiteral("23 hours ago") },
        { 86400, QStringLiteral("1 days ago") },  { 604799, QStringLiteral("6 days ago") },
        { 604800, QStringLiteral("2026-03-03") }, { 8 * 86400, QStringLiteral("2026-03-02") },
    };
    for (const TimeCase& c : times)
    {
        SCOPED_TRACE(c.age);
        EXPECT_EQ(MainWindow::relativeTimeText(now.addSecs(-c.age), now), c.expected);
    }
    EXPECT_TRUE(MainWindow::relativeTimeText(QDateTime(), now).isEmpty());

    EXPECT_EQ(MainWindow::uptimeText(0), QStringLiteral("00:00:00"));
    EXPECT_EQ(MainWindow::uptimeText(65), QStringLiteral("00:01:05"));
    EXPECT_EQ(MainWindow::uptimeText(100 * 3600), QStringLiteral("100:00:00"));
}

TEST_F(MainWindowTest, FavoritesAreSavedAtOnceAndFiltered)
{
    QListWidget* list = window_->favoritesList();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("No favorites yet. Click ⭐ button to add one."));

    QStringList prompts;
    std::optional<QString> answer = QStringLiteral("Office-PC");
    window_->setTextPromptForTesting([&](const QString& title, const QString& label, const QString& text) {
        prompts.append(title + QLatin1Char('|') + label + QLatin1Char('|') + text);
        return answer;
    });

    window_->favoriteButton()->click();
    EXPECT_EQ(warnings_, QStringList{ QStringLiteral("Invalid Input|Please enter an address first.") });

    window_->deviceIdEdit()->setText(QStringLiteral(" 10.0.0.5 "));
    window_->favoriteButton()->click();
    EXPECT_EQ(prompts, QStringList{ QStringLiteral("Add to Favorites|Display name for this favorite:|10.0.0.5") });
    // Saved without waiting for another save of the window.
    EXPECT_TRUE(AllInOneSettings(window_->settings().filePath()).isFavorite(QStringLiteral("10.0.0.5")));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("⭐ Office-PC (10.0.0.5)"));
    EXPECT_EQ(window_->statusLabel()->text(), QStringLiteral("Added to favorites: Office-PC"));

    warnings_.clear();
    prompts.clear();
    window_->favoriteButton()->click();
    EXPECT_EQ(warnings_, QStringList{ QStringLiteral("Info|This device is already in your favorites") });
    EXPECT_TRUE(prompts.isEmpty());

    // Cancelled or empty names add nothing.
    for (const std::optional<QString>& refused : { std::optional<QString>(), std::optional<QString>(QString()) })
    {
        answer = refused;
        window_->deviceIdEdit()->setText(QStringLiteral("123"));
        window_->favoriteButton()->click();
        EXPECT_FALSE(window_->settings().isFavorite(QStringLiteral("123")));
    }
    window_->settings().addFavorite(QStringLiteral("123"), QStringLiteral("Laptop"));
    window_->refreshFavorites();
    ASSERT_EQ(list->count(), 2);

    window_->searchEdit()->setText(QStringLiteral("  PC "));
    EXPECT_FALSE(list->item(0)->isHidden());
    EXPECT_TRUE(list->item(1)->isHidden());
    window_->searchEdit()->clear();
    EXPECT_FALSE(list->item(1)->isHidden());

    window_->loadFavoriteItem(list->item(1));
    EXPECT_EQ(window_->deviceIdEdit()->text(), QStringLiteral("123"));
    EXPECT_EQ(window_->statusLabel()->text(), QStringLiteral("Loaded favorite: Laptop"));
    EXPECT_FALSE(started_config_.has_value());

    // The placeholder of an empty list hides while a filter is typed.
    window_->settings().setFavorites(QJsonArray());
    window_->refreshFavorites();
    window_->searchEdit()->setText(QStringLiteral("x"));
    EXPECT_TRUE(list->item(0)->isHidden());
}

TEST_F(MainWindowTest, ThemesAndRouterBadge)
{
    window_->applyTheme(1);
    EXPECT_TRUE(window_->styleSheet().contains(QStringLiteral("QStatusBar { background-color: #007acc;")));
    window_->applyTheme(2);
    EXPECT_FALSE(window_->styleSheet().contains(QStringLiteral("QStatusBar")));
    EXPECT_TRUE(window_->styleSheet().contains(QStringLiteral("QMainWindow, #settingsPage")));
    EXPECT_EQ(AllInOneSettings(window_->settings().filePath()).theme(), 2);

    QLabel badge;
    window_->setRouterStatusLabel(&badge);
    struct Case
    {
        int state;
        QString text;
        QString colours;
    } const cases[] = {
        { 1, QString::fromUtf8("🔴 Unconnected (1)"), QStringLiteral("background-color: #f8d7da; color: #721c24;") },
        { 2, QString::fromUtf8("🟡 Connecting... (2)"), QStringLiteral("background-color: #fff3cd; color: #856404;") },
        { 3, QString::fromUtf8("🟢 Connected (3)"), QStringLiteral("background-color: #d4edda; color: #155724;") },
        { 4, QString::fromUtf8("🔴 Connection Failed (4)"), QStringLiteral("background-color: #f8d7da; color: #721c24;") },
        { 7, QString::fromUtf8("⚪ Unknown State (7)"), QStringLiteral("background-color: #e2e3e5; color: #383d41;") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        proto::internal::RouterState state;
        state.set_state(static_cast<proto::internal::RouterState::State>(c.state));
        window_->onHostRouterStateChanged(state);
        EXPECT_EQ(badge.text(), c.text);
        EXPECT_EQ(badge.styleSheet(), c.colours + QStringLiteral(
            " padding: 4px 12px; border-radius: 12px; font-size: 13px; font-weight: 600;"));
    }
}

TEST_F(MainWindowTest, EachConnectedSessionCountsOnce)
{
    for (int i = 0; i < 2; ++i)
    {
        type(QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"));
        window_->startSession(0);
        ASSERT_FALSE(started_window_.isNull());
        Q_EMIT started_window_->sig_connected(QStringLiteral("127.0.0.1"));
        Q_EMIT started_window_->sig_connected(QStringLiteral("127.0.0.1"));
        QCoreApplication::processEvents();
        delete started_window_.data();
    }
    EXPECT_EQ(window_->panelTotalLabel()->text(), QStringLiteral("2"));
    EXPECT_EQ(window_->panelTodayLabel()->text(), QStringLiteral("2"));
}

TEST_F(MainWindowTest, AutoStartTurnsTheHostOnOnce)
{
    for (const bool auto_start : { false, true })
    {
        SCOPED_TRACE(auto_start);
        {
            AllInOneSettings settings(settingsPath());
            settings.setStartWithWindows(auto_start);
            settings.setValue(QStringLiteral("host.enabled"), false);
            ASSERT_TRUE(settings.save());
        }
        MainWindow window(false, settingsPath());
        window.settings().setCheckUpdates(false);
        window.stopStartupTimersForTesting();
        EXPECT_EQ(host::SystemSettings(settingsPath()).isHostEnabled(), auto_start);
        // The window's own next save keeps the correction.
        window.applyTheme(0);
        EXPECT_EQ(host::SystemSettings(settingsPath()).isHostEnabled(), auto_start);
    }
}

TEST_F(MainWindowTest, RemovingAFavoriteSavesAtOnce)
{
    window_->settings().addFavorite(QStringLiteral("10.0.0.5"), QStringLiteral("Office"));
    window_->settings().addFavorite(QStringLiteral("10.0.0.6"), QStringLiteral("Lab"));
    ASSERT_TRUE(window_->settings().save());
    window_->refreshFavorites();
    QListWidget* list = window_->favoritesList();
    window_->show();
    ASSERT_EQ(list->count(), 2);

    // The context menu runs modally: choose its one action as soon as it is up.
    int menus = 0;
    auto chooseRemove = [&menus]() {
        QTimer::singleShot(0, [&menus]() {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            {
                ++menus;
                menu->setActiveAction(menu->actions().first());
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(menu, &enter);
            }
        });
    };
    chooseRemove();
    window_->onFavoritesContextMenu(list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(menus, 1);
    EXPECT_FALSE(AllInOneSettings(window_->settings().filePath()).isFavorite(QStringLiteral("10.0.0.5")));
    EXPECT_TRUE(AllInOneSettings(window_->settings().filePath()).isFavorite(QStringLiteral("10.0.0.6")));
    EXPECT_EQ(window_->statusLabel()->text(), QStringLiteral("Removed from favorites"));

    // No menu where there is no row.
    chooseRemove();
    window_->onFavoritesContextMenu(QPoint(5, list->viewport()->height() - 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(menus, 1);

    chooseRemove();
    window_->onFavoritesContextMenu(list->visualItemRect(list->item(0)).center());
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("No favorites yet. Click ⭐ button to add one."));
}

TEST_F(MainWindowTest, SettingsStoredByAnotherWriterSurviveTenConnections)
{
    // While the window runs, the host's configuration dialog sets a settings password and the
    // confirmation policy, and the host's port changes.
    {
        host::SystemSettings dialog(settingsPath());
        dialog.setPasswordProtectionEnabled(true);
        dialog.setPasswordHash(QByteArray(32, 'h'));
        dialog.setPasswordSalt(QByteArray(16, 's'));
        dialog.setConnectConfirmationEnabled(true);
        dialog.setConnectConfirmationNoUserAction(1);
        dialog.setAutoConfirmationInterval(std::chrono::milliseconds(0));
        dialog.setTcpPort(9050);
        ASSERT_TRUE(dialog.save());
    }

    for (int i = 0; i < 10; ++i)
    {
        type(QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"));
        window_->startSession(0);
        ASSERT_FALSE(started_window_.isNull());
        Q_EMIT started_window_->sig_connected(QStringLiteral("127.0.0.1"));
        Q_EMIT started_window_->sig_sessionBegun(QStringLiteral("127.0.0.1"));
        QCoreApplication::processEvents();
        delete started_window_.data();
    }
    window_->applyTheme(1);

    host::SystemSettings stored(settingsPath());
    EXPECT_TRUE(stored.isPasswordProtectionEnabled());
    EXPECT_EQ(stored.passwordHash(), QByteArray(32, 'h'));
    EXPECT_TRUE(stored.isConnectConfirmationEnabled());
    EXPECT_EQ(stored.connectConfirmationNoUserAction(), 1);
    EXPECT_EQ(stored.autoConfirmationInterval(), std::chrono::milliseconds(0));
    EXPECT_EQ(stored.tcpPort(), 9050);
    // And what the window itself saved is there too.
    AllInOneSettings reread(settingsPath());
    EXPECT_EQ(reread.connectionStats().totalCount, 10);
    EXPECT_EQ(reread.connectionHistory().size(), 1);
    EXPECT_EQ(reread.theme(), 1);
}

TEST_F(MainWindowTest, SessionFromTheConnectFormMarksItsAddressBookComputerOnline)
{
    const QString book_path = dir_.filePath(QStringLiteral("book.kab"));
    {
        proto::address_book::File file;
        file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
        proto::address_book::Data data;
        data.mutable_root_group()->set_name("Book");
        for (const char* address : { "10.0.0.7", "10.0.0.8" })
        {
            proto::address_book::Computer* computer = data.mutable_root_group()->add_computer();
            computer->set_name(address);
            computer->set_address(address);
            computer->set_port(8050);
            computer->set_session_type(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
        }
        console::AddressBookTab tab(QString(), file, std::move(data), QByteArray());
        tab.setChanged(true);
        ASSERT_TRUE(tab.saveToFile(book_path));
    }
    auto* page = window_->findChild<console::AddressBookPage*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->openAddressBookFile(book_path));
    console::AddressBookTab* tab = page->addressBookTab();
    ASSERT_NE(tab, nullptr);
    auto status = [tab](const QString& name) {
        for (int row = 0; row < tab->computerTree()->topLevelItemCount(); ++row)
        {
            QTreeWidgetItem* item = tab->computerTree()->topLevelItem(row);
            if (item->text(0) == name)
                return item->text(console::ComputerItem::COLUMN_STATUS);
        }
        return QStringLiteral("(no row)");
    };
    ASSERT_EQ(tab->computerTree()->topLevelItemCount(), 2);

    type(QStringLiteral("10.0.0.8"), QStringLiteral("u"), QStringLiteral("p"));
    window_->startSession(0);
    ASSERT_FALSE(started_window_.isNull());
    Q_EMIT started_window_->sig_connected(QStringLiteral("10.0.0.8"));
    QCoreApplication::processEvents();
    EXPECT_EQ(status(QStringLiteral("10.0.0.7")), QString());
    EXPECT_EQ(status(QStringLiteral("10.0.0.8")), QStringLiteral("Online"));
}

TEST_F(MainWindowTest, HostIdConnectsThroughThePackagedRouterDefaults)
{
    // The service's file names no router; the packaged defaults beside it do, as the README's
    // steps write them (no client login: the router's default account).
    QTemporaryDir install;
    ASSERT_TRUE(install.isValid());
    const QString key = QStringLiteral("ab").repeated(32);
    {
        QFile defaults(install.filePath(QLatin1String(host::SystemSettings::kRouterDefaultsFileName)));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(QJsonDocument(QJsonObject{ { QStringLiteral("general"), QJsonObject{ { QStringLiteral("router"),
            QJsonObject{ { QStringLiteral("enabled"), true }, { QStringLiteral("address"), QStringLiteral("127.0.0.1") },
                         { QStringLiteral("port"), 8061 },
                         { QStringLiteral("host_console_auth"),
                           QJsonObject{ { QStringLiteral("public_key"), key } } } } } } } }).toJson());
        QFile settings(install.filePath(QLatin1String(host::SystemSettings::kFileName)));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"host": {"tcp_port": 8050}})");
    }
    const QString path = install.filePath(QLatin1String(host::SystemSettings::kFileName));
    MainWindow window(false, path);
    window.settings().setCheckUpdates(false);
    window.stopStartupTimersForTesting();
    QStringList warnings;
    window.setWarnerForTesting([&warnings](const QString& title, const QString& text) {
        warnings.append(title + QLatin1Char('|') + text);
    });
    std::optional<client::Config> started;
    window.setSessionStarterForTesting([&started](client::SessionWindow* session, const client::Config& config) {
        started = config;
        // It connects and is served (so the history is written) and goes.
        Q_EMIT session->sig_connected(config.address_or_id);
        Q_EMIT session->sig_sessionBegun(config.address_or_id);
        session->deleteLater();
        return true;
    });

    // The General tab shows the router in effect.
    auto* enabled = window.findChild<QCheckBox*>(QStringLiteral("routerEnabledBox"));
    auto* port = window.findChild<QSpinBox*>(QStringLiteral("routerPortSpin"));
    auto* key_edit = window.findChild<QLineEdit*>(QStringLiteral("routerPublicKeyEdit"));
    ASSERT_TRUE(enabled && port && key_edit);
    EXPECT_TRUE(enabled->isChecked());
    EXPECT_EQ(port->value(), 8061);
    EXPECT_TRUE(port->isEnabled());
    EXPECT_EQ(key_edit->text(), key);

    window.deviceIdEdit()->setText(QStringLiteral("123456789"));
    window.passwordEdit()->setText(QStringLiteral("otp"));
    window.startSession(0);
    ASSERT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(started.has_value());
    ASSERT_TRUE(started->router_config.has_value());
    EXPECT_EQ(started->router_config->address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(started->router_config->port, 8061);
    EXPECT_EQ(started->router_config->username, QStringLiteral("admin"));
    EXPECT_EQ(started->router_config->password, client::defaultRouterPassword());
    QCoreApplication::processEvents();

    // The window's saves (the history entry) do not pin the file to another router than the host's.
    EXPECT_EQ(host::SystemSettings(path).routerPort(), 8061);
    EXPECT_TRUE(host::SystemSettings(path).isRouterEnabled());
}

} // namespace
