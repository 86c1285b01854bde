// The layout of one pixel: its size and where each colour channel sits inside it. A plain
// value copied freely; ARGB() is the one format the capture side produces.

#ifndef BASE_DESKTOP_PIXEL_FORMAT_H
#define BASE_DESKTOP_PIXEL_FORMAT_H

#include <QDebug>

#include <cstdint>

namespace base {

struct PixelFormat
{
    constexpr PixelFormat() = default;
    constexpr PixelFormat(uint8_t bits_per_pixel, uint16_t red_max, uint16_t green_max,
                          uint16_t blue_max, uint8_t red_shift, uint8_t green_shift,
                          uint8_t blue_shift)
        : bits_per_pixel(bits_per_pixel),
          bytes_per_pixel(static_cast<uint8_t>(bits_per_pixel / 8)),
          red_max(red_max),
          green_max(green_max),
          blue_max(blue_max),
          red_shift(red_shift),
          green_shift(green_shift),
          blue_shift(blue_shift)
    {
        // Nothing else.
    }

    // 32 bits, little-endian word: bytes in memory are blue, green, red, alpha.
    static constexpr PixelFormat ARGB() { return PixelFormat(32, 255, 255, 255, 16, 8, 0); }
    static constexpr PixelFormat RGB565() { return PixelFormat(16, 31, 63, 31, 11, 5, 0); }
    static constexpr PixelFormat RGB332() { return PixelFormat(8, 7, 7, 3, 5, 2, 0); }

    // True when all fields are zero.
    constexpr bool isEmpty() const
    {
        return bits_per_pixel == 0 && bytes_per_pixel == 0 && red_max == 0 && green_max == 0 &&
               blue_max == 0 && red_shift == 0 && green_shift == 0 && blue_shift == 0;
    }

    constexpr bool operator==(const PixelFormat& other) const = default;

    uint8_t bits_per_pixel = 0;
    uint8_t bytes_per_pixel = 0;
    uint16_t red_max = 0;
    uint16_t green_max = 0;
    uint16_t blue_max = 0;
    uint8_t red_shift = 0;
    uint8_t green_shift = 0;
    uint8_t blue_shift = 0;
};

inline QDebug operator<<(QDebug out, const PixelFormat& format)
{
    QDebugStateSaver saver(out);
    out.nospace() << "PixelFormat(bpp:" << format.bits_per_pixel
                  << " r:" << format.red_max << "<<" << format.red_shift
                  << " g:" << format.green_max << "<<" << format.green_shift
                  << " b:" << format.blue_max << "<<" << format.blue_shift << ")";
    return out;
}

} // namespace base

#endif // BASE_DESKTOP_PIXEL_FORMAT_H
