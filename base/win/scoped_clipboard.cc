#include "base/win/scoped_clipboard.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace base {

namespace {

const int kMaxAttempts = 5;
const std::chrono::milliseconds kRetryWait(5);

// Not a mutex: the holder is an object, not a thread, and may be released by the thread
// that holds a second guard waiting for it.
std::atomic_bool g_clipboard_held { false };

std::function<void()>& retryWaitForTesting()
{
    static std::function<void()> wait;
    return wait;
}

} // namespace

ScopedClipboard::~ScopedClipboard()
{
    if (opened_)
        g_clipboard_held.store(false, std::memory_order_release);
}

bool ScopedClipboard::init(uint32_t /* owner */)
{
    if (opened_)
        return true;

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt)
    {
        if (attempt != 0)
        {
            if (retryWaitForTesting())
                retryWaitForTesting()();
            else
                std::this_thread::sleep_for(kRetryWait);
        }

        if (!g_clipboard_held.exchange(true, std::memory_order_acquire))
        {
            opened_ = true;
            return true;
        }
    }
    return false;
}

// static
void ScopedClipboard::setRetryWaitForTesting(std::function<void()> wait)
{
    retryWaitForTesting() = std::move(wait);
}

} // namespace base
