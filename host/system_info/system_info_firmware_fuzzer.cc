// Firmware data from the machine (EDID blocks, SMBIOS tables) as the system-information
// collectors decode it.

#include "base/win/device_enumerator.h"
#include "host/system_info/system_info_collectors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const base::Edid edid(bytes);
    if (edid.block())
    {
        proto::system_info::Monitors monitors;
        host::addMonitor(edid.block(), QStringLiteral("fuzz"), &monitors);
    }

    // The same bytes as a table, after an 8-byte header that declares their length.
    QByteArray raw(8, '\0');
    for (int i = 0; i < 4; ++i)
        raw[4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    raw += bytes;
    proto::system_info::SystemInfo info;
    host::fillBios(raw, &info);
    host::fillMotherboard(raw, &info);
    host::fillMemory(raw, &info);
    host::fillBios(bytes, &info);
    host::fillMemory(bytes, &info);
    return 0;
}
