#include "client/session_window.h"

#include "base/logging.h"
#include "base/testing/test_support.h"
#include "client/session_state.h"
#include "client/testing/scripted_peer.h"
#include "common/ui/status_dialog.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace client {
namespace {

using base::testing::waitUntil;
using Status = Client::Status;

class QuietClient final : public Client
{
protected:
    void onSessionStarted() final {}
    void onSessionMessageReceived(const QByteArray&) final {}
    void onSessionMessageWritten(size_t) final {}
};

class TestSessionWindow final : public SessionWindow
{
public:
    explicit TestSessionWindow(bool make_client) : make_client_(make_client) {}

    std::atomic<int> resets{ 0 };

    // What the client would have stored on meeting the host.
    void setHostVersion(const QVersionNumber& version) { sessionState()->setHostVersion(version); }
    std::shared_ptr<SessionState> sessionStateForTesting() const { return sessionState(); }

protected:
    Client* createClient() final
    {
        if (!make_client_)
            return nullptr;
        auto* client = new QuietClient();
        connect(client, &Client::sig_showSessionWindow, this, &QWidget::show,
                Qt::QueuedConnection);
        return client;
    }

    void onInternalReset() final { ++resets; }

private:
    const bool make_client_;
};

Config directConfig(const QString& address, uint16_t port)
{
    Config config;
    config.address_or_id = address;
    config.port = port;
    config.username = "alice";
    config.password = "Secret123";
    return config;
}

// The last line of the status dialog without its time.
QString lastLine(const SessionWindow& window)
{
    const QString text = window.statusDialog()->text();
    const QString line = text.section('\n', -1);
    return line.section(' ', 1);
}

TEST(SessionWindowTest, WindowTitle)
{
    struct Case
    {
        const char* name;
        Config config;
        const char* title;
    };
    Config direct = directConfig("10.0.0.5", 8050);
    Config named = direct;
    named.computer_name = "Office";
    named.session_type = 4;
    Config relayed = directConfig("123456789", 8050);
    relayed.router_config = RouterConfig();

    const Case cases[] = {
        { "direct", direct, "Desktop Manage - 10.0.0.5:8050" },
        { "named", named, "File Transfer - Office" },
        { "through a router", relayed, "Desktop Manage - 123456789" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSessionWindow window(/* make_client= */ false);
        ASSERT_TRUE(window.connectToHost(c.config));
        EXPECT_EQ(window.windowTitle(), c.title);
    }
}

TEST(SessionWindowTest, StatusTexts)
{
    using Error = RouterController::Error;
    using ErrorType = RouterController::ErrorType;
    using ErrorCode = RouterController::ErrorCode;
    using NetError = base::TcpChannel::ErrorCode;

    struct Case
    {
        Status status;
        QVariant data;
        const char* text;  // Null: no line is added.
        bool error;        // The window is hidden and reset.
    } const cases[] = {
        { Status::STARTED, {}, "Session started.", false },
        { Status::ROUTER_CONNECTING, {}, "Connecting to router 10.1.1.1:9000...", false },
        { Status::ROUTER_CONNECTED, {}, "Connection to router 10.1.1.1:9000 established.", false },
        { Status::ROUTER_ERROR, QVariant::fromValue(Error{ ErrorType::ROUTER, int(ErrorCode::PEER_NOT_FOUND) }),
          "The host with the specified ID is not online.", true },
        { Status::ROUTER_ERROR, QVariant::fromValue(Error{ ErrorType::ROUTER, int(ErrorCode::SUCCESS) }),
          "Unknown error.", true },
        { Status::ROUTER_ERROR, QVariant::fromValue(Error{ ErrorType::ROUTER, int(ErrorCode::RELAY_ERROR) }),
          "Failed to connect to the relay server.", true },
        // A wrong password through the relay: the host refused the credentials.
        { Status::ROUTER_ERROR,
          QVariant::fromValue(Error{ ErrorType::ROUTER, int(ErrorCode::RELAY_ERROR), int(NetError::ACCESS_DENIED) }),
          "Wrong user name or password.", true },
        { Status::ROUTER_ERROR,
          QVariant::fromValue(Error{ ErrorType::NETWORK, int(NetError::ACCESS_DENIED) }),
          "Network error when connecting to the router: Wrong user name or password.", true },
        { Status::ROUTER_ERROR, {}, nullptr, false },
        { Status::HOST_CONNECTING, {}, "Connecting to host 987654321...", false },
        { Status::HOST_DISCONNECTED, QVariant::fromValue(NetError::CONNECTION_REFUSED),
          "Connection was refused by the peer (or timed out).", true },
        { Status::HOST_DISCONNECTED, QVariant::fromValue(NetError::SUCCESS),
          "An unknown error occurred.", true },
        { Status::HOST_DISCONNECTED, {}, "Connection closed by remote host.", true },
        { Status::WAIT_FOR_ROUTER, {}, "Router is unavailable yet. Waiting to reconnect...", true },
        { Status::WAIT_FOR_ROUTER_TIMEOUT, {}, "Timeout waiting for reconnection to router.", true },
        { Status::WAIT_FOR_HOST, {}, "Host is unavailable yet. Waiting to reconnect...", true },
        { Status::WAIT_FOR_HOST_TIMEOUT, {}, "Timeout waiting for reconnection to host.", true },
        { Status::VERSION_MISMATCH, {},
          "The Host version is newer than the Client version (3.0.1 > 3.0.0). Please update "
          "the application.", true },
    };

    Config config = directConfig("987654321", 8050);
    config.router_config = RouterConfig();
    config.router_config->address = "10.1.1.1";
    config.router_config->port = 9000;

    for (const Case& c : cases)
    {
        SCOPED_TRACE(QVariant::fromValue(c.status).toString().toStdString());
        TestSessionWindow window(/* make_client= */ false);
        ASSERT_TRUE(window.connectToHost(config));
        window.show();
        window.setHostVersion(QVersionNumber(3, 0, 1));
        const int lines_before = window.statusDialog()->text().isEmpty()
                                     ? 0
                                     : int(window.statusDialog()->text().count('\n')) + 1;

        window.onStatusChanged(c.status, c.data);

        const QString text = window.statusDialog()->text();
        const int lines_after = text.isEmpty() ? 0 : int(text.count('\n')) + 1;
        if (!c.text)
        {
            EXPECT_EQ(lines_after, lines_before);
            continue;
        }
        EXPECT_EQ(lastLine(window), c.text);
        EXPECT_TRUE(window.statusDialog()->isVisible());
        EXPECT_EQ(window.isHidden(), c.error);
        EXPECT_EQ(window.resets.load(), c.error ? 1 : 0);
    }
}

TEST(SessionWindowTest, ErrorTextsOfEveryChannelCode)
{
    for (int code = 0; code <= 14; ++code)
    {
        SCOPED_TRACE(code);
        const QString text =
            SessionWindow::netErrorToString(static_cast<base::TcpChannel::ErrorCode>(code));
        EXPECT_FALSE(text.isEmpty());
        EXPECT_EQ(text == "An unknown error occurred.", code <= 1 || code == 14);
    }
    EXPECT_TRUE(SessionWindow::routerErrorToString(
                    { static_cast<RouterController::ErrorType>(7), 0 })
                    .isEmpty());
}

TEST(SessionWindowTest, HostEndingsSayWhatIsKnown)
{
    using NetError = base::TcpChannel::ErrorCode;
    using Stage = SessionState::HostStage;
    struct Case
    {
        NetError error;
        Stage stage;
        const char* text;
    } const cases[] = {
        // Closed during the key exchange: nothing more is known.
        { NetError::REMOTE_HOST_CLOSED, Stage::CONNECTING, "Remote host closed the connection." },
        { NetError::REMOTE_HOST_CLOSED, Stage::AUTHENTICATED,
          "The host did not accept the connection: it was declined there or not confirmed in time." },
        // The host said at the login that nobody is logged on there: nobody declined.
        { NetError::REMOTE_HOST_CLOSED, Stage::AUTHENTICATED_WITHOUT_USER,
          "The host did not accept the connection: nobody is logged on at the host." },
        { NetError::REMOTE_HOST_CLOSED, Stage::SERVING, "The host ended the session." },
        { NetError::NETWORK_ERROR, Stage::SERVING,
          "An error occurred with the network (e.g., the network cable was accidentally plugged out)." },
        { NetError::ACCESS_DENIED, Stage::CONNECTING, "Wrong user name or password." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << int(c.error) << " " << int(c.stage));
        EXPECT_EQ(SessionWindow::hostEndingToString(c.error, c.stage), c.text);

        // The window words the end by the stage its client recorded.
        TestSessionWindow window(/* make_client= */ false);
        ASSERT_TRUE(window.connectToHost(directConfig("127.0.0.1", 1)));
        window.sessionStateForTesting()->setEndedAt(c.stage);
        window.onStatusChanged(Status::HOST_DISCONNECTED, QVariant::fromValue(c.error));
        EXPECT_EQ(lastLine(window), c.text);
    }
}

// Several windows that end at once each show their one dialog over themselves, not in one pile.
TEST(SessionWindowTest, EndingDialogStandsOverItsWindow)
{
    const QRect places[] = { QRect(10, 10, 380, 280), QRect(410, 300, 380, 280) };
    std::vector<std::unique_ptr<TestSessionWindow>> windows;
    for (const QRect& place : places)
    {
        auto window = std::make_unique<TestSessionWindow>(/* make_client= */ false);
        ASSERT_TRUE(window->connectToHost(directConfig("127.0.0.1", 1)));
        window->setGeometry(place);
        window->show();
        window->statusDialog()->hide();
        windows.push_back(std::move(window));
    }
    for (const auto& window : windows)
        window->onStatusChanged(Status::HOST_DISCONNECTED,
                                QVariant::fromValue(base::TcpChannel::ErrorCode::REMOTE_HOST_CLOSED));
    for (size_t i = 0; i < windows.size(); ++i)
    {
        SCOPED_TRACE(i);
        const common::StatusDialog* dialog = windows[i]->statusDialog();
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_TRUE(windows[i]->isHidden());
        EXPECT_TRUE(places[i].contains(dialog->frameGeometry().center()))
            << dialog->frameGeometry().center().x() << "," << dialog->frameGeometry().center().y();
    }
}

TEST(SessionWindowTest, ClosingTheStatusDialogClosesTheWindow)
{
    TestSessionWindow window(/* make_client= */ false);
    ASSERT_TRUE(window.connectToHost(directConfig("127.0.0.1", 1)));
    window.show();
    window.onStatusChanged(Status::STARTED, {});
    ASSERT_TRUE(window.statusDialog()->isVisible());

    window.statusDialog()->close();
    EXPECT_FALSE(window.isVisible());
}

// A whole session: the window, its session thread, the client and a scripted host; with the
// log at its most detailed level, no password may show up in it.
TEST(SessionWindowTest, SessionRunsAndPasswordsStayOutOfTheLog)
{
    QTemporaryDir log_dir;
    ASSERT_TRUE(log_dir.isValid());
    base::LogConfig log_config;
    log_config.destinations = base::LogConfig::DESTINATION_FILE;
    log_config.min_log_level = base::LOG_INFO;
    log_config.log_dir = log_dir.path();
    ASSERT_TRUE(base::startLogging(log_config));

    testing::ScriptedPeer host("alice", "Secret123", 0x7F);
    ASSERT_TRUE(host.start());

    {
        Config config = directConfig("127.0.0.1", host.port());
        config.router_config = RouterConfig();
        config.router_config->password = "RouterSecret77";

        TestSessionWindow window(/* make_client= */ true);
        QSignalSpy connected(&window, &SessionWindow::sig_connected);
        QSignalSpy begun(&window, &SessionWindow::sig_sessionBegun);
        ASSERT_TRUE(window.connectToHost(config));

        ASSERT_TRUE(waitUntil([&] { return connected.size() == 1; }));
        EXPECT_EQ(connected.front().front().toString(), "127.0.0.1");
        // Logged in is not yet served: the session begins with the host's first message.
        EXPECT_TRUE(begun.isEmpty());
        host.send(QByteArray("\x08\x01", 2));
        ASSERT_TRUE(waitUntil([&] { return begun.size() == 1; }));
        EXPECT_EQ(begun.front().front().toString(), "127.0.0.1");
        ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
        EXPECT_TRUE(window.statusDialog()->isHidden());
        EXPECT_EQ(lastLine(window),
                  QString("Connection to host 127.0.0.1:%1 established.").arg(host.port()));

        window.close();
    }
    host.stop();

    const QString log_file = base::logFilePath();
    base::stopLogging();

    QFile file(log_file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.contains("Connection established"));
    EXPECT_FALSE(log.contains("Secret123"));
    EXPECT_FALSE(log.contains("RouterSecret77"));
}

} // namespace
} // namespace client
