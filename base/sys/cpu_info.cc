#include "base/sys/cpu_info.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace base::sys {

namespace {

// -1: no override; 0 or 1: the answer to give.
std::atomic<int> g_aes_override{ -1 };

bool hardwareHasAes()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (ecx & (1u << 25)) != 0;
#else
    return false;
#endif
}

} // namespace

bool cpuHasAesInstructions()
{
    const int override_value = g_aes_override.load(std::memory_order_relaxed);
    if (override_value >= 0)
        return override_value != 0;

    static const bool has_aes = hardwareHasAes();
    return has_aes;
}

void setCpuAesOverrideForTesting(std::optional<bool> has_aes)
{
    g_aes_override.store(has_aes.has_value() ? (*has_aes ? 1 : 0) : -1, std::memory_order_relaxed);
}

} // namespace base::sys
