// Feeds peer-controlled cursor shapes to the cursor decoder: a reset with the given content
// first, so that cache references in the input can hit, then the shape as sent.

#include "base/codec/cursor_decoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    proto::desktop::CursorShape shape;
    if (!shape.ParseFromArray(data, int(size)))
        return 0;

    // Sizes of up to 16383 × 16383 are allowed and only make each run slower.
    if (int64_t(shape.width()) * shape.height() > (1 << 20))
        return 0;

    base::CursorDecoder decoder;
    decoder.decode(shape);

    proto::desktop::CursorShape reset = shape;
    reset.set_flags(0x40 | 30);
    decoder.decode(reset);
    decoder.decode(shape);
    return 0;
}
