// Interface of the client's video decoders: each received VideoPacket is written into a
// target frame that the caller owns (ARGB, at least as large as the last announced picture
// size). Packets come from the peer and are untrusted: every decoder checks what it indexes
// with. A decoder is used by the client's session thread only.

#ifndef BASE_CODEC_VIDEO_DECODER_H
#define BASE_CODEC_VIDEO_DECODER_H

#include "base/sequence_checker.h"
#include "proto/desktop.pb.h"

#include <memory>

namespace base {

class Frame;

class VideoDecoder
{
public:
    virtual ~VideoDecoder() = default;

    // True when |frame| now holds the packet's picture or there was nothing to do; false after
    // a logged error (the caller skips painting the packet).
    virtual bool decode(const proto::desktop::VideoPacket& packet, Frame* frame) = 0;

    // Null for an encoding without a decoder (createVideoDecoder() of video_codecs.h).
    static std::unique_ptr<VideoDecoder> create(proto::desktop::VideoEncoding encoding);

protected:
    VideoDecoder() = default;

    // The thread of the client's session: every decoder checks it at its entry point.
    SequenceChecker sequence_checker_;

private:
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;
};

} // namespace base

#endif // BASE_CODEC_VIDEO_DECODER_H
