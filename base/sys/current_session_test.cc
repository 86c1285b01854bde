#include "base/sys/current_session.h"

#include "base/sys/emulated_sessions.h"
#include "base/sys/scoped_sys_root.h"

#include <QByteArray>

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

} // namespace
} // namespace base::sys
