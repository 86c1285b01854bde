// The one gate for picture geometry and pixel formats that arrive from a peer: the zstd
// decoder checks every announced format here, and the host checks the client's requested
// format here before it builds a zstd encoder. Nothing may allocate, divide or index with a
// peer's format or size before it has passed these checks.

#ifndef BASE_CODEC_VIDEO_FORMAT_CHECK_H
#define BASE_CODEC_VIDEO_FORMAT_CHECK_H

#include "base/desktop/pixel_format.h"

namespace proto::desktop {
class PixelFormat;
} // namespace proto::desktop

namespace base {

// Largest width or height of a picture that a peer may announce.
inline constexpr int kMaxVideoFrameDimension = 16384;

// True for 1 … kMaxVideoFrameDimension in both directions.
bool isValidVideoFrameSize(int width, int height);

// True when bits per pixel is 8, 16 or 32 with the matching byte count, every maximum is
// 1 … 0xFFFF and every channel (max << shift) fits inside the pixel.
bool isValidPixelFormat(const PixelFormat& format);

// Converts a peer's format (bytes per pixel = bits per pixel / 8) and checks it as above.
// Returns false and leaves |format| untouched when it is not acceptable.
bool pixelFormatFromProto(const proto::desktop::PixelFormat& in, PixelFormat* format);

// Writes |format| as the wire describes a format.
void pixelFormatToProto(const PixelFormat& format, proto::desktop::PixelFormat* out);

} // namespace base

#endif // BASE_CODEC_VIDEO_FORMAT_CHECK_H
