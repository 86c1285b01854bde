// The video codecs of the desktop stream, in one table: the mask the host announces, the names
// and per-codec settings the client's dialogs show, and the encoder and decoder of each. Host,
// client, console, benches and tests all take the codecs from here; a new codec is one row in
// video_codecs.cc (plus its proto value and its encoder and decoder classes).
// Everything here is a pure function of its arguments and may be called from any thread.

#ifndef BASE_CODEC_VIDEO_CODECS_H
#define BASE_CODEC_VIDEO_CODECS_H

#include "proto/desktop.pb.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace base {

struct PixelFormat;
class VideoDecoder;
class VideoEncoder;

struct VideoCodec
{
    proto::desktop::VideoEncoding encoding;
    // As the client's dialogs show it.
    const char* name;
    // The codec takes the client's pixel format and compression ratio (lossless codecs).
    bool has_pixel_format;
    // The codec takes the client's chroma subsampling.
    bool has_chroma;
    // Null when |config| asks for something the encoder cannot produce.
    std::unique_ptr<VideoEncoder> (*create_encoder)(const proto::desktop::Config& config);
    std::unique_ptr<VideoDecoder> (*create_decoder)(proto::desktop::VideoEncoding encoding);
};

// Every codec, in the order the dialogs offer them (most preferred first).
std::span<const VideoCodec> videoCodecs();

// The bits of every codec in videoCodecs(): what the host supports and the client can decode.
uint32_t supportedVideoEncodings();

// Null for an encoding outside the table.
const VideoCodec* findVideoCodec(proto::desktop::VideoEncoding encoding);

// The encoding's name for logs; "proto::desktop::VideoEncoding(UNKNOWN)" for a value without one.
QString videoEncodingName(proto::desktop::VideoEncoding encoding);

// The client's pixel format, or false when a value cannot describe a format the encoder can
// produce. Without a pixel format in the config the host's own (ARGB) is used.
bool pixelFormatFromConfig(const proto::desktop::Config& config, PixelFormat* format);

// The settings of |config| that shape the encoded stream (viewers of one screen with equal ones
// share it): the encoding and what its codec takes, the compression ratio within zstd's levels.
// Nullopt, after a logged error, for an unknown encoding or a pixel format that cannot be made.
std::optional<proto::desktop::Config> videoStreamConfig(const proto::desktop::Config& config);

// The encoder for |config|'s encoding and settings; null when either is unsupported.
std::unique_ptr<VideoEncoder> createVideoEncoder(const proto::desktop::Config& config);

// Null for an encoding without a decoder.
std::unique_ptr<VideoDecoder> createVideoDecoder(proto::desktop::VideoEncoding encoding);

} // namespace base

#endif // BASE_CODEC_VIDEO_CODECS_H
