#include "base/codec/video_format_check.h"

#include "proto/desktop.pb.h"

namespace base {

namespace {

constexpr uint32_t kMaxChannelMax = 0xFFFF;

bool isValidChannel(uint32_t max, uint32_t shift, uint32_t bits_per_pixel)
{
    if (max < 1 || max > kMaxChannelMax || shift >= bits_per_pixel)
        return false;

    // Every value of the channel must fit inside the pixel.
    return (uint64_t(max) << shift) < (uint64_t(1) << bits_per_pixel);
}

bool isValidFormat(uint32_t bits_per_pixel, uint32_t red_max, uint32_t green_max,
                   uint32_t blue_max, uint32_t red_shift, uint32_t green_shift,
                   uint32_t blue_shift)
{
    if (bits_per_pixel != 8 && bits_per_pixel != 16 && bits_per_pixel != 32)
        return false;

    return isValidChannel(red_max, red_shift, bits_per_pixel) &&
           isValidChannel(green_max, green_shift, bits_per_pixel) &&
           isValidChannel(blue_max, blue_shift, bits_per_pixel);
}

} // namespace

bool isValidVideoFrameSize(int width, int height)
{
    return width >= 1 && width <= kMaxVideoFrameDimension &&
           height >= 1 && height <= kMaxVideoFrameDimension;
}

bool isValidPixelFormat(const PixelFormat& format)
{
    if (format.bytes_per_pixel * 8 != format.bits_per_pixel)
        return false;

    return isValidFormat(format.bits_per_pixel, format.red_max, format.green_max,
                         format.blue_max, format.red_shift, format.green_shift,
                         format.blue_shift);
}

bool pixelFormatFromProto(const proto::desktop::PixelFormat& in, PixelFormat* format)
{
    if (!isValidFormat(in.bits_per_pixel(), in.red_max(), in.green_max(), in.blue_max(),
                       in.red_shift(), in.green_shift(), in.blue_shift()))
    {
        return false;
    }

    *format = PixelFormat(uint8_t(in.bits_per_pixel()),
                          uint16_t(in.red_max()), uint16_t(in.green_max()),
                          uint16_t(in.blue_max()),
                          uint8_t(in.red_shift()), uint8_t(in.green_shift()),
                          uint8_t(in.blue_shift()));
    return true;
}

void pixelFormatToProto(const PixelFormat& format, proto::desktop::PixelFormat* out)
{
    out->set_bits_per_pixel(format.bits_per_pixel);
    out->set_red_max(format.red_max);
    out->set_green_max(format.green_max);
    out->set_blue_max(format.blue_max);
    out->set_red_shift(format.red_shift);
    out->set_green_shift(format.green_shift);
    out->set_blue_shift(format.blue_shift);
}

} // namespace base
