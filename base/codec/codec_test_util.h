// Test support for the codecs: synthetic desktop pictures, picture comparison, capture of the
// error lines that the codecs log, and the memory and byte figures that the unit tests bound
// at a small picture and the benches (bench/codec_bench.cc, bench/codec_memory_bench.cc) report
// at full HD.

#ifndef BASE_CODEC_CODEC_TEST_UTIL_H
#define BASE_CODEC_CODEC_TEST_UTIL_H

#include "base/codec/video_encoder.h"
#include "base/desktop/frame_aligned.h"
#include "proto/desktop.pb.h"

#include <QRect>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace base::test {

enum class Palette
{
    // Channels only 0 or 255: every packed format of the zstd encoding carries them exactly.
    PRIMARIES,
    // Anti-aliased text shades and gradients.
    FULL,
    // Only the background gradient: no sharp edges that resampling would move.
    SMOOTH
};

// A text-like desktop: a light background, a title bar, lines of glyph strokes and coloured
// blocks (only the gradient background for SMOOTH). |seed| varies the glyphs; the same arguments give the same picture.
std::unique_ptr<FrameAligned> makeDesktopFrame(const QSize& size, Palette palette, int seed = 0);

// Redraws |rect| of |frame| with other glyphs (a change such as typing) and adds it to the
// frame's updated region.
void changeArea(Frame* frame, const QRect& rect, Palette palette, int seed);

// Peak signal-to-noise ratio of the red, green and blue channels over the whole frames, in dB;
// infinity when they are equal. The frames must have the same size.
double psnr(const Frame& a, const Frame& b);

// True when every pixel of the two frames has the same red, green and blue values.
bool sameRgb(const Frame& a, const Frame& b);

// Collects the error lines logged while it exists (they still reach the previous handler).
// Not nested.
class ScopedErrorLog
{
public:
    ScopedErrorLog();
    ~ScopedErrorLog();

    // True when a logged error line contains |text|.
    bool contains(const QString& text) const;
    const QStringList& lines() const { return lines_; }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QStringList lines_;
    QtMessageHandler previous_ = nullptr;

    ScopedErrorLog(const ScopedErrorLog&) = delete;
    ScopedErrorLog& operator=(const ScopedErrorLog&) = delete;
};

// Bytes the program holds in allocated blocks now (free blocks and the allocator's own slack
// not counted): the sanitizer's count in a sanitized build, glibc's otherwise; -1 where the
// allocator cannot tell.
int64_t allocatedBytes();

// Bytes per blink of a text cursor on a still screen: |encoder| encodes a desktop picture of
// |size|, then 60 frames without a change (a codec may spend its first frames on the still
// screen), then |blinks| frames in which |cursor| turns black and back. -1 when an encode fails.
double blinkingCursorBytes(VideoEncoder* encoder, const QSize& size, const QRect& cursor,
                           int blinks);

// Bytes that an H.264 or H.265 encoder leaves allocated once destroyed, on average over
// |encoders| encoders made one after another, each encoding three frames of |size| at another
// quality (the library meets new quantizers). A first encoder, not counted, sets up what the
// library keeps for the whole process. -1 when an encode fails or the allocator cannot count.
int64_t bytesLeftPerClosedEncoder(proto::desktop::VideoEncoding encoding, const QSize& size,
                                  int encoders);

} // namespace base::test

#endif // BASE_CODEC_CODEC_TEST_UTIL_H
