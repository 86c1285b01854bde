#include "base/codec/video_encoder_zstd.h"

#include "base/codec/pixel_translator.h"
#include "base/codec/video_format_check.h"
#include "base/desktop/aligned_memory.h"
#include "base/desktop/frame.h"
#include "base/logging.h"

#include <algorithm>
#include <cstdlib>

namespace base {

namespace {

int limitCompressionLevel(int level)
{
    return std::clamp(level, 1, ZSTD_maxCLevel());
}

} // namespace

void VideoEncoderZstd::AlignedDeleter::operator()(uint8_t* data) const
{
    alignedFree(data);
}

void VideoEncoderZstd::FreeDeleter::operator()(uint8_t* data) const
{
    std::free(data);
}

VideoEncoderZstd::VideoEncoderZstd(const PixelFormat& target_format, int compression_level)
    : VideoEncoder(proto::desktop::VIDEO_ENCODING_ZSTD),
      target_format_(target_format),
      compression_level_(limitCompressionLevel(compression_level)),
      stream_(ZSTD_createCStream())
{
    CHECK(stream_);
}

VideoEncoderZstd::~VideoEncoderZstd() = default;

bool VideoEncoderZstd::encode(const Frame* frame, proto::desktop::VideoPacket* packet)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    fillPacketInfo(frame, packet);

    const QRect frame_rect(QPoint(0, 0), frame->size());

    if (packet->has_format())
    {
        LOG(INFO) << "Has packet format";

        pixelFormatToProto(target_format_, packet->mutable_format()->mutable_pixel_format());

        region_ = frame_rect;
    }
    else if (key_frame_required_)
    {
        region_ = frame_rect;
    }
    else
    {
        // A region reaching past the picture would make us read outside the frame.
        region_ = frame->constUpdatedRegion().intersected(frame_rect);
    }

    if (!translator_)
    {
        LOG(INFO) << "Pixel translator not created yet";

        translator_ = PixelTranslator::create(PixelFormat::ARGB(), target_format_);
        if (!translator_)
        {
            LOG(ERROR) << "Unsupported pixel format";
            return false;
        }
    }

    const size_t target_bytes_per_pixel = target_format_.bytes_per_pixel;
    size_t total = 0;

    for (const QRect& rect : region_)
    {
        total += size_t(rect.width()) * size_t(rect.height()) * target_bytes_per_pixel;

        proto::desktop::Rect* dirty_rect = packet->add_dirty_rect();
        dirty_rect->set_x(rect.x());
        dirty_rect->set_y(rect.y());
        dirty_rect->set_width(rect.width());
        dirty_rect->set_height(rect.height());
    }

    if (translate_buffer_size_ < total)
    {
        LOG(INFO) << "Translate buffer too small. Resize from" << translate_buffer_size_
                  << "to" << total;

        translate_buffer_.reset(static_cast<uint8_t*>(alignedAlloc(total, 32)));
        translate_buffer_size_ = total;
    }

    uint8_t* write_position = translate_buffer_.get();
    const int source_bytes_per_pixel = frame->format().bytes_per_pixel;

    for (const QRect& rect : region_)
    {
        const int dst_stride = rect.width() * int(target_bytes_per_pixel);

        translator_->translate(
            frame->frameData() + rect.x() * source_bytes_per_pixel + rect.y() * frame->stride(),
            frame->stride(), write_position, dst_stride, rect.width(), rect.height());

        write_position += size_t(dst_stride) * size_t(rect.height());
    }

    const size_t compressed = compressPacket(translate_buffer_.get(), total);
    if (!compressed)
    {
        LOG(ERROR) << "compressPacket failed";
        return false;
    }

    packet->set_data(output_buffer_.get(), compressed);
    key_frame_required_ = false;
    return true;
}

size_t VideoEncoderZstd::compressPacket(const uint8_t* data, size_t size)
{
    ZSTD_CCtx* context = stream_.get();
    ZSTD_CCtx_reset(context, ZSTD_reset_session_only);
    const int level = size >= kLargePacketMinBytes
                          ? std::min(compression_level_, kLargePacketMaxLevel)
                          : compression_level_;
    size_t ret = ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    if (!ZSTD_isError(ret))
    {
        ret = ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching,
                                     size >= kLargePacketMinBytes ? 1 : 0);
    }
    if (ZSTD_isError(ret))
    {
        LOG(ERROR) << "ZSTD_CCtx_setParameter failed:" << ZSTD_getErrorName(ret);
        return 0;
    }

    const size_t bound = ZSTD_compressBound(size);
    if (output_buffer_size_ < bound)
    {
        output_buffer_.reset(static_cast<uint8_t*>(std::malloc(bound)));
        output_buffer_size_ = output_buffer_ ? bound : 0;
        if (!output_buffer_)
        {
            LOG(ERROR) << "No memory for" << bound << "bytes";
            return 0;
        }
    }

    // One call, straight from the picture: zstd fits its tables to the size it is given and
    // keeps no buffers of its own. Fed as a stream, it would first copy the picture into a
    // window buffer as large (8 MB at 1920 x 1080) and keep that buffer between packets.
    const size_t written =
        ZSTD_compress2(context, output_buffer_.get(), output_buffer_size_, data, size);
    if (ZSTD_isError(written))
    {
        LOG(ERROR) << "ZSTD_compress2 failed:" << ZSTD_getErrorName(written);
        return 0;
    }
    return written;
}

} // namespace base
