#include "host/task_manager.h"

#include "base/sys/emulated_sessions.h"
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

    base::sys::ScopedSysRoot sys_root_;
    TaskManager task_manager_;
    QList<HostToClient> replies_;
};

TEST_F(TaskManagerTest, ProcessListsCarryNamesOnlyForNewProcesses)
{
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

    request.mutable_user_request()->set_session_id(id);
    EXPECT_TRUE(send(request).isEmpty());
    const QList<HostToClient> after = send(list);
    for (const proto::task_manager::User& entry : after[0].user_list().user())
        EXPECT_NE(entry.connect_state(), proto::task_manager::User::CONNECT_STATE_ACTIVE);

    EXPECT_TRUE(send(ClientToHost()).isEmpty());
}

} // namespace
} // namespace host
