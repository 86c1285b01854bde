#include "base/codec/video_decoder_vpx.h"

#include "base/codec/codec_threads.h"
#include "base/codec/video_format_check.h"

#include "base/desktop/frame.h"
#include "base/logging.h"

#include <QThread>

#include <libyuv/convert_argb.h>
#include <vpx/vp8dx.h>

#include <cstring>

namespace base {

VideoDecoderVPX::VideoDecoderVPX(proto::desktop::VideoEncoding encoding)
{
    int threads = threadCount(QThread::idealThreadCount());
    // VP8's threads spin while they wait for each other: more of them than processors free to
    // run them makes decoding many times slower.
    if (encoding == proto::desktop::VIDEO_ENCODING_VP8)
        threads = boundedThreadCount(threads, idleProcessorCount());

    LOG(INFO) << "VPX(" << encoding << ") Ctor (thread_count=" << threads << ")";

    std::memset(&codec_, 0, sizeof(codec_));

    vpx_codec_iface_t* algo;
    switch (encoding)
    {
        case proto::desktop::VIDEO_ENCODING_VP8:
            algo = vpx_codec_vp8_dx();
            break;

        case proto::desktop::VIDEO_ENCODING_VP9:
            algo = vpx_codec_vp9_dx();
            break;

        default:
            LOG(ERROR) << "Unsupported video encoding:" << encoding;
            return;
    }

    vpx_codec_dec_cfg_t config;
    config.threads = unsigned(threads);
    config.w = 0;
    config.h = 0;

    const vpx_codec_err_t ret = vpx_codec_dec_init(&codec_, algo, &config, 0);
    CHECK_EQ(ret, VPX_CODEC_OK);
    initialized_ = true;
}

VideoDecoderVPX::~VideoDecoderVPX()
{
    LOG(INFO) << "Dtor";
    if (initialized_)
        vpx_codec_destroy(&codec_);
}

// static
int VideoDecoderVPX::threadCount(int ideal_thread_count)
{
    if (ideal_thread_count >= 8)
        return 4;
    if (ideal_thread_count < 4)
        return 1;
    return 2;
}

bool VideoDecoderVPX::decode(const proto::desktop::VideoPacket& packet, Frame* frame)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    // Never hand an uninitialised context to libvpx.
    if (!initialized_)
    {
        LOG(ERROR) << "Decoding failed: decoder is not initialized";
        return false;
    }

    const std::string& data = packet.data();

    vpx_codec_err_t ret = vpx_codec_decode(
        &codec_, reinterpret_cast<const uint8_t*>(data.data()), unsigned(data.size()),
        nullptr, 0);
    if (ret != VPX_CODEC_OK)
    {
        const char* error = vpx_codec_error(&codec_);
        const char* error_detail = vpx_codec_error_detail(&codec_);

        LOG(ERROR) << "Decoding failed:" << (error ? error : "(NULL)") << "\n"
                   << "Details:" << (error_detail ? error_detail : "(NULL)");
        return false;
    }

    vpx_codec_iter_t iter = nullptr;
    vpx_image_t* image = vpx_codec_get_frame(&codec_, &iter);
    if (!image)
    {
        LOG(ERROR) << "No video frame decoded";
        return false;
    }

    if (QSize(int(image->d_w), int(image->d_h)) != frame->size() ||
        !isValidVideoFrameSize(frame->size().width(), frame->size().height()))
    {
        LOG(ERROR) << "Size of the encoded frame doesn't match size in the header";
        return false;
    }

    return convertImage(packet, image, frame);
}

// static
bool VideoDecoderVPX::convertImage(const proto::desktop::VideoPacket& packet,
                                   const vpx_image_t* image, Frame* frame)
{
    if (image->fmt != VPX_IMG_FMT_I420)
        return false;

    const int64_t frame_width = frame->size().width();
    const int64_t frame_height = frame->size().height();

    const int y_stride = image->stride[VPX_PLANE_Y];
    const int uv_stride = image->stride[VPX_PLANE_U];
    const int bytes_per_pixel = frame->format().bytes_per_pixel;

    for (const proto::desktop::Rect& rect : packet.dirty_rect())
    {
        const int64_t x = rect.x();
        const int64_t y = rect.y();
        const int64_t width = rect.width();
        const int64_t height = rect.height();

        if (x < 0 || y < 0 || width < 1 || height < 1 ||
            x + width > frame_width || y + height > frame_height)
        {
            LOG(ERROR) << "The rectangle is outside the screen area";
            return false;
        }

        const int64_t y_offset = y * y_stride + x;
        // Chroma rows are half as many; (y / 2) keeps odd rows from a peer on a row start.
        const int64_t uv_offset = (y / 2) * uv_stride + x / 2;

        libyuv::I420ToARGB(image->planes[VPX_PLANE_Y] + y_offset, y_stride,
                           image->planes[VPX_PLANE_U] + uv_offset, uv_stride,
                           image->planes[VPX_PLANE_V] + uv_offset, uv_stride,
                           frame->frameData() + x * bytes_per_pixel + y * frame->stride(),
                           frame->stride(),
                           int(width), int(height));
    }

    return true;
}

} // namespace base
