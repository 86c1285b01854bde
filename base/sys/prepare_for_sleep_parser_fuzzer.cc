// Feeds arbitrary monitor output to the power-event parser, whole and split at an arbitrary
// point: the events must not depend on how the output was cut into pieces, and only the two
// known event types may come out.

#include "base/sys/power_event_monitor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    base::sys::PrepareForSleepParser whole;
    const std::vector<uint32_t> expected = whole.feed(bytes);

    base::sys::PrepareForSleepParser split;
    const qsizetype cut = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);
    std::vector<uint32_t> events = split.feed(bytes.left(cut));
    const std::vector<uint32_t> rest = split.feed(bytes.mid(cut));
    events.insert(events.end(), rest.begin(), rest.end());

    if (events != expected)
        std::abort();
    for (uint32_t event : events)
    {
        if (event != base::sys::POWER_EVENT_SUSPEND && event != base::sys::POWER_EVENT_RESUME_AUTOMATIC)
            std::abort();
    }
    return 0;
}
