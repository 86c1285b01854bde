// Writes one WebM file: a segment with one video track (VP8 or VP9) and one opus audio track
// (48000 Hz stereo), and frames stamped in nanoseconds since the file's first frame. Used by
// WebmFileWriter, which owns the file handle and keeps it open longer than the muxer. The
// header goes out with the first frame, when both tracks are known; finalize() writes the
// index and the duration and leaves the file complete. One thread only.

#ifndef BASE_RECORDING_WEBM_FILE_MUXER_H
#define BASE_RECORDING_WEBM_FILE_MUXER_H

#include "base/sequence_checker.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace base {

class WebmFileMuxer
{
public:
    WebmFileMuxer();
    ~WebmFileMuxer();

    // Starts a segment on |file|, which must stay open until this muxer is destroyed.
    bool init(FILE* file);

    // |codec_id| is "V_VP8" or "V_VP9".
    bool addVideoTrack(int width, int height, const std::string& codec_id);
    // |codec_id| is "A_OPUS"; the track is 48000 Hz stereo whatever the caller sends.
    bool addAudioTrack(const std::string& codec_id);

    bool writeFrame(const std::string& frame, uint64_t track_num, uint64_t timestamp_ns,
                    bool is_key);

    bool finalize();

    bool isInitialized() const { return initialized_; }
    uint64_t videoTrackNumber() const { return video_track_num_; }
    uint64_t audioTrackNumber() const { return audio_track_num_; }

private:
    bool writeHeader();
    void release();

    // FFmpeg 5 declares the buffer non-const.
    static int writePacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    FILE* file_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVFormatContext* segment_ = nullptr;
    uint64_t audio_track_num_ = 0;
    uint64_t video_track_num_ = 0;
    bool initialized_ = false;
    bool header_written_ = false;

    SequenceChecker sequence_checker_;

    Q_DISABLE_COPY_MOVE(WebmFileMuxer)
};

} // namespace base

#endif // BASE_RECORDING_WEBM_FILE_MUXER_H
