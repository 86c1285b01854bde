// Host side of the cursor-shape stream. Sends a shape that the client already holds as a
// one-byte cache reference and any other shape as zstd-compressed pixels. Mirrors the client's
// cache of the last kCacheSize shapes (oldest first); a shape that fails to encode is not
// cached, so both sides stay aligned. Used by the host's desktop session thread only.

#ifndef BASE_CODEC_CURSOR_ENCODER_H
#define BASE_CODEC_CURSOR_ENCODER_H

#include "base/codec/zstd_stream.h"
#include "base/sequence_checker.h"
#include "proto/desktop.pb.h"

#include <QList>

#include <cstdint>

namespace base {

class MouseCursor;

class CursorEncoder
{
public:
    static constexpr int kCacheSize = 30;

    CursorEncoder();
    ~CursorEncoder();

    // Fills |shape| (a fresh message). On false the caller removes the shape from its message.
    bool encode(const MouseCursor& cursor, proto::desktop::CursorShape* shape);

private:
    bool compressCursor(const MouseCursor& cursor, proto::desktop::CursorShape* shape);

    ScopedZstdCStream stream_;
    // DJB2 hashes of the cached images, oldest first.
    QList<uint32_t> cache_;

    CursorEncoder(const CursorEncoder&) = delete;
    CursorEncoder& operator=(const CursorEncoder&) = delete;
    SequenceChecker sequence_checker_;
};

} // namespace base

#endif // BASE_CODEC_CURSOR_ENCODER_H
