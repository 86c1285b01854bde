#include "base/win/session_info.h"

#include "base/sys/emulated_sessions.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "base/win/power_controller.h"
#include "base/win/window_station.h"
#include "base/win/wts_session_list.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaType>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace base {
namespace {

// An Xvfb server on a free display number between 120 and 199.
class XvfbDisplay
{
public:
    XvfbDisplay()
    {
        for (int number = 120 + (QCoreApplication::applicationPid() % 40); number < 200; ++number)
        {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
                QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            {
                continue;
            }
            process_.start(QStringLiteral("Xvfb"), { QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                                                      QStringLiteral("0"), QStringLiteral("640x480x24"),
                                                      QStringLiteral("-nolisten"), QStringLiteral("tcp") });
            if (!process_.waitForStarted(5000))
                return;
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            if (testing::waitUntil([&]() {
                    return QFile::exists(socket) || process_.state() == QProcess::NotRunning;
                }) && process_.state() == QProcess::Running)
            {
                name_ = QStringLiteral(":%1").arg(number);
                return;
            }
            process_.waitForFinished(1000);
        }
    }

    ~XvfbDisplay()
    {
        if (process_.state() != QProcess::NotRunning)
        {
            process_.terminate();
            if (!process_.waitForFinished(5000))
                process_.kill();
            process_.waitForFinished(5000);
        }
    }

    const QString& name() const { return name_; }

private:
    QProcess process_;
    QString name_;
};

class SessionInfoTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }

    sys::ScopedSysRoot root_;
    sys::EmulatedSessions sessions_;
};

TEST_F(SessionInfoTest, TwoSessionsOnTwoDisplays)
{
    XvfbDisplay first;
    XvfbDisplay second;
    if (first.name().isEmpty() || second.name().isEmpty())
        GTEST_SKIP() << "Xvfb could not be started";

    const uint32_t console = sessions_.add(QStringLiteral("alice"), first.name(), false);
    const uint32_t remote = sessions_.add(QStringLiteral("bob"), second.name(), true);
    ASSERT_NE(console, sys::kInvalidSessionId);
    ASSERT_NE(remote, sys::kInvalidSessionId);
    // There is one console.
    EXPECT_EQ(sessions_.add(QStringLiteral("carol"), first.name(), false), sys::kInvalidSessionId);

    const QStringList stations = WindowStation::windowStationList();
    EXPECT_TRUE(stations.contains(first.name()));
    EXPECT_TRUE(stations.contains(second.name()));
    EXPECT_TRUE(WindowStation::open(first.name()).isValid());

    struct Expected { uint32_t id; const char* name; const char* user; QString display; } expected[] = {
        { console, "console", "alice", first.name() },
        { remote, "remote#1", "bob", second.name() },
    };
    WtsSessionList list;
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.user);
        ASSERT_FALSE(list.isAtEnd());
        EXPECT_EQ(list.sessionId(), e.id);
        EXPECT_EQ(list.sessionName(), e.name);
        EXPECT_EQ(list.userName(), e.user);
        EXPECT_EQ(list.state(), uint32_t(SessionInfo::ConnectState::ACTIVE));

        SessionInfo info(e.id);
        ASSERT_TRUE(info.isValid());
        EXPECT_EQ(info.userName(), e.user);
        EXPECT_EQ(info.winStationName(), e.display);
        EXPECT_EQ(info.connectState(), SessionInfo::ConnectState::ACTIVE);
        EXPECT_FALSE(info.isUserLocked());
        list.advance();
    }
    EXPECT_TRUE(list.isAtEnd());
    EXPECT_EQ(sessions_.consoleSessionId(), console);

    ASSERT_TRUE(sessions_.lock(remote));
    EXPECT_TRUE(SessionInfo(remote).isUserLocked());
    EXPECT_FALSE(SessionInfo(console).isUserLocked());
    ASSERT_TRUE(sessions_.unlock(remote));
    EXPECT_FALSE(SessionInfo(remote).isUserLocked());

    ASSERT_TRUE(sessions_.disconnect(console));
    EXPECT_EQ(SessionInfo(console).connectState(), SessionInfo::ConnectState::DISCONNECTED);
    EXPECT_EQ(sessions_.consoleSessionId(), sys::kInvalidSessionId);
    ASSERT_TRUE(sessions_.logoff(remote));
    EXPECT_FALSE(SessionInfo(remote).isValid());
}

TEST_F(SessionInfoTest, InvalidSessionIsSafe)
{
    SessionInfo info(4242);
    EXPECT_FALSE(info.isValid());
    EXPECT_FALSE(info.isUserLocked());
    EXPECT_EQ(info.sessionId(), 0u);
    EXPECT_EQ(info.connectState(), SessionInfo::ConnectState::DOWN);
    EXPECT_TRUE(info.userName().isEmpty());
    EXPECT_TRUE(info.domain().isEmpty());
    EXPECT_TRUE(info.winStationName().isEmpty());
    EXPECT_TRUE(info.clientName().isEmpty());

    EXPECT_FALSE(sessions_.lock(4242));
    EXPECT_FALSE(sessions_.logoff(4242));
    EXPECT_FALSE(WindowStation::open(QStringLiteral(":9999")).isValid());
    EXPECT_TRUE(WtsSessionList().isAtEnd());
}

TEST_F(SessionInfoTest, LogoffAndLockOfTheCallersSession)
{
    // This process carries no session tag: it is in session 0, which does not exist.
    EXPECT_FALSE(PowerController::logoff());
    EXPECT_FALSE(PowerController::lock());

    const uint32_t id = sessions_.add(QStringLiteral("alice"), QStringLiteral(":150"), false);
    // Processes started in a session carry its id in their environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELTO_SESSION_ID"), QString::number(id));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral("/bin/sleep"), { QStringLiteral("30") });
    ASSERT_TRUE(child.waitForStarted());
    EXPECT_TRUE(testing::waitUntil([&]() { return sessions_.sessionOfProcess(child.processId()) == id; }));

    ASSERT_TRUE(sessions_.disconnect(id));
    ASSERT_TRUE(sessions_.logoff(id));
    // Logging the session off ends the processes started in it.
    EXPECT_TRUE(child.waitForFinished(10000));
}

TEST(SessionInfoConnectStateTest, RegisteredAndPrintedByName)
{
    // Looked up by name before anything here names the type, as queued connections do.
    const QMetaType by_name = QMetaType::fromName("base::SessionInfo::ConnectState");
    EXPECT_EQ(by_name, QMetaType::fromType<SessionInfo::ConnectState>());

    struct Case
    {
        int value;
        const char* name;
    };
    const Case kCases[] = {
        { 0, "ACTIVE" }, { 1, "CONNECTED" }, { 2, "CONNECT_QUERY" }, { 3, "SHADOW" },
        { 4, "DISCONNECTED" }, { 5, "IDLE" }, { 6, "LISTEN" }, { 7, "RESET" }, { 8, "DOWN" },
        { 9, "INIT" },
    };
    for (const Case& test_case : kCases)
    {
        SCOPED_TRACE(test_case.name);
        QString text;
        QDebug(&text) << static_cast<SessionInfo::ConnectState>(test_case.value);
        EXPECT_TRUE(text.contains(QLatin1String("ConnectState::") + test_case.name) ||
                    text.contains(QLatin1String("ConnectState(") + test_case.name + ")"))
            << text.toStdString();
    }
}

} // namespace
} // namespace base
