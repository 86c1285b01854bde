// H.264 and H.265 decoder over libavcodec (single-threaded); scales the whole decoded picture
// into the target frame with libswscale, stretching it when the sizes differ. Used by the
// client's session thread. A decoder whose construction failed fails every packet.

#ifndef BASE_CODEC_VIDEO_DECODER_FFMPEG_H
#define BASE_CODEC_VIDEO_DECODER_FFMPEG_H

#include "base/codec/video_decoder.h"

#include <QSize>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace base {

class VideoDecoderFFmpeg final : public VideoDecoder
{
public:
    // |encoding| is VIDEO_ENCODING_H264 or VIDEO_ENCODING_H265.
    explicit VideoDecoderFFmpeg(proto::desktop::VideoEncoding encoding);
    ~VideoDecoderFFmpeg() final;

    bool decode(const proto::desktop::VideoPacket& packet, Frame* frame) final;

private:
    AVCodecContext* codec_context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* av_packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    QSize scaler_source_size_{ -1, -1 };
    QSize scaler_target_size_{ -1, -1 };
    int scaler_source_format_ = -1;
};

} // namespace base

#endif // BASE_CODEC_VIDEO_DECODER_FFMPEG_H
