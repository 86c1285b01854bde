#include "host/ui/host_main_window.h"

#include "base/ipc/ipc_server.h"
#include "base/ipc/ipc_test_support.h"
#include "base/proto_helpers.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "host/host_storage.h"
#include "host/system_settings.h"
#include "host/user_settings.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace host {
namespace {

using namespace std::chrono_literals;
using base::testing::waitUntil;

// The service's end of the user-session link: one local socket server on a worker thread
// that keeps the first agent that links, sends it messages and records its requests.
class FakeService
{
public:
    FakeService()
    {
        io_.run([this]() {
            server_ = std::make_unique<base::IpcServer>();
            channel_id_ = base::IpcServer::createUniqueId();
            QObject::connect(server_.get(), &base::IpcServer::sig_newConnection, server_.get(), [this]() {
                while (server_->hasPendingConnections())
                {
                    std::unique_ptr<base::IpcChannel> channel = server_->nextPendingConnection();
                    std::scoped_lock lock(mutex_);
                    if (channel_)
                        continue;
                    channel_ = std::move(channel);
                    recorder_.attach(channel_.get());
                    channel_->resume();
                }
            });
            started_ = server_->start(channel_id_);
        });
    }

    ~FakeService()
    {
        io_.run([this]() {
            std::scoped_lock lock(mutex_);
            channel_.reset();
            server_.reset();
        });
    }

    bool isStarted() const { return started_; }
    const QString& channelId() const { return channel_id_; }

    bool waitForLink()
    {
        return waitUntil([this]() {
            std::scoped_lock lock(mutex_);
            return channel_ != nullptr;
        }, 20s);
    }

    void send(const proto::internal::ServiceToUi& message)
    {
        const QByteArray buffer = base::protoToBytes(message);
        io_.run([this, buffer]() {
            std::scoped_lock lock(mutex_);
            channel_->send(buffer);
        });
    }

    QList<proto::internal::UiToService> requests() const
    {
        QList<proto::internal::UiToService> result;
        for (const QByteArray& buffer : recorder_.messages())
        {
            proto::internal::UiToService message;
            if (message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
                result.append(message);
        }
        return result;
    }

    // The one-time session masks the agent has sent so far, in order.
    QList<uint32_t> oneTimeSessions() const
    {
        QList<uint32_t> masks;
        for (const proto::internal::UiToService& request : requests())
        {
            if (request.has_one_time_sessions())
                masks.append(request.one_time_sessions().sessions());
        }
        return masks;
    }

private:
    base::testing::IoThread io_;
    base::testing::ChannelRecorder recorder_;
    std::unique_ptr<base::IpcServer> server_;
    std::unique_ptr<base::IpcChannel> channel_;
    QString channel_id_;
    bool started_ = false;
    mutable std::mutex mutex_;
};

proto::internal::ServiceToUi routerState(proto::internal::RouterState::State state)
{
    proto::internal::ServiceToUi message;
    message.mutable_router_state()->set_state(state);
    message.mutable_router_state()->set_host_name("192.168.1.10");
    message.mutable_router_state()->set_host_port(8060);
    return message;
}

proto::internal::ServiceToUi credentials(uint64_t host_id, const char* password)
{
    proto::internal::ServiceToUi message;
    message.mutable_credentials()->set_host_id(host_id);
    message.mutable_credentials()->set_password(password);
    return message;
}

class HostMainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        ASSERT_TRUE(settings_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        ASSERT_TRUE(service_.isStarted());
        HostStorage storage;
        storage.setUiChannelId(service_.channelId());
        storage.sync();
    }

    void TearDown() override
    {
        window_.reset();
        // The agent goes on the I/O thread by deferred deletion.
        QTest::qWait(50);
        SystemSettings::setDefaultFolderForTesting(QString());
    }

    void openLinkedWindow()
    {
        window_ = std::make_unique<MainWindow>();
        window_->connectToService();
        ASSERT_TRUE(service_.waitForLink());
        // The window tells a fresh link which sessions the one-time password allows.
        ASSERT_TRUE(waitUntil([this]() { return !service_.oneTimeSessions().isEmpty(); }));
    }

    template <typename T>
    T* child(const char* name)
    {
        T* object = window_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(object, nullptr) << name;
        return object;
    }

    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    FakeService service_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(HostMainWindowTest, ShowsTheIdAndPasswordFromTheService)
{
    openLinkedWindow();
    QLineEdit* id = child<QLineEdit>("edit_id");
    QLineEdit* password = child<QLineEdit>("edit_password");
    EXPECT_EQ(id->text(), QStringLiteral("-"));
    EXPECT_EQ(password->text(), QStringLiteral("-"));

    service_.send(routerState(proto::internal::RouterState::CONNECTED));
    service_.send(credentials(123456789, "xk4Pq9"));
    ASSERT_TRUE(waitUntil([&]() { return password->text() == QStringLiteral("xk4Pq9"); }));
    EXPECT_EQ(id->text(), QStringLiteral("123456789"));
    EXPECT_TRUE(id->isEnabled());
    EXPECT_TRUE(password->isEnabled());
    EXPECT_TRUE(child<QPushButton>("button_new_password")->isEnabled());
    EXPECT_EQ(child<QPushButton>("button_status")->text(), QStringLiteral("Connected to a router"));

    // Without a router ID the field says so.
    service_.send(credentials(0, "zz9Yt1"));
    ASSERT_TRUE(waitUntil([&]() { return password->text() == QStringLiteral("zz9Yt1"); }));
    EXPECT_EQ(id->text(), QStringLiteral("Not available"));
    EXPECT_FALSE(id->isEnabled());

    // Losing the router hides both again.
    service_.send(routerState(proto::internal::RouterState::FAILED));
    ASSERT_TRUE(waitUntil([&]() { return password->text() == QStringLiteral("-"); }));
    EXPECT_EQ(id->text(), QStringLiteral("-"));
    EXPECT_FALSE(child<QPushButton>("button_new_password")->isEnabled());
}

TEST_F(HostMainWindowTest, UncheckingShellSendsTheMaskWithoutItAndStoresIt)
{
    openLinkedWindow();
    EXPECT_EQ(service_.oneTimeSessions().front(), 127u);

    QAction* shell = child<QAction>("action_shell");
    ASSERT_TRUE(shell->isChecked());
    shell->trigger();
    ASSERT_TRUE(waitUntil([this]() { return service_.oneTimeSessions().size() >= 2; }));
    EXPECT_EQ(service_.oneTimeSessions().last(), 63u);
    EXPECT_EQ(UserSettings().oneTimeSessions(), 63);

    // A later window starts from the stored choice.
    window_.reset();
    MainWindow other;
    EXPECT_FALSE(other.findChild<QAction*>(QStringLiteral("action_shell"))->isChecked());
    EXPECT_TRUE(other.findChild<QAction*>(QStringLiteral("action_port_forwarding"))->isChecked());
}

TEST_F(HostMainWindowTest, ClosingOnlyHidesTheWindowToTheTray)
{
    window_ = std::make_unique<MainWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(child<QAction>("action_show_hide")->text(), QStringLiteral("Show"));

    child<QAction>("action_show_hide")->trigger();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(child<QAction>("action_show_hide")->text(), QStringLiteral("Hide"));
}

TEST_F(HostMainWindowTest, ExitIsDisabledWhenTheSettingsForbidShutdown)
{
    {
        SystemSettings settings;
        settings.setShutdownDisabled(true);
        ASSERT_TRUE(settings.save());
    }
    window_ = std::make_unique<MainWindow>();
    EXPECT_FALSE(child<QAction>("action_exit")->isEnabled());
}

} // namespace
} // namespace host
