#include "base/codec/video_decoder_zstd.h"

#include "base/codec/pixel_translator.h"
#include "base/codec/video_format_check.h"
#include "base/desktop/frame_aligned.h"
#include "base/logging.h"

namespace base {

VideoDecoderZstd::VideoDecoderZstd()
    : stream_(ZSTD_createDStream())
{
    LOG(INFO) << "Ctor";
    CHECK(stream_);
}

VideoDecoderZstd::~VideoDecoderZstd()
{
    LOG(INFO) << "Dtor";
}

bool VideoDecoderZstd::decode(const proto::desktop::VideoPacket& packet, Frame* target_frame)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (packet.has_format())
    {
        const proto::desktop::VideoPacketFormat& format = packet.format();
        const int width = format.video_rect().width();
        const int height = format.video_rect().height();

        PixelFormat pixel_format;
        if (!isValidVideoFrameSize(width, height) ||
            !pixelFormatFromProto(format.pixel_format(), &pixel_format))
        {
            LOG(ERROR) << "Invalid video format:" << width << "x" << height;
            // The old picture no longer matches what the peer sends.
            source_frame_.reset();
            translator_.reset();
            return false;
        }

        source_frame_ = FrameAligned::create(QSize(width, height), pixel_format);
        translator_ = PixelTranslator::create(pixel_format, PixelFormat::ARGB());
    }

    if (!source_frame_ || !translator_)
    {
        LOG(ERROR) << "A packet with image information was not received";
        return false;
    }

    size_t ret = ZSTD_initDStream(stream_.get());
    if (ZSTD_isError(ret))
    {
        LOG(ERROR) << "ZSTD_initDStream failed:" << ZSTD_getErrorName(ret);
        return false;
    }

    if (packet.dirty_rect_size() == 0)
        return true;

    const std::string& data = packet.data();
    ZSTD_inBuffer input = { data.data(), data.size(), 0 };

    const int64_t source_width = source_frame_->size().width();
    const int64_t source_height = source_frame_->size().height();
    const int64_t target_width = target_frame->size().width();
    const int64_t target_height = target_frame->size().height();

    const int source_bytes_per_pixel = source_frame_->format().bytes_per_pixel;
    const int target_bytes_per_pixel = target_frame->format().bytes_per_pixel;
    const int source_stride = source_frame_->stride();

    for (const proto::desktop::Rect& rect : packet.dirty_rect())
    {
        const int64_t x = rect.x();
        const int64_t y = rect.y();
        const int64_t width = rect.width();
        const int64_t height = rect.height();

        // The target frame is checked too: the caller sizes it from the format, but a frame
        // smaller than the announced picture must not be written past its end.
        if (x < 0 || y < 0 || width < 1 || height < 1 ||
            x + width > source_width || y + height > source_height ||
            x + width > target_width || y + height > target_height)
        {
            LOG(ERROR) << "The rectangle is outside the screen area";
            return false;
        }

        const size_t row_size = size_t(width) * size_t(source_bytes_per_pixel);
        uint8_t* source = source_frame_->frameData() + x * source_bytes_per_pixel +
                          y * source_stride;

        for (int64_t row = 0; row < height; ++row)
        {
            ZSTD_outBuffer output = { source + row * source_stride, row_size, 0 };

            while (output.pos < output.size)
            {
                const size_t input_before = input.pos;
                const size_t output_before = output.pos;

                ret = ZSTD_decompressStream(stream_.get(), &output, &input);
                if (ZSTD_isError(ret))
                {
                    LOG(ERROR) << "ZSTD_decompressStream failed:" << ZSTD_getErrorName(ret);
                    return false;
                }

                // No progress means the data ended before all rectangles were filled.
                if (input.pos == input_before && output.pos == output_before)
                {
                    LOG(ERROR) << "Video packet data is shorter than its rectangles";
                    return false;
                }
            }
        }

        translator_->translate(
            source, source_stride,
            target_frame->frameData() + x * target_bytes_per_pixel + y * target_frame->stride(),
            target_frame->stride(), int(width), int(height));
    }

    // All rectangles are filled: what remains may only be the end of the frame. Content or
    // bytes beyond it mean the packet does not match its rectangles.
    uint8_t beyond;
    ZSTD_outBuffer output = { &beyond, sizeof(beyond), 0 };
    while (ret != 0 && output.pos == 0)
    {
        const size_t input_before = input.pos;

        ret = ZSTD_decompressStream(stream_.get(), &output, &input);
        if (ZSTD_isError(ret))
        {
            LOG(ERROR) << "ZSTD_decompressStream failed:" << ZSTD_getErrorName(ret);
            return false;
        }

        if (input.pos == input_before && output.pos == 0)
            break;
    }

    if (ret != 0 || output.pos != 0 || input.pos != input.size)
    {
        LOG(ERROR) << "Video packet data is longer than its rectangles";
        return false;
    }

    return true;
}

} // namespace base
