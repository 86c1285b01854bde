// Feeds arbitrary bytes to the main window's side of the control channel: the response framing
// of the link's receive buffer and the decoding of each response.

#include "all_in_one/control/ui_control.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Bounded: each frame consumes at least its 4-byte length.
    for (;;)
    {
        QByteArray payload;
        if (all_in_one::takeResponseFrame(&buffer, &payload) != all_in_one::FrameResult::FRAME)
            break;
        all_in_one::UiControlResponse::deserialize(payload);
    }
    return 0;
}
