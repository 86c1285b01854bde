#include "base/recording/webm_video_encoder.h"

#include "base/desktop/frame.h"
#include "base/logging.h"

#include <QThread>

#include <libyuv/convert.h>
#include <vpx/vp8cx.h>

#include <cstring>

namespace base {

namespace {

int alignUp(int value, int alignment)
{
    return ((value + alignment - 1) / alignment) * alignment;
}

} // namespace

WebmVideoEncoder::WebmVideoEncoder()
{
    LOG(INFO) << "Ctor";
}

WebmVideoEncoder::~WebmVideoEncoder()
{
    LOG(INFO) << "Dtor";
    destroyCodec();
}

void WebmVideoEncoder::destroyCodec()
{
    if (codec_)
    {
        vpx_codec_destroy(codec_.get());
        codec_.reset();
    }
}

bool WebmVideoEncoder::encode(const Frame& frame, proto::desktop::VideoPacket* packet)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    packet->set_encoding(proto::desktop::VIDEO_ENCODING_VP8);

    const QSize size = frame.size();
    if (size != last_size_)
    {
        LOG(INFO) << "Frame size changed from" << last_size_ << "to" << size;
        last_size_ = size;

        const int w = size.width();
        const int h = size.height();
        const int y_stride = alignUp(w, 16);
        const int y_rows = alignUp(h, 16);
        const int uv_stride = alignUp(y_stride / 2, 16);
        const int uv_rows = y_rows / 2;
        const size_t buffer_size = static_cast<size_t>(y_stride) * y_rows +
            2 * static_cast<size_t>(uv_rows) * uv_stride;

        image_buffer_ = std::make_unique<uint8_t[]>(buffer_size);
        std::memset(image_buffer_.get(), 128, buffer_size);

        std::memset(&image_, 0, sizeof(image_));
        image_.fmt = VPX_IMG_FMT_I420;
        image_.w = image_.d_w = static_cast<unsigned int>(w);
        image_.h = image_.d_h = static_cast<unsigned int>(h);
        image_.x_chroma_shift = 1;
        image_.y_chroma_shift = 1;
        image_.bps = 12;
        image_.planes[VPX_PLANE_Y] = image_buffer_.get();
        image_.planes[VPX_PLANE_U] = image_.planes[VPX_PLANE_Y] + static_cast<size_t>(y_stride) * y_rows;
        image_.planes[VPX_PLANE_V] = image_.planes[VPX_PLANE_U] + static_cast<size_t>(uv_stride) * uv_rows;
        image_.stride[VPX_PLANE_Y] = y_stride;
        image_.stride[VPX_PLANE_U] = uv_stride;
        image_.stride[VPX_PLANE_V] = uv_stride;

        if (!createCodec())
        {
            LOG(ERROR) << "createCodec failed";
            // The next frame tries again instead of encoding with a broken codec.
            last_size_ = QSize(-1, -1);
            destroyCodec();
            return false;
        }

        proto::desktop::Rect* rect = packet->mutable_format()->mutable_video_rect();
        rect->set_width(w);
        rect->set_height(h);
    }

    libyuv::ARGBToI420(frame.frameData(), frame.stride(),
                       image_.planes[VPX_PLANE_Y], image_.stride[VPX_PLANE_Y],
                       image_.planes[VPX_PLANE_U], image_.stride[VPX_PLANE_U],
                       image_.planes[VPX_PLANE_V], image_.stride[VPX_PLANE_V],
                       size.width(), size.height());

    // The duration is in the time base of microseconds.
    const vpx_codec_err_t result =
        vpx_codec_encode(codec_.get(), &image_, 0, 80000, 0, VPX_DL_REALTIME);
    if (result != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_encode failed:" << vpx_codec_err_to_string(result);
        return false;
    }

    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(codec_.get(), &iter))
    {
        if (pkt->kind == VPX_CODEC_CX_FRAME_PKT)
        {
            packet->set_data(pkt->data.frame.buf, pkt->data.frame.sz);
            break;
        }
    }
    return true;
}

bool WebmVideoEncoder::createCodec()
{
    destroyCodec();

    vpx_codec_enc_cfg_t config;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_enc_config_default failed";
        return false;
    }

    config.g_timebase.num = 1;
    config.g_timebase.den = 1000000;
    config.g_w = static_cast<unsigned int>(last_size_.width());
    config.g_h = static_cast<unsigned int>(last_size_.height());
    config.g_pass = VPX_RC_ONE_PASS;
    // A key frame only at the start of a file: a recording is not seeked while it is written.
    config.kf_min_dist = 10000;
    config.kf_max_dist = 10000;
    config.g_threads = static_cast<unsigned int>((QThread::idealThreadCount() + 1) / 2);
    config.rc_dropframe_thresh = 0;
    config.rc_end_usage = VPX_CBR;
    config.rc_undershoot_pct = 100;
    config.rc_overshoot_pct = 15;
    config.g_profile = 2;
    config.rc_min_quantizer = 20;
    config.rc_max_quantizer = 30;
    config.rc_target_bitrate = 1000;
    config_ = config;

    codec_ = std::make_unique<vpx_codec_ctx_t>();
    vpx_codec_err_t result = vpx_codec_enc_init(codec_.get(), vpx_codec_vp8_cx(), &config_, 0);
    if (result != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_enc_init failed:" << result;
        codec_.reset();
        return false;
    }

    result = vpx_codec_control(codec_.get(), VP8E_SET_CPUUSED, 16);
    if (result != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_control(VP8E_SET_CPUUSED) failed:" << result;
        return false;
    }

    result = vpx_codec_control(codec_.get(), VP8E_SET_SCREEN_CONTENT_MODE, 1);
    if (result != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_control(VP8E_SET_SCREEN_CONTENT_MODE) failed:" << result;
        return false;
    }

    if (vpx_codec_control(codec_.get(), VP8E_SET_NOISE_SENSITIVITY, 0) != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_control(VP8E_SET_NOISE_SENSITIVITY) failed";
        return false;
    }

    return true;
}

} // namespace base
