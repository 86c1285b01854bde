// A plain libavcodec decoder picked by name (FFmpeg's own "vp8", "vp9", "h264", "hevc"), for
// tests that check our packets against a decoder other than ours.

#ifndef BASE_CODEC_FFMPEG_REFERENCE_DECODER_H
#define BASE_CODEC_FFMPEG_REFERENCE_DECODER_H

#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace base {
class Frame;
} // namespace base

namespace base::test {

class FFmpegReferenceDecoder
{
public:
    explicit FFmpegReferenceDecoder(const char* name);
    ~FFmpegReferenceDecoder();

    // Decodes one packet and converts the picture into |target| (ARGB, the picture's size).
    // False when no picture of that size came out.
    bool decode(const std::string& data, Frame* target);

    // The AVPixelFormat of the last decoded picture.
    int lastPixelFormat() const;

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;

    FFmpegReferenceDecoder(const FFmpegReferenceDecoder&) = delete;
    FFmpegReferenceDecoder& operator=(const FFmpegReferenceDecoder&) = delete;
};

} // namespace base::test

#endif // BASE_CODEC_FFMPEG_REFERENCE_DECODER_H
