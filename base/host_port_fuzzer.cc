// Feeds arbitrary text to the address parser and checks that what it accepts prints back to a
// text that parses to the same value.

#include "base/host_port.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    base::HostPort value = base::HostPort::fromString(text, 8050);
    if (value.port() == 0)
        return 0;

    QString printed = value.toString();
    base::HostPort again = base::HostPort::fromString(printed, 8050);
    if (!(again == value))
        std::abort();
    return 0;
}
