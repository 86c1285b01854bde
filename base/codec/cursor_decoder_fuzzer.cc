// Feeds peer-controlled cursor shapes to the cursor decoder: a reset with the given content
// first, so that cache references in the input can hit, then the shape as sent. Sizes are not
// filtered here: the decoder itself must refuse images beyond its budget before allocating,
// and any single allocation above 16 MiB counts as a finding.

#include "base/codec/cursor_decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // A cursor image is at most 4 MiB; anything much larger was allocated before a check.
    static std::vector<char*> args(*argv, *argv + *argc);
    static char limit[] = "-malloc_limit_mb=16";
    args.insert(args.begin() + 1, limit);
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    proto::desktop::CursorShape shape;
    if (!shape.ParseFromArray(data, int(size)))
        return 0;

    base::CursorDecoder decoder;
    decoder.decode(shape);

    proto::desktop::CursorShape reset = shape;
    reset.set_flags(0x40 | 30);
    decoder.decode(reset);
    decoder.decode(shape);
    return 0;
}
