#include "host/user_session/user_session_agent.h"

#include "base/ipc/ipc_server.h"
#include "base/ipc/ipc_test_support.h"
#include "base/logging.h"
#include "base/proto_helpers.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/file_log.h"
#include "host/host_storage.h"
#include "host/testing/host_test_support.h"
#include "host/testing/user_session_agent_recorder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace host {
namespace {

using namespace std::chrono_literals;
using base::testing::waitUntil;
using testing::AgentRecorder;
using testing::LogLines;

// The service's end of the link, reduced to its local socket server: every linking agent is
// kept as one channel; the test sends service messages and reads the agent's requests.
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
                    auto link = std::make_unique<Link>();
                    link->channel = server_->nextPendingConnection();
                    link->recorder.attach(link->channel.get());
                    // Sent before the agent reads anything: it must still see its status first.
                    for (const QByteArray& buffer : greeting_)
                        link->channel->send(buffer);
                    link->channel->resume();
                    std::scoped_lock lock(mutex_);
                    links_.push_back(std::move(link));
                }
            });
            started_ = server_->start(channel_id_);
        });
    }

    ~FakeService()
    {
        io_.run([this]() {
            links_.clear();
            server_.reset();
        });
    }

    bool isStarted() const { return started_; }
    const QString& channelId() const { return channel_id_; }

    // Messages sent to every agent as soon as it links. Call before the agent links.
    void setGreeting(QList<QByteArray> greeting) { greeting_ = std::move(greeting); }

    size_t linkCount()
    {
        std::scoped_lock lock(mutex_);
        return links_.size();
    }

    bool waitForLinks(size_t count)
    {
        return waitUntil([&]() { return linkCount() >= count; }, 20s);
    }

    void send(size_t index, const QByteArray& buffer)
    {
        std::scoped_lock lock(mutex_);
        links_.at(index)->channel->send(buffer);
    }

    // Closes the link |index| from the service's side.
    void drop(size_t index)
    {
        io_.run([&]() {
            std::scoped_lock lock(mutex_);
            links_.at(index)->channel.reset();
        });
    }

    // The agent's requests on link |index| once there are |count| of them.
    QList<proto::internal::UiToService> waitForRequests(size_t index, qsizetype count)
    {
        QList<QByteArray> buffers;
        waitUntil([&]() {
            std::scoped_lock lock(mutex_);
            buffers = links_.at(index)->recorder.messages();
            return buffers.size() >= count;
        }, 20s);
        QList<proto::internal::UiToService> requests;
        for (const QByteArray& buffer : buffers)
        {
            proto::internal::UiToService message;
            EXPECT_TRUE(message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())));
            requests.append(message);
        }
        return requests;
    }

private:
    struct Link
    {
        base::testing::ChannelRecorder recorder;
        std::unique_ptr<base::IpcChannel> channel;
    };

    base::testing::IoThread io_;
    std::unique_ptr<base::IpcServer> server_;
    QString channel_id_;
    bool started_ = false;
    QList<QByteArray> greeting_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Link>> links_;
};

proto::internal::ServiceToUi connectEvent(uint32_t id, const char* computer_name)
{
    proto::internal::ServiceToUi message;
    proto::internal::ConnectEvent* event = message.mutable_connect_event();
    event->set_id(id);
    event->set_computer_name(computer_name);
    event->set_display_name("alice");
    event->set_session_type(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
    return message;
}

proto::internal::ServiceToUi disconnectEvent(uint32_t id)
{
    proto::internal::ServiceToUi message;
    message.mutable_disconnect_event()->set_id(id);
    return message;
}

QByteArray bytes(const proto::internal::ServiceToUi& message)
{
    return base::protoToBytes(message);
}

// An agent on an I/O thread of its own, as the windows keep it, reached only through queued
// invocations.
class UserSessionAgentTest : public ::testing::Test
{
protected:
    // Log lines at every level, to a file, so that tests can look for them.
    static void SetUpTestSuite()
    {
        file_log_ = std::make_unique<base::testing::ScopedFileLog>();
    }

    static void TearDownTestSuite() { file_log_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        io_.run([this]() {
            agent_ = new UserSessionAgent();
            recorder_.attach(agent_);
        });
    }

    void TearDown() override
    {
        io_.run([this]() { delete agent_; });
    }

    void publish(const QString& channel_id)
    {
        HostStorage storage;
        storage.setUiChannelId(channel_id);
        storage.sync();
    }

    // Runs |call| on the agent's thread after everything queued there before.
    void invoke(std::function<void(UserSessionAgent*)> call)
    {
        QMetaObject::invokeMethod(agent_, [this, call]() { call(agent_); }, Qt::QueuedConnection);
    }

    void connectAgent(FakeService& service, size_t links)
    {
        invoke([](UserSessionAgent* agent) { agent->onConnectToService(); });
        ASSERT_TRUE(service.waitForLinks(links));
    }

    static inline std::unique_ptr<base::testing::ScopedFileLog> file_log_;
    base::sys::ScopedSysRoot sys_root_;
    base::testing::IoThread io_;
    UserSessionAgent* agent_ = nullptr;
    AgentRecorder recorder_;
};


TEST_F(UserSessionAgentTest, WithoutServiceTheAgentReportsItUnavailableAndDropsRequests)
{
    LogLines log;
    invoke([](UserSessionAgent* agent) { agent->onKillClient(7); });
    // No channel id published yet.
    invoke([](UserSessionAgent* agent) { agent->onConnectToService(); });
    ASSERT_TRUE(recorder_.waitForLines(1));
    EXPECT_EQ(recorder_.trace(), QStringList{ QStringLiteral("status 2") });
    EXPECT_TRUE(log.contains(QStringLiteral("No active IPC channel")));

    // The owner tries again once the service is there.
    FakeService service;
    ASSERT_TRUE(service.isStarted());
    publish(service.channelId());
    connectAgent(service, 1);
    ASSERT_TRUE(recorder_.waitForLine(QStringLiteral("status 0")));
}

TEST_F(UserSessionAgentTest, EachServiceMessageGivesOneSignalInOrder)
{
    FakeService service;
    ASSERT_TRUE(service.isStarted());
    proto::internal::ServiceToUi router;
    router.mutable_router_state()->set_host_name("router.example");
    router.mutable_router_state()->set_host_port(8060);
    router.mutable_router_state()->set_state(proto::internal::RouterState::CONNECTED);
    service.setGreeting({ bytes(router) });
    publish(service.channelId());
    connectAgent(service, 1);

    proto::internal::ServiceToUi both = connectEvent(1, "desk-1");
    both.mutable_credentials()->set_host_id(99);
    proto::internal::ServiceToUi credentials;
    credentials.mutable_credentials()->set_host_id(42);
    credentials.mutable_credentials()->set_password("s3cr3t-Pa55");
    proto::internal::ServiceToUi request;
    request.mutable_connect_confirmation_request()->set_id(5);
    request.mutable_connect_confirmation_request()->set_timeout(15000);
    // A request that comes with another field is still the request alone.
    *request.mutable_connect_event() = connectEvent(9, "other").connect_event();
    proto::internal::ServiceToUi chat;
    chat.mutable_text_chat()->mutable_chat_message()->set_text("hello");
    proto::internal::ServiceToUi video;
    video.mutable_video_recording_state()->set_computer_name("desk-2");
    video.mutable_video_recording_state()->set_user_name("bob");
    video.mutable_video_recording_state()->set_started(true);
    // Field 15 is no field of the message: parsed, but nothing to act on.
    const QByteArray unknown_field = QByteArray::fromHex("7801");

    LogLines log;
    const QList<QByteArray> messages = {
        bytes(both),
        bytes(connectEvent(1, "desk-1-again")),
        bytes(connectEvent(2, "desk-2")),
        bytes(disconnectEvent(1)),
        bytes(disconnectEvent(77)),
        QByteArray("\xff\xff\xff", 3),
        unknown_field,
        bytes(credentials),
        bytes(request),
        bytes(chat),
        bytes(video),
    };
    for (const QByteArray& message : messages)
        service.send(0, message);

    const QStringList expected = {
        QStringLiteral("status 0"),
        QStringLiteral("router 3"),
        QStringLiteral("clients 1"),
        QStringLiteral("clients 1 1"),
        QStringLiteral("clients 1 1 2"),
        // Only the first entry with that id goes.
        QStringLiteral("clients 1 2"),
        QStringLiteral("clients 1 2"),
        QStringLiteral("credentials 42"),
        QStringLiteral("request 5"),
        QStringLiteral("chat hello"),
        QStringLiteral("video desk-2 bob true"),
    };
    ASSERT_TRUE(recorder_.waitForLines(expected.size()));
    EXPECT_EQ(recorder_.trace(), expected);

    EXPECT_EQ(recorder_.routerStates().value(0).host_name(), "router.example");
    EXPECT_EQ(recorder_.routerStates().value(0).host_port(), 8060u);
    EXPECT_EQ(recorder_.credentials().value(0).password(), "s3cr3t-Pa55");
    EXPECT_EQ(recorder_.requests().value(0).timeout(), 15000u);
    const UserSessionAgent::ClientList last = recorder_.clientLists().value(4);
    ASSERT_EQ(last.size(), 2);
    EXPECT_EQ(last[0].computer_name, QStringLiteral("desk-1-again"));
    EXPECT_EQ(last[0].display_name, QStringLiteral("alice"));
    EXPECT_EQ(last[0].session_type, proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
    EXPECT_EQ(last[1].computer_name, QStringLiteral("desk-2"));

    EXPECT_TRUE(log.contains(QStringLiteral("Invalid message from service")));
    EXPECT_TRUE(log.contains(QStringLiteral("Unhandled message from service")));
    EXPECT_TRUE(log.contains(QStringLiteral("Credentials received (host_id= 42 )")));
    EXPECT_FALSE(log.contains(QStringLiteral("s3cr3t-Pa55")));
}

TEST_F(UserSessionAgentTest, EachRequestSendsExactlyOneField)
{
    FakeService service;
    ASSERT_TRUE(service.isStarted());
    publish(service.channelId());
    connectAgent(service, 1);
    ASSERT_TRUE(recorder_.waitForLine(QStringLiteral("status 0")));

    proto::text_chat::TextChat chat;
    chat.mutable_chat_message()->set_text("from the host");

    struct Case
    {
        const char* name;
        std::function<void(UserSessionAgent*)> call;
        std::function<void(proto::internal::UiToService*)> expected;
    } const cases[] = {
        { "credentials", [](UserSessionAgent* a) { a->onUpdateCredentials(proto::internal::CredentialsRequest::NEW_PASSWORD); },
          [](proto::internal::UiToService* m) {
              m->mutable_credentials_request()->set_type(proto::internal::CredentialsRequest::NEW_PASSWORD);
          } },
        { "unknown credentials type", [](UserSessionAgent* a) { a->onUpdateCredentials(proto::internal::CredentialsRequest::UNKNOWN_TYPE); },
          [](proto::internal::UiToService* m) { m->mutable_credentials_request(); } },
        { "one-time sessions", [](UserSessionAgent* a) { a->onOneTimeSessions(0x41); },
          [](proto::internal::UiToService* m) { m->mutable_one_time_sessions()->set_sessions(0x41); } },
        { "kill", [](UserSessionAgent* a) { a->onKillClient(0xFFFFFFFF); },
          [](proto::internal::UiToService* m) {
              m->mutable_control()->set_code(proto::internal::ServiceControl::CODE_KILL);
              m->mutable_control()->set_unsigned_integer(0xFFFFFFFF);
          } },
        { "confirmation", [](UserSessionAgent* a) { a->onConnectConfirmation(12, true); },
          [](proto::internal::UiToService* m) {
              m->mutable_connect_confirmation()->set_id(12);
              m->mutable_connect_confirmation()->set_accept_connection(true);
          } },
        { "mouse lock", [](UserSessionAgent* a) { a->onMouseLock(true); },
          [](proto::internal::UiToService* m) {
              m->mutable_control()->set_code(proto::internal::ServiceControl::CODE_LOCK_MOUSE);
              m->mutable_control()->set_boolean(true);
          } },
        { "keyboard unlock", [](UserSessionAgent* a) { a->onKeyboardLock(false); },
          [](proto::internal::UiToService* m) {
              m->mutable_control()->set_code(proto::internal::ServiceControl::CODE_LOCK_KEYBOARD);
              m->mutable_control()->set_boolean(false);
          } },
        { "pause", [](UserSessionAgent* a) { a->onPause(true); },
          [](proto::internal::UiToService* m) {
              m->mutable_control()->set_code(proto::internal::ServiceControl::CODE_PAUSE);
              m->mutable_control()->set_boolean(true);
          } },
        { "chat", [chat](UserSessionAgent* a) { a->onTextChat(chat); },
          [chat](proto::internal::UiToService* m) { *m->mutable_text_chat() = chat; } },
    };

    for (const Case& c : cases)
        invoke(c.call);
    const QList<proto::internal::UiToService> requests = service.waitForRequests(0, std::size(cases));
    ASSERT_EQ(requests.size(), static_cast<qsizetype>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        proto::internal::UiToService expected;
        cases[i].expected(&expected);
        EXPECT_EQ(requests[static_cast<qsizetype>(i)].SerializeAsString(), expected.SerializeAsString());
        // The boolean and the number of a control are set explicitly, even when false or 0.
        if (expected.has_control())
        {
            EXPECT_EQ(requests[static_cast<qsizetype>(i)].control().parameter_case(),
                      expected.control().parameter_case());
        }
    }
}

TEST_F(UserSessionAgentTest, BrokenLinkEmptiesTheListBeforeTheStatusAndTheOwnerMayReconnect)
{
    FakeService service;
    ASSERT_TRUE(service.isStarted());
    publish(service.channelId());
    connectAgent(service, 1);
    service.send(0, bytes(connectEvent(3, "desk")));
    ASSERT_TRUE(recorder_.waitForLine(QStringLiteral("clients 3")));

    // Asking again while linked changes nothing.
    invoke([](UserSessionAgent* agent) { agent->onConnectToService(); });
    invoke([](UserSessionAgent* agent) { agent->onPause(true); });
    ASSERT_EQ(service.waitForRequests(0, 1).size(), 1);
    EXPECT_EQ(service.linkCount(), 1u);
    EXPECT_EQ(recorder_.trace(), (QStringList{ QStringLiteral("status 0"), QStringLiteral("clients 3") }));

    service.drop(0);
    ASSERT_TRUE(recorder_.waitForLines(4));
    EXPECT_EQ(recorder_.trace().mid(2), (QStringList{ QStringLiteral("clients"), QStringLiteral("status 1") }));

    // A request while the link is down is handed to the closed channel and goes nowhere.
    invoke([](UserSessionAgent* agent) { agent->onMouseLock(true); });

    connectAgent(service, 2);
    ASSERT_TRUE(recorder_.waitForLines(5));
    EXPECT_EQ(recorder_.trace().value(4), QStringLiteral("status 0"));
    service.send(1, bytes(connectEvent(4, "desk")));
    ASSERT_TRUE(recorder_.waitForLine(QStringLiteral("clients 4")));
    invoke([](UserSessionAgent* agent) { agent->onKeyboardLock(true); });
    const QList<proto::internal::UiToService> requests = service.waitForRequests(1, 1);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].control().code(), proto::internal::ServiceControl::CODE_LOCK_KEYBOARD);
}

} // namespace
} // namespace host
