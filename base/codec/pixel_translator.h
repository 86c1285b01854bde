// Converts rows of pixels from one packed RGB layout into another through lookup tables.
// The zstd video encoder translates captured ARGB pixels into the client's format; the zstd
// video decoder translates them back. A translator is immutable after construction and may be
// used by one thread at a time.

#ifndef BASE_CODEC_PIXEL_TRANSLATOR_H
#define BASE_CODEC_PIXEL_TRANSLATOR_H

#include "base/desktop/pixel_format.h"

#include <cstdint>
#include <memory>

namespace base {

class PixelTranslator
{
public:
    virtual ~PixelTranslator() = default;

    // Converts |width| × |height| pixels; strides are in bytes. Both buffers must hold the
    // whole rectangle.
    virtual void translate(const uint8_t* src, int src_stride,
                           uint8_t* dst, int dst_stride,
                           int width, int height) = 0;

    // Null when either format fails isValidPixelFormat() (among others, any byte count other
    // than 1, 2 or 4).
    static std::unique_ptr<PixelTranslator> create(const PixelFormat& source,
                                                   const PixelFormat& target);
};

} // namespace base

#endif // BASE_CODEC_PIXEL_TRANSLATOR_H
