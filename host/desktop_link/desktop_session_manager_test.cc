#include "host/desktop_link/desktop_session_manager.h"

#include "base/ipc/ipc_channel.h"
#include "base/ipc/ipc_test_support.h"
#include "base/sys/emulated_sessions.h"
#include "base/testing/test_support.h"
#include "host/capture_fps.h"
#include "host/desktop_link/desktop_session_process.h"
#include "host/testing/host_test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace host {
namespace {

using base::testing::waitUntil;
using namespace std::chrono_literals;
using State = DesktopSessionManager::State;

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

        // An agent that never connects.
        DesktopSessionProcess::setExecutableForTesting(QStringLiteral(KELTO_TEST_SESSION_PROCESS));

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
        DesktopSessionProcess::setExecutableForTesting(QString());
        qunsetenv("KELTO_SYS_ROOT");
    }

    QTemporaryDir sys_root_;
    uint32_t session_id_ = 0;
    std::unique_ptr<DesktopSessionManager> manager_;
    QList<proto::desktop::VideoErrorCode> errors_;
};

// Whichever way an agent fails to link, the manager says so once, leaves no agent behind and
// lets the stand-in answer the desktop clients until the user session starts another.
TEST_F(ManagerTest, AgentThatNeverLinksIsAFailedStartAndTheStandInAnswers)
{
    struct Case
    {
        const char* name;
        QString program;
        int attach_timeout_ms;
    } const cases[] = {
        { "cannot be started", QStringLiteral("/nonexistent/kelto"), 600000 },
        // Seen when it ends, not at the time-out.
        { "ends at once", QStringLiteral("/bin/false"), 600000 },
        { "hangs until the time-out", QStringLiteral(KELTO_TEST_SESSION_PROCESS), 200 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DesktopSessionProcess::setExecutableForTesting(c.program);
        DesktopSessionManager manager;
        manager.setAttachTimeoutForTesting(c.attach_timeout_ms);
        int failures = 0;
        QList<proto::desktop::VideoErrorCode> errors;
        QObject::connect(&manager, &DesktopSessionManager::sig_desktopSessionStartFailed, &manager,
                         [&failures]() { ++failures; });
        QObject::connect(&manager, &DesktopSessionManager::sig_screenCaptureError, &manager,
                         [&errors](proto::desktop::VideoErrorCode code) { errors.append(code); });

        manager.attachSession(FROM_HERE, session_id_);
        const int64_t pid = manager.agentPid();
        ASSERT_TRUE(waitUntil([&]() { return failures > 0; }, 20s));
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(manager.state(), State::DETACHED);
        EXPECT_EQ(manager.agentPid(), -1);
        if (pid > 0)
        {
            EXPECT_TRUE(waitUntil([&]() { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, 10s));
        }

        errors.clear();
        manager.control(proto::internal::DesktopControl::ENABLE);
        manager.captureScreen();
        EXPECT_EQ(errors, QList<proto::desktop::VideoErrorCode>(
                              2, proto::desktop::VIDEO_ERROR_CODE_TEMPORARY));
    }
}

// Desktop clients that come while the first agent starts are told that the picture is not there
// yet.
TEST_F(ManagerTest, StandInAnswersWhileTheFirstAgentStarts)
{
    manager_->attachSession(FROM_HERE, session_id_);
    ASSERT_EQ(manager_->state(), State::STARTING);
    errors_.clear();
    manager_->captureScreen();
    EXPECT_EQ(errors_, QList<proto::desktop::VideoErrorCode>(1, proto::desktop::VIDEO_ERROR_CODE_TEMPORARY));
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
        manager_->setHolds({ .paused = c.paused });
        c.request();
        ASSERT_EQ(errors_.size(), c.errors);
        if (c.errors)
        {
            EXPECT_EQ(errors_.first(), proto::desktop::VIDEO_ERROR_CODE_TEMPORARY);
        }
    }
}

// A detach that no attach follows within the time-out ends in STOPPED, without a stand-in.
TEST_F(ManagerTest, AttachTimeoutAfterADetachStopsTheManager)
{
    manager_->setAttachTimeoutForTesting(50);
    manager_->attachSession(FROM_HERE, session_id_);
    manager_->dettachSession(FROM_HERE);
    ASSERT_TRUE(waitUntil([&]() { return manager_->state() == State::STOPPED; }, 5s));

    errors_.clear();
    manager_->control(proto::internal::DesktopControl::ENABLE);
    EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(ManagerTest, SecondAttachBeforeConnectionReplacesTheAgent)
{
    manager_->attachSession(FROM_HERE, session_id_);
    const int64_t first = manager_->agentPid();
    ASSERT_GT(first, 0);
    manager_->attachSession(FROM_HERE, session_id_);
    EXPECT_EQ(manager_->state(), State::STARTING);
    EXPECT_GT(manager_->agentPid(), 0);
    EXPECT_NE(manager_->agentPid(), first);
    // The first agent was ended.
    EXPECT_TRUE(waitUntil([&]() { return ::kill(static_cast<pid_t>(first), 0) != 0; }, 10s));
}

TEST_F(ManagerTest, OnlyTheStartedAgentMayAttach)
{
    // The started agent never connects; this test process connects in its stead.
    manager_->attachSession(FROM_HERE, session_id_);
    const QDir ipc_dir(sys_root_.filePath(QStringLiteral("ipc")));
    const QStringList sockets = ipc_dir.entryList(QDir::System | QDir::Files);
    ASSERT_EQ(sockets.size(), 1);
    const QString channel_id = sockets.first().mid(QStringLiteral("kelto.").size());

    base::testing::IoThread intruder_thread;
    base::testing::ChannelRecorder recorder;
    base::IpcChannel* intruder = nullptr;
    intruder_thread.run([&]()
    {
        intruder = new base::IpcChannel();
        recorder.attach(intruder);
        ASSERT_TRUE(intruder->connectTo(channel_id));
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
