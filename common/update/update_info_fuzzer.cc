// Fuzzes the reader of update service replies with arbitrary bytes. Whatever it accepts must
// keep its limits: release notes of at most 4096 characters and an address of 10 to 256.

#include "common/update/update_info.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const common::UpdateInfo info = common::UpdateInfo::fromXml(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (info.isValid())
    {
        if (info.description().size() > common::UpdateInfo::kMaxDescriptionLength ||
            info.url().size() < common::UpdateInfo::kMinUrlLength ||
            info.url().size() > common::UpdateInfo::kMaxUrlLength)
        {
            std::abort();
        }
    }
    (void)info.isNewerThanCurrent();
    return 0;
}
