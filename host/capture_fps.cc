#include "host/capture_fps.h"

#include "base/logging.h"

#include <QThread>

#include <atomic>
#include <optional>

namespace host {

namespace {

constexpr int kMinAcceptedFps = 1;
constexpr int kMaxAcceptedFps = 60;
constexpr int kDefaultFps = 24;
constexpr int kDefaultMaxFps = 30;
constexpr int kLowEndMaxFps = 20;
constexpr int kDefaultMinFps = 1;

std::atomic<int> g_screen_capture_fps{ kDefaultFps };

// The variable as an integer; nothing when it is unset or not an integer.
std::optional<int> integerFromEnvironment(const char* name)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

bool isAccepted(int fps)
{
    return fps >= kMinAcceptedFps && fps <= kMaxAcceptedFps;
}

} // namespace

int screenCaptureFps()
{
    return g_screen_capture_fps.load(std::memory_order_relaxed);
}

void setScreenCaptureFps(int fps)
{
    g_screen_capture_fps.store(fps, std::memory_order_relaxed);
}

int defaultCaptureFps()
{
    const std::optional<int> value = integerFromEnvironment("KELTO_DEFAULT_FPS");
    if (value)
    {
        LOG(INFO) << "Default FPS specified by environment variable";
        if (isAccepted(*value))
            return *value;
        LOG(INFO) << "Environment variable contains an incorrect default FPS:" << *value;
    }
    return kDefaultFps;
}

int maxCaptureFps()
{
    const std::optional<int> value = integerFromEnvironment("KELTO_MAX_FPS");
    if (value)
    {
        LOG(INFO) << "Maximum FPS specified by environment variable";
        if (isAccepted(*value))
            return *value;
        LOG(INFO) << "Environment variable contains an incorrect maximum FPS:" << *value;
    }

    if (QThread::idealThreadCount() <= 2)
    {
        LOG(INFO) << "Low-end CPU detected. Maximum capture FPS:" << kLowEndMaxFps;
        return kLowEndMaxFps;
    }
    return kDefaultMaxFps;
}

int minCaptureFps()
{
    const std::optional<int> value = integerFromEnvironment("KELTO_MIN_FPS");
    if (value && isAccepted(*value))
        return *value;
    return kDefaultMinFps;
}

} // namespace host
