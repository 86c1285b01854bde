// Encodes the frame the client currently shows as VP8 for a session recording: the whole frame
// every time, constant bit rate, one compressed frame per call. A size change rebuilds the
// image and the codec and puts the new size into the packet's format, which makes the writer
// start a new file. Used by the client's desktop session on its own thread only.

#ifndef BASE_RECORDING_WEBM_VIDEO_ENCODER_H
#define BASE_RECORDING_WEBM_VIDEO_ENCODER_H

#include "base/sequence_checker.h"
#include "proto/desktop.pb.h"

#include <QSize>

#include <cstdint>
#include <memory>

#include <vpx/vpx_encoder.h>
#include <vpx/vpx_image.h>

namespace base {

class Frame;

class WebmVideoEncoder
{
public:
    WebmVideoEncoder();
    ~WebmVideoEncoder();

    // |frame| holds 32-bit ARGB pixels.
    bool encode(const Frame& frame, proto::desktop::VideoPacket* packet);

private:
    bool createCodec();
    void destroyCodec();

    QSize last_size_ { -1, -1 };
    vpx_image_t image_ {};
    std::unique_ptr<uint8_t[]> image_buffer_;
    vpx_codec_enc_cfg_t config_ {};
    std::unique_ptr<vpx_codec_ctx_t> codec_;

    SequenceChecker sequence_checker_;

    Q_DISABLE_COPY_MOVE(WebmVideoEncoder)
};

} // namespace base

#endif // BASE_RECORDING_WEBM_VIDEO_ENCODER_H
