// Interface of the host's video encoders: each captured frame becomes one VideoPacket.
// The host's desktop session owns one encoder per client configuration and calls it from its
// own thread only. Every encoder writes the common header through fillPacketInfo(): a format
// (picture size) is present exactly when the size differs from the last encoded frame.

#ifndef BASE_CODEC_VIDEO_ENCODER_H
#define BASE_CODEC_VIDEO_ENCODER_H

#include "base/sequence_checker.h"
#include "proto/desktop.pb.h"

#include <QSize>

#include <cstdint>
#include <string>

namespace base {

class Frame;

class VideoEncoder
{
public:
    virtual ~VideoEncoder() = default;

    // Encodes |frame| (ARGB, its updated region says what changed) into |packet|, which the
    // caller has just created empty. On false the caller drops the packet.
    virtual bool encode(const Frame* frame, proto::desktop::VideoPacket* packet) = 0;

    // The next encoded frame covers the whole picture. Cleared after a successful encode.
    void setKeyFrameRequired(bool enable) { key_frame_required_ = enable; }
    bool isKeyFrameRequired() const { return key_frame_required_; }

    proto::desktop::VideoEncoding encoding() const { return encoding_; }

    // Sharpening of a still picture. A lossy encoder leaves fast changes blurred, and once the
    // screen stands still nothing would be sent to correct them. The caller then hands the last
    // frame again, its updated region being everything changed since the picture was last
    // sharp, up to refinementPasses() times; each pass encodes it at a higher quality than the
    // stream's. False when the encoder has nothing to refine (lossless) or on failure.
    virtual bool encodeRefinement(const Frame* frame, proto::desktop::VideoPacket* packet);
    // Passes that bring a still picture to this encoder's best quality; 0 when lossless.
    virtual int refinementPasses() const { return 0; }
    // Changed pixels from which the caller sharpens a still picture; smaller changes stay as the
    // stream sent them, so an encoder codes them at the stream's quality.
    static constexpr int64_t kRefinementMinArea = 64 * 64;

protected:
    explicit VideoEncoder(proto::desktop::VideoEncoding encoding);

    void fillPacketInfo(const Frame* frame, proto::desktop::VideoPacket* packet);

    const proto::desktop::VideoEncoding encoding_;
    QSize last_size_{ -1, -1 };
    bool key_frame_required_ = false;
    // Output bytes of the concrete encoder that wants them, reused between packets.
    std::string buffer_;
    // The thread of the desktop session: every encoder checks it at its entry points.
    SequenceChecker sequence_checker_;

private:
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
};

} // namespace base

#endif // BASE_CODEC_VIDEO_ENCODER_H
