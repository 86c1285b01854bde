// Records a desktop session into WebM files in one folder: "<name>-<yyyyMMdd-hhmmss.zzz>.<n>.webm",
// where n counts the files of this writer from 0. A video packet that carries a format (the
// recording encoder emits one on every size change) or a change of encoding closes the current
// file and starts the next. Opus 48000 Hz stereo audio is written unchanged into the open file.
// Used by the client's desktop session on its own thread only.

#ifndef BASE_RECORDING_WEBM_FILE_WRITER_H
#define BASE_RECORDING_WEBM_FILE_WRITER_H

#include "base/sequence_checker.h"
#include "proto/desktop.pb.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

namespace base {

class WebmFileMuxer;

class WebmFileWriter
{
public:
    WebmFileWriter(const QString& path, const QString& name);
    ~WebmFileWriter();

    void addVideoPacket(const proto::desktop::VideoPacket& packet);
    void addAudioPacket(const proto::desktop::AudioPacket& packet);

    // Finalises and closes the current file, if any.
    void close();

private:
    bool init();
    uint64_t timestamp();

    const QString path_;
    const QString name_;
    int file_counter_ = 0;
    FILE* file_ = nullptr;
    std::unique_ptr<WebmFileMuxer> muxer_;
    std::optional<std::chrono::steady_clock::time_point> start_time_;
    int last_video_encoding_ = 0;
    // Where the next opus frame may start: each frame lasts 20 ms, so the frames of one packet
    // follow each other and a later packet never starts before the end of an earlier one.
    uint64_t next_audio_timestamp_ = 0;

    SequenceChecker sequence_checker_;

    Q_DISABLE_COPY_MOVE(WebmFileWriter)
};

} // namespace base

#endif // BASE_RECORDING_WEBM_FILE_WRITER_H
