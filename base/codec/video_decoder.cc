#include "base/codec/video_decoder.h"

#include "base/codec/video_codecs.h"

namespace base {

// static
std::unique_ptr<VideoDecoder> VideoDecoder::create(proto::desktop::VideoEncoding encoding)
{
    return createVideoDecoder(encoding);
}

} // namespace base
