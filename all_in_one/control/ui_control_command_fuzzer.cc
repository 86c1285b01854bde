// Feeds arbitrary bytes to the service's side of the control channel: the command framing of
// one connection's receive buffer and the decoding of each command.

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
        const all_in_one::FrameResult result = all_in_one::takeCommandFrame(&buffer, &payload);
        if (result != all_in_one::FrameResult::FRAME)
            break;
        all_in_one::UiControlCommand::deserialize(payload);
        all_in_one::UiControlResponse::deserialize(payload);
    }
    return 0;
}
