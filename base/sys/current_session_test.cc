#include "base/sys/current_session.h"

#include "base/sys/emulated_sessions.h"
#include "base/sys/scoped_sys_root.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace base::sys {
namespace {

// Sets or unsets an environment variable for the object's lifetime.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

TEST(CurrentSessionTest, TagThenDisplayElseNothing)
{
    ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    EmulatedSessions sessions;
    const uint32_t console = sessions.add(QStringLiteral("nobody"), QStringLiteral(":91"), false);
    const uint32_t remote = sessions.add(QStringLiteral("nobody"), QStringLiteral(":92"), true);
    ASSERT_NE(console, kInvalidSessionId);
    ASSERT_NE(remote, kInvalidSessionId);

    struct Case
    {
        const char* tag;
        const char* display;
        std::optional<uint32_t> expected;
    } const cases[] = {
        { "7", ":91", 7u },
        { nullptr, ":92", remote },
        { nullptr, ":91", console },
        // A tag that is no number is no tag.
        { "seven", ":91", console },
        { nullptr, ":55", std::nullopt },
        { nullptr, nullptr, std::nullopt },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.tag ? c.tag : "(no tag)") << " " << (c.display ? c.display : "(no display)"));
        ScopedEnv tag("KELTO_SESSION_ID", c.tag);
        ScopedEnv display("DISPLAY", c.display);
        EXPECT_EQ(currentSessionId(), c.expected);
    }
}

// The service asks which session a process of its local channel belongs to. A program the
// person started by hand carries no tag from the service: its own user's session on the display
// it names is its session, never a session of another user.
TEST(CurrentSessionTest, UntaggedProcessBelongsToItsOwnUsersSessionOnItsDisplay)
{
    ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    EmulatedSessions sessions;
    const uint32_t own = sessions.add(QString::fromLocal8Bit(self->pw_name), QStringLiteral(":93"), false);
    const uint32_t other = sessions.add(QString::fromLatin1(::getuid() == 0 ? "nobody" : "root"), QStringLiteral(":94"), true);
    ASSERT_NE(own, kInvalidSessionId);
    ASSERT_NE(other, kInvalidSessionId);

    struct Case
    {
        const char* tag;
        const char* display;
        uint32_t expected;
    } const cases[] = {
        { nullptr, ":93", own },
        { nullptr, ":93.0", own },
        { nullptr, ":94", 0 },
        { nullptr, ":95", 0 },
        { nullptr, nullptr, 0 },
        { "7", ":93", 7 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.tag ? c.tag : "(no tag)") << " " << (c.display ? c.display : "(no display)"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("KELTO_SESSION_ID"));
        environment.remove(QStringLiteral("DISPLAY"));
        if (c.tag)
            environment.insert(QStringLiteral("KELTO_SESSION_ID"), QString::fromLatin1(c.tag));
        if (c.display)
            environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        ASSERT_TRUE(child.waitForStarted(10000));
        // Started may mean forked: the environment to read is the one after the program's start.
        QDeadlineTimer deadline(10000);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(child.processId()));
        while (!deadline.hasExpired() && cmdline.open(QIODevice::ReadOnly) && !cmdline.readAll().contains("sleep"))
        {
            cmdline.close();
            QThread::msleep(5);
        }
        EXPECT_EQ(sessions.sessionOfProcess(child.processId()), c.expected);
        child.kill();
        child.waitForFinished(10000);
    }
}

} // namespace
} // namespace base::sys
