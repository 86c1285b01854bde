#include "base/codec/codec_test_util.h"

#include "base/codec/video_encoder_ffmpeg.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#define KELTO_COUNT_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELTO_COUNT_WITH_ASAN 1
#endif
#endif

#if defined(KELTO_COUNT_WITH_ASAN)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// The sanitizer runtime has it, though GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace base::test {

namespace {

constexpr int kGlyphWidth = 7;
constexpr int kGlyphHeight = 12;
constexpr int kLineHeight = 16;
constexpr int kTitleHeight = 20;

ScopedErrorLog* g_current_log = nullptr;

uint32_t rgb(int r, int g, int b)
{
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

uint32_t* pixelAt(Frame* frame, int x, int y)
{
    return reinterpret_cast<uint32_t*>(frame->frameData() + y * frame->stride()) + x;
}

const uint32_t* pixelAt(const Frame& frame, int x, int y)
{
    return reinterpret_cast<const uint32_t*>(frame.frameData() + y * frame.stride()) + x;
}

void fillRect(Frame* frame, const QRect& rect, uint32_t color)
{
    const QRect clipped = rect.intersected(QRect(QPoint(0, 0), frame->size()));
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    {
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            *pixelAt(frame, x, y) = color;
    }
}

// Glyph strokes inside |area|, a line of text every kLineHeight rows.
void drawText(Frame* frame, const QRect& area, Palette palette, int seed)
{
    std::mt19937 random(uint32_t(seed) * 7919u + 17u);
    const uint32_t ink = rgb(0, 0, 0);
    const uint32_t shade = (palette == Palette::FULL) ? rgb(96, 96, 110) : ink;

    for (int line_y = area.top() + 2; line_y + kGlyphHeight <= area.bottom(); line_y += kLineHeight)
    {
        for (int x = area.left() + 2; x + kGlyphWidth <= area.right(); x += kGlyphWidth + 1)
        {
            const uint32_t bits = random();
            if ((bits & 7) == 0)
                continue;  // A space.

            // A vertical stem, an optional bar and an optional bowl: enough to look like text
            // to a codec.
            const int stem = 1 + int((bits >> 3) % 4);
            fillRect(frame, QRect(x + stem, line_y + 2, 1, kGlyphHeight - 3), ink);
            fillRect(frame, QRect(x + stem + 1, line_y + 2, 1, kGlyphHeight - 3), shade);
            if (bits & 0x100)
                fillRect(frame, QRect(x + 1, line_y + 6, kGlyphWidth - 2, 1), ink);
            if (bits & 0x200)
                fillRect(frame, QRect(x + 1, line_y + kGlyphHeight - 2, kGlyphWidth - 2, 1), ink);
        }
    }
}

} // namespace

std::unique_ptr<FrameAligned> makeDesktopFrame(const QSize& size, Palette palette, int seed)
{
    std::unique_ptr<FrameAligned> frame = FrameAligned::create(size, PixelFormat::ARGB());

    const uint32_t background = rgb(255, 255, 255);
    fillRect(frame.get(), QRect(QPoint(0, 0), size), background);

    if (palette == Palette::FULL || palette == Palette::SMOOTH)
    {
        // A desktop gradient behind the window.
        for (int y = 0; y < size.height(); ++y)
        {
            for (int x = 0; x < size.width(); ++x)
                *pixelAt(frame.get(), x, y) = rgb(40 + (x * 60) / size.width(),
                                                  90 + (y * 80) / size.height(), 160);
        }
    }

    if (palette == Palette::SMOOTH)
        return frame;

    // Colour edges lie on even coordinates, as window edges mostly do; 4:2:0 chroma then
    // blurs only what the codec itself loses.
    const QRect window((size.width() / 16) & ~1, (size.height() / 16) & ~1,
                       (size.width() - size.width() / 8) & ~1,
                       (size.height() - size.height() / 8) & ~1);
    fillRect(frame.get(), window, background);
    fillRect(frame.get(), QRect(window.topLeft(), QSize(window.width(), kTitleHeight)),
             palette == Palette::FULL ? rgb(30, 80, 170) : rgb(0, 0, 255));
    fillRect(frame.get(), QRect((window.right() - 18) & ~1, window.top() + 4, 14, 12), rgb(255, 0, 0));

    drawText(frame.get(), window.adjusted(4, kTitleHeight + 2, -4, -4), palette, seed);

    fillRect(frame.get(), QRect(window.left() + 8, (window.bottom() - 30) & ~1, 40, 20),
             rgb(0, 255, 0));
    return frame;
}

void changeArea(Frame* frame, const QRect& rect, Palette palette, int seed)
{
    // A new background colour from the seed (channels 0 or 255 only), a cursor-like bar and,
    // where the area is tall enough, a line of new glyphs; nothing outside |rect|.
    const uint32_t background = rgb((seed & 1) ? 255 : 0, (seed & 2) ? 255 : 0,
                                     (seed & 4) ? 0 : 255);
    fillRect(frame, rect, background);
    drawText(frame, rect, palette, seed);
    fillRect(frame, QRect(rect.topLeft(), QSize(std::min(2, rect.width()), rect.height())),
             rgb(0, 0, 0));
    *frame->updatedRegion() += rect.intersected(QRect(QPoint(0, 0), frame->size()));
}

double psnr(const Frame& a, const Frame& b)
{
    double sum = 0;
    const int width = a.size().width();
    const int height = a.size().height();

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const uint32_t pa = *pixelAt(a, x, y);
            const uint32_t pb = *pixelAt(b, x, y);
            for (int shift = 0; shift <= 16; shift += 8)
            {
                const int diff = int((pa >> shift) & 0xFF) - int((pb >> shift) & 0xFF);
                sum += diff * diff;
            }
        }
    }

    if (sum == 0)
        return std::numeric_limits<double>::infinity();

    const double mse = sum / (double(width) * height * 3);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

bool sameRgb(const Frame& a, const Frame& b)
{
    if (a.size() != b.size())
        return false;

    for (int y = 0; y < a.size().height(); ++y)
    {
        for (int x = 0; x < a.size().width(); ++x)
        {
            if ((*pixelAt(a, x, y) & 0xFFFFFF) != (*pixelAt(b, x, y) & 0xFFFFFF))
                return false;
        }
    }
    return true;
}

ScopedErrorLog::ScopedErrorLog()
{
    // One capture at a time: a second one would chain the handler to itself.
    Q_ASSERT(!g_current_log);
    g_current_log = this;
    previous_ = qInstallMessageHandler(&ScopedErrorLog::handler);
}

ScopedErrorLog::~ScopedErrorLog()
{
    qInstallMessageHandler(previous_);
    g_current_log = nullptr;
}

bool ScopedErrorLog::contains(const QString& text) const
{
    for (const QString& line : lines_)
    {
        if (line.contains(text))
            return true;
    }
    return false;
}

// static
void ScopedErrorLog::handler(QtMsgType type, const QMessageLogContext& context,
                             const QString& text)
{
    ScopedErrorLog* self = g_current_log;
    if (!self)
        return;

    if (type == QtCriticalMsg || type == QtFatalMsg)
        self->lines_.append(text);

    if (self->previous_)
        self->previous_(type, context, text);
}

int64_t allocatedBytes()
{
#if defined(KELTO_COUNT_WITH_ASAN)
    return int64_t(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return int64_t(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

double blinkingCursorBytes(VideoEncoder* encoder, const QSize& size, const QRect& cursor,
                           int blinks)
{
    std::unique_ptr<FrameAligned> frame = makeDesktopFrame(size, Palette::FULL, 3);
    *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), size));
    proto::desktop::VideoPacket first;
    if (!encoder->encode(frame.get(), &first))
        return -1;
    for (int i = 0; i < 60; ++i)
    {
        *frame->updatedRegion() = QRegion();
        proto::desktop::VideoPacket packet;
        if (!encoder->encode(frame.get(), &packet))
            return -1;
    }

    std::unique_ptr<FrameAligned> shown = FrameAligned::create(size, PixelFormat::ARGB());
    shown->copyPixelsFrom(*frame, QPoint(0, 0), QRect(QPoint(0, 0), size));
    size_t bytes = 0;
    for (int blink = 0; blink < blinks; ++blink)
    {
        if (blink % 2 == 0)
        {
            for (int y = cursor.top(); y <= cursor.bottom(); ++y)
            {
                uint32_t* row =
                    reinterpret_cast<uint32_t*>(frame->frameDataAtPos(cursor.left(), y));
                std::fill(row, row + cursor.width(), 0xFF000000u);
            }
        }
        else
        {
            frame->copyPixelsFrom(*shown, cursor.topLeft(), cursor);
        }
        *frame->updatedRegion() = cursor;
        proto::desktop::VideoPacket packet;
        if (!encoder->encode(frame.get(), &packet))
            return -1;
        bytes += packet.data().size();
    }
    return double(bytes) / blinks;
}

int64_t bytesLeftPerClosedEncoder(proto::desktop::VideoEncoding encoding, const QSize& size,
                                  int encoders)
{
    if (allocatedBytes() < 0)
        return -1;

    auto encodeSome = [&](int seed) {
        VideoEncoderFFmpeg encoder(encoding, proto::desktop::CHROMA_SUBSAMPLING_420);
        std::unique_ptr<FrameAligned> frame = makeDesktopFrame(size, Palette::FULL, seed);
        for (int i = 0; i < 3; ++i)
        {
            changeArea(frame.get(), QRect(0, 0, size.width(), size.height() * (i + 1) / 3),
                       Palette::FULL, seed * 3 + i);
            proto::desktop::VideoPacket packet;
            if (!encoder.encode(frame.get(), &packet))
                return false;
        }
        return true;
    };

    if (!encodeSome(0))
        return -1;
    const int64_t idle = allocatedBytes();
    for (int i = 1; i <= encoders; ++i)
    {
        if (!encodeSome(i))
            return -1;
    }
    return (allocatedBytes() - idle) / encoders;
}

} // namespace base::test
