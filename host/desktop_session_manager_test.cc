#include "host/desktop_session_manager.h"

#include "base/ipc/ipc_channel.h"
#include "base/ipc/ipc_test_support.h"
#include "base/sys/emulated_sessions.h"
#include "base/testing/test_support.h"
#include "host/capture_fps.h"
#include "host/testing/host_test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace host {
namespace {

using base::testing::waitUntil;
using namespace std::chrono_literals;
using State = DesktopSessionManager::State;

// Stands for an agent process that never connects.
class IdleProcess final : public DesktopSessionManager::AgentProcess
{
public:
    explicit IdleProcess(int64_t pid) : pid_(pid) {}
    int64_t pid() const final { return pid_; }

private:
    const int64_t pid_;
};

class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        qputenv("KELTO_SYS_ROOT", sys_root_.path().toLocal8Bit());
        session_id_ = base::sys::EmulatedSessions().add(QStringLiteral("tester"),
                                                        QStringLiteral(":99"), false);
        ASSERT_NE(session_id_, base::sys::kInvalidSessionId);

        DesktopSessionManager::setAgentStarter(
            [this](base::SessionId, const QString& channel_id)
                -> std::unique_ptr<DesktopSessionManager::AgentProcess>
        {
            channel_ids_.append(channel_id);
            if (!start_agents_)
                return nullptr;
            return std::make_unique<IdleProcess>(agent_pid_);
        });

        manager_ = std::make_unique<DesktopSessionManager>();
        QObject::connect(manager_.get(), &DesktopSessionManager::sig_screenCaptureError,
                         manager_.get(), [this](proto::desktop::VideoErrorCode code)
        {
            errors_.append(code);
        });
    }

    void TearDown() override
    {
        manager_.reset();
        DesktopSessionManager::setAgentStarter(nullptr);
        qunsetenv("KELTO_SYS_ROOT");
    }

    QTemporaryDir sys_root_;
    uint32_t session_id_ = 0;
    bool start_agents_ = true;
    int64_t agent_pid_ = 1;
    QStringList channel_ids_;
    std::unique_ptr<DesktopSessionManager> manager_;
    QList<proto::desktop::VideoErrorCode> errors_;
};

TEST_F(ManagerTest, AgentThatCannotStartLeavesTheManagerStoppedWithoutSession)
{
    start_agents_ = false;
    manager_->attachSession(FROM_HERE, session_id_);
    EXPECT_EQ(manager_->state(), State::STOPPED);

    manager_->control(proto::internal::DesktopControl::ENABLE);
    manager_->captureScreen();
    EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(ManagerTest, DetachInstallsTheFakeSessionAndItsGatesApply)
{
    manager_->attachSession(FROM_HERE, session_id_);
    EXPECT_EQ(manager_->state(), State::STARTING);
    manager_->dettachSession(FROM_HERE);
    EXPECT_EQ(manager_->state(), State::DETACHED);

    struct Case
    {
        const char* name;
        bool paused;
        std::function<void()> request;
        int errors;
    } const cases[] = {
        {"enable", false, [&] { manager_->control(proto::internal::DesktopControl::ENABLE); }, 1},
        {"enable while paused", true,
         [&] { manager_->control(proto::internal::DesktopControl::ENABLE); }, 1},
        {"disable", false, [&] { manager_->control(proto::internal::DesktopControl::DISABLE); }, 0},
        {"capture", false, [&] { manager_->captureScreen(); }, 1},
        {"capture while paused", true, [&] { manager_->captureScreen(); }, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        errors_.clear();
        manager_->paused_ = c.paused;
        c.request();
        ASSERT_EQ(errors_.size(), c.errors);
        if (c.errors)
            EXPECT_EQ(errors_.first(), proto::desktop::VIDEO_ERROR_CODE_TEMPORARY);
    }
}

TEST_F(ManagerTest, AttachTimeoutStopsTheManager)
{
    manager_->setAttachTimeoutForTesting(50);
    manager_->attachSession(FROM_HERE, session_id_);
    ASSERT_TRUE(waitUntil([&]() { return manager_->state() == State::STOPPED; }, 5s));

    manager_->control(proto::internal::DesktopControl::ENABLE);
    EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(ManagerTest, SecondAttachBeforeConnectionUsesANewChannel)
{
    manager_->attachSession(FROM_HERE, session_id_);
    manager_->attachSession(FROM_HERE, session_id_);
    EXPECT_EQ(manager_->state(), State::STARTING);
    ASSERT_EQ(channel_ids_.size(), 2);
    EXPECT_NE(channel_ids_[0], channel_ids_[1]);
}

TEST_F(ManagerTest, OnlyTheStartedAgentMayAttach)
{
    // The "agent" has another pid than this test process, which connects in its stead.
    agent_pid_ = 1;
    manager_->attachSession(FROM_HERE, session_id_);
    ASSERT_EQ(channel_ids_.size(), 1);

    base::testing::IoThread intruder_thread;
    base::testing::ChannelRecorder recorder;
    base::IpcChannel* intruder = nullptr;
    intruder_thread.run([&]()
    {
        intruder = new base::IpcChannel();
        recorder.attach(intruder);
        ASSERT_TRUE(intruder->connectTo(channel_ids_.first()));
        intruder->resume();
    });

    EXPECT_TRUE(recorder.waitForDisconnect());
    EXPECT_EQ(manager_->state(), State::STARTING);
    intruder_thread.run([&]() { delete intruder; });
}

TEST_F(ManagerTest, CaptureRateIsSharedAndSetWithoutSession)
{
    manager_->setScreenCaptureFps(17);
    EXPECT_EQ(screenCaptureFps(), 17);

    // Another manager (another user session) puts the default back.
    DesktopSessionManager other;
    EXPECT_EQ(screenCaptureFps(), DesktopSessionManager::defaultCaptureFps());
}

} // namespace
} // namespace host
