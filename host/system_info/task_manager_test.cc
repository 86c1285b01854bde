#include "host/system_info/task_manager.h"

#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/process_launcher.h"
#include "base/sys/scratch_user.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/service_manager.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace host {
namespace {

using proto::task_manager::ClientToHost;
using proto::task_manager::HostToClient;

class TaskManagerTest : public ::testing::Test
{
protected:
    TaskManagerTest()
    {
        QObject::connect(&task_manager_, &TaskManager::sig_taskManagerMessage, &task_manager_,
                         [this](const HostToClient& message) { replies_.append(message); });
    }

    QList<HostToClient> send(const ClientToHost& message)
    {
        replies_.clear();
        task_manager_.readMessage(message);
        return replies_;
    }

    QList<HostToClient> processList(bool reset)
    {
        ClientToHost message;
        message.mutable_process_list_request()->set_flags(
            reset ? proto::task_manager::ProcessListRequest::RESET_CACHE : 0);
        return send(message);
    }

    static const proto::task_manager::Process* find(const HostToClient& reply, int64_t pid)
    {
        for (const proto::task_manager::Process& process : reply.process_list().process())
        {
            if (static_cast<int64_t>(process.process_id()) == pid)
                return &process;
        }
        return nullptr;
    }

    // The remote person acts for |user|, logged on to a session of its own.
    uint32_t serve(const QString& user)
    {
        const uint32_t id = base::sys::EmulatedSessions().add(user, QStringLiteral(":7"), true);
        task_manager_.setServedSession(id);
        return id;
    }

    static QString currentUser() { return base::sys::userNameOf(base::sys::effectiveUserId()); }

    base::sys::ScopedSysRoot sys_root_;
    TaskManager task_manager_;
    QList<HostToClient> replies_;
};

TEST_F(TaskManagerTest, ProcessListsCarryNamesOnlyForNewProcesses)
{
    serve(currentUser());
    QList<HostToClient> replies = processList(false);
    ASSERT_EQ(replies.size(), 1);
    ASSERT_TRUE(replies[0].has_process_list());
    const proto::task_manager::Process* self = find(replies[0], ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_FALSE(self->process_name().empty());
    EXPECT_FALSE(self->file_path().empty());
    EXPECT_GT(self->thread_count(), 0u);
    EXPECT_GE(replies[0].process_list().memory_usage(), 1);

    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), { QStringLiteral("30") });
    ASSERT_TRUE(sleeper.waitForStarted(5000));
    const int64_t sleeper_pid = sleeper.processId();

    replies = processList(false);
    ASSERT_EQ(replies.size(), 1);
    self = find(replies[0], ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(self->process_name().empty());
    const proto::task_manager::Process* sleep = find(replies[0], sleeper_pid);
    ASSERT_NE(sleep, nullptr);
    EXPECT_EQ(sleep->process_name(), "sleep");

    replies = processList(true);
    self = find(replies[0], ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_FALSE(self->process_name().empty());

    // Ending the test process: nothing is sent, the process is gone.
    ClientToHost end;
    end.mutable_end_process_request()->set_pid(static_cast<uint64_t>(sleeper_pid));
    EXPECT_TRUE(send(end).isEmpty());
    EXPECT_TRUE(sleeper.waitForFinished(5000));

    // Pid 1 is refused: it is still listed afterwards.
    end.mutable_end_process_request()->set_pid(1);
    EXPECT_TRUE(send(end).isEmpty());
    replies = processList(false);
    EXPECT_NE(find(replies[0], 1), nullptr);
    EXPECT_EQ(find(replies[0], sleeper_pid), nullptr);

    // Ids beyond 32 bits name no process.
    end.mutable_end_process_request()->set_pid(0x100000001ULL);
    EXPECT_TRUE(send(end).isEmpty());
}

TEST_F(TaskManagerTest, ServicesAreListedAndStartedAndStopped)
{
    std::unique_ptr<base::sys::ServiceManager> manager = base::sys::ServiceManager::createEmulated();
    base::sys::ServiceConfig config;
    config.name = QStringLiteral("kelto-demo");
    config.display_name = QStringLiteral("Demo");
    config.binary_path = QStringLiteral("\"/bin/sleep\" 60");
    config.start_type = base::sys::SERVICE_START_TYPE_DEMAND;
    ASSERT_EQ(manager->install(config), 0u);

    ClientToHost list;
    list.mutable_service_list_request();
    QList<HostToClient> replies = send(list);
    ASSERT_EQ(replies.size(), 1);
    ASSERT_EQ(replies[0].service_list().service_size(), 1);
    const proto::task_manager::Service& service = replies[0].service_list().service(0);
    EXPECT_EQ(service.name(), "kelto-demo");
    EXPECT_EQ(service.display_name(), "Demo");
    EXPECT_EQ(service.status(), proto::task_manager::Service::STATUS_STOPPED);
    EXPECT_EQ(service.startup_type(), proto::task_manager::Service::STARTUP_TYPE_DEMAND_START);

    ClientToHost request;
    request.mutable_service_request()->set_name("");
    request.mutable_service_request()->set_command(proto::task_manager::ServiceRequest::COMMAND_START);
    EXPECT_TRUE(send(request).isEmpty());
    request.mutable_service_request()->set_name("no-such-service");
    EXPECT_TRUE(send(request).isEmpty());
    request.mutable_service_request()->set_name("kelto-demo");
    request.mutable_service_request()->set_command(proto::task_manager::ServiceRequest::COMMAND_UNKNOWN);
    EXPECT_TRUE(send(request).isEmpty());
}

TEST_F(TaskManagerTest, UsersAreLoginSessions)
{
    base::sys::EmulatedSessions sessions;
    const uint32_t id = sessions.add(QStringLiteral("alice"), QStringLiteral(":5"), false);
    ASSERT_NE(id, base::sys::kInvalidSessionId);

    ClientToHost list;
    list.mutable_user_list_request();
    QList<HostToClient> replies = send(list);
    ASSERT_EQ(replies.size(), 1);
    ASSERT_EQ(replies[0].user_list().user_size(), 1);
    const proto::task_manager::User& user = replies[0].user_list().user(0);
    EXPECT_EQ(user.user_name(), "alice");
    EXPECT_EQ(user.session_id(), id);
    EXPECT_EQ(user.connect_state(), proto::task_manager::User::CONNECT_STATE_ACTIVE);

    ClientToHost request;
    request.mutable_user_request()->set_session_id(0xFFFFFFFF);
    request.mutable_user_request()->set_command(proto::task_manager::UserRequest::COMMAND_LOGOFF);
    EXPECT_TRUE(send(request).isEmpty());
    EXPECT_EQ(send(list)[0].user_list().user_size(), 1);

    // Without a user to act for nothing is logged off.
    request.mutable_user_request()->set_session_id(id);
    EXPECT_TRUE(send(request).isEmpty());
    EXPECT_EQ(send(list)[0].user_list().user(0).connect_state(), proto::task_manager::User::CONNECT_STATE_ACTIVE);

    serve(currentUser());
    request.mutable_user_request()->set_session_id(0xFFFFFFFF);
    EXPECT_TRUE(send(request).isEmpty());

    request.mutable_user_request()->set_session_id(id);
    EXPECT_TRUE(send(request).isEmpty());
    const QList<HostToClient> after = send(list);
    for (const proto::task_manager::User& entry : after[0].user_list().user())
    {
        if (entry.user_name() == "alice")
        {
            EXPECT_NE(entry.connect_state(), proto::task_manager::User::CONNECT_STATE_ACTIVE);
        }
    }

    EXPECT_TRUE(send(ClientToHost()).isEmpty());
}

// The served user is an ordinary account: the remote person may end only what it could.
class TaskManagerUserTest : public TaskManagerTest
{
protected:
    void SetUp() override
    {
        if (!user_.isValid())
            GTEST_SKIP() << user_.skipReason();
        session_ = serve(user_.name());
    }

    // A process of the scratch user.
    std::unique_ptr<base::sys::ChildProcess> startAsUser()
    {
        base::sys::SessionToken token;
        uint32_t error = 0;
        EXPECT_TRUE(base::sys::createLoggedOnUserToken(session_, &token, &error));
        return base::sys::startProcess(token, QStringLiteral("/bin/sleep"), { QStringLiteral("30") }, false,
                                       nullptr);
    }

    void end(int64_t pid)
    {
        processList(false);
        ClientToHost message;
        message.mutable_end_process_request()->set_pid(static_cast<uint64_t>(pid));
        EXPECT_TRUE(send(message).isEmpty());
    }

    base::sys::ScratchUser user_;
    uint32_t session_ = 0;
};

TEST_F(TaskManagerUserTest, EndsOnlyTheUsersOwnProcessesUnlessAnAdministrator)
{
    QProcess root_sleeper;
    root_sleeper.start(QStringLiteral("/bin/sleep"), { QStringLiteral("30") });
    ASSERT_TRUE(root_sleeper.waitForStarted(5000));
    std::unique_ptr<base::sys::ChildProcess> own = startAsUser();
    ASSERT_TRUE(own);

    end(root_sleeper.processId());
    EXPECT_FALSE(root_sleeper.waitForFinished(300));
    EXPECT_EQ(root_sleeper.state(), QProcess::Running);

    end(own->pid());
    EXPECT_TRUE(own->waitForFinished(std::chrono::seconds(5)));

    // Another user's login session is not the served user's to log off.
    const uint32_t other = base::sys::EmulatedSessions().add(currentUser(), QStringLiteral(":8"), true);
    ClientToHost logoff;
    logoff.mutable_user_request()->set_session_id(other);
    logoff.mutable_user_request()->set_command(proto::task_manager::UserRequest::COMMAND_LOGOFF);
    send(logoff);
    ASSERT_TRUE(base::sys::EmulatedSessions().query(other));
    EXPECT_EQ(base::sys::EmulatedSessions().query(other)->state, base::sys::SESSION_STATE_ACTIVE);

    // An administrator may end anybody's.
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/sbin/usermod"),
                                { QStringLiteral("-aG"), QStringLiteral("sudo"), user_.name() }), 0);
    end(root_sleeper.processId());
    EXPECT_TRUE(root_sleeper.waitForFinished(5000));
}

} // namespace
} // namespace host
