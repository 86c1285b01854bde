#include "host/capture_fps.h"

#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace host {
namespace {

// Sets or clears one variable for the lifetime of the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment() { qunsetenv(name_); }

private:
    const char* name_;
};

TEST(CaptureFpsTest, EnvironmentLimits)
{
    const int fallback_max = QThread::idealThreadCount() <= 2 ? 20 : 30;
    struct Case
    {
        const char* variable;
        const char* value;
        std::function<int()> read;
        int expected;
    } cases[] = {
        { "KELTO_DEFAULT_FPS", nullptr, defaultCaptureFps, 24 },
        { "KELTO_DEFAULT_FPS", "1", defaultCaptureFps, 1 },
        { "KELTO_DEFAULT_FPS", "60", defaultCaptureFps, 60 },
        { "KELTO_DEFAULT_FPS", "0", defaultCaptureFps, 24 },
        { "KELTO_DEFAULT_FPS", "61", defaultCaptureFps, 24 },
        { "KELTO_DEFAULT_FPS", "fast", defaultCaptureFps, 24 },
        { "KELTO_MAX_FPS", nullptr, maxCaptureFps, fallback_max },
        { "KELTO_MAX_FPS", "45", maxCaptureFps, 45 },
        { "KELTO_MAX_FPS", "-3", maxCaptureFps, fallback_max },
        { "KELTO_MIN_FPS", nullptr, minCaptureFps, 1 },
        { "KELTO_MIN_FPS", "5", minCaptureFps, 5 },
        { "KELTO_MIN_FPS", "100", minCaptureFps, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)"));
        ScopedEnvironment environment(c.variable, c.value);
        EXPECT_EQ(c.read(), c.expected);
    }
}

} // namespace
} // namespace host
