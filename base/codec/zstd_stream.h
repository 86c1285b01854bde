// Owning pointers for zstd streams, shared by the zstd video codec and the cursor codec.

#ifndef BASE_CODEC_ZSTD_STREAM_H
#define BASE_CODEC_ZSTD_STREAM_H

#include <zstd.h>

#include <memory>

namespace base {

struct ZstdCStreamDeleter
{
    void operator()(ZSTD_CStream* stream) const { ZSTD_freeCStream(stream); }
};

struct ZstdDStreamDeleter
{
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

using ScopedZstdCStream = std::unique_ptr<ZSTD_CStream, ZstdCStreamDeleter>;
using ScopedZstdDStream = std::unique_ptr<ZSTD_DStream, ZstdDStreamDeleter>;

} // namespace base

#endif // BASE_CODEC_ZSTD_STREAM_H
