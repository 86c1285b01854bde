// Feeds peer-controlled packets to the zstd video decoder: one packet as sent, then the same
// packet again without its format, as a following packet of the same picture would arrive.

#include "base/codec/video_decoder_zstd.h"
#include "base/desktop/frame_aligned.h"

#include <cstddef>
#include <cstdint>

namespace {

// Pictures beyond this many pixels only make each run slower; the size check itself has unit
// tests.
constexpr int64_t kMaxFuzzPixels = 1 << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    proto::desktop::VideoPacket packet;
    if (!packet.ParseFromArray(data, int(size)))
        return 0;

    QSize size_of_picture(256, 256);
    if (packet.has_format())
    {
        const int64_t width = packet.format().video_rect().width();
        const int64_t height = packet.format().video_rect().height();
        if (width * height > kMaxFuzzPixels)
            return 0;
        if (width > 0 && height > 0)
            size_of_picture = QSize(int(width), int(height));
    }

    std::unique_ptr<base::FrameAligned> target =
        base::FrameAligned::create(size_of_picture, base::PixelFormat::ARGB());

    base::VideoDecoderZstd decoder;
    decoder.decode(packet, target.get());

    packet.clear_format();
    decoder.decode(packet, target.get());
    return 0;
}
