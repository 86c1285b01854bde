// Client side of the cursor-shape stream: decodes full shapes and cache references into
// cursors and mirrors the host's cache (capacity set by the host's reset command, oldest
// first). Shapes come from the peer: sizes are checked before anything is allocated (each
// image is at most 4 MiB, so the cache holds at most its capacity times that), and the
// compressed content must be exactly width × height × 4 bytes. Used by the client's session
// thread only.

#ifndef BASE_CODEC_CURSOR_DECODER_H
#define BASE_CODEC_CURSOR_DECODER_H

#include "base/codec/zstd_stream.h"
#include "base/sequence_checker.h"
#include "proto/desktop.pb.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>

namespace base {

class MouseCursor;

class CursorDecoder
{
public:
    CursorDecoder();
    ~CursorDecoder();

    // Empty on any failure; the cache is then unchanged.
    std::shared_ptr<MouseCursor> decode(const proto::desktop::CursorShape& shape);

    int cachedCursors() const { return int(cache_.size()); }
    int takenCursorsFromCache() const { return taken_from_cache_; }

private:
    QByteArray decompressCursor(const proto::desktop::CursorShape& shape);

    QList<std::shared_ptr<MouseCursor>> cache_;
    std::optional<int> cache_size_;
    ScopedZstdDStream stream_;
    int taken_from_cache_ = 0;

    CursorDecoder(const CursorDecoder&) = delete;
    CursorDecoder& operator=(const CursorDecoder&) = delete;
    SequenceChecker sequence_checker_;
};

} // namespace base

#endif // BASE_CODEC_CURSOR_DECODER_H
