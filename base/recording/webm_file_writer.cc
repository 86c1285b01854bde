#include "base/recording/webm_file_writer.h"

#include "base/recording/webm_file_muxer.h"
#include "base/logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace base {

namespace {

// Every opus frame the host sends holds 20 ms of sound.
constexpr uint64_t kOpusFrameDurationNs = 20000000;

} // namespace

WebmFileWriter::WebmFileWriter(const QString& path, const QString& name)
    : path_(path),
      name_(name)
{
    LOG(INFO) << "Ctor (path=" << path_ << "name=" << name_ << ")";
}

WebmFileWriter::~WebmFileWriter()
{
    LOG(INFO) << "Dtor";
    close();
}

bool WebmFileWriter::init()
{
    QDir dir(path_);
    if (dir.exists())
    {
        LOG(INFO) << "Path" << path_ << "already exists";
    }
    else
    {
        LOG(INFO) << "Path" << path_ << "not exists yet";
        if (!dir.mkpath(QStringLiteral(".")))
        {
            LOG(ERROR) << "Unable to create path";
            return false;
        }
        LOG(INFO) << "Path created successfully";
    }

    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss.zzz"));
    const QString file_path =
        path_ + QStringLiteral("/%1-%2.%3.webm").arg(name_, time).arg(file_counter_);
    LOG(INFO) << "New video file:" << file_path;

    file_ = std::fopen(QFile::encodeName(file_path).constData(), "wb");
    if (!file_)
    {
        LOG(ERROR) << "Could not open file for writing";
        return false;
    }

    muxer_ = std::make_unique<WebmFileMuxer>();
    if (!muxer_->init(file_))
    {
        LOG(ERROR) << "WebmFileMuxer::init failed";
        close();
        return false;
    }

    ++file_counter_;
    return true;
}

uint64_t WebmFileWriter::timestamp()
{
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (!start_time_)
    {
        start_time_ = now;
        return 0;
    }
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - *start_time_).count());
}

void WebmFileWriter::addVideoPacket(const proto::desktop::VideoPacket& packet)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (packet.encoding() != last_video_encoding_ || packet.has_format())
    {
        close();

        if (packet.encoding() != proto::desktop::VIDEO_ENCODING_VP8 &&
            packet.encoding() != proto::desktop::VIDEO_ENCODING_VP9)
        {
            LOG(ERROR) << "Not supported video encoding";
            return;
        }

        last_video_encoding_ = packet.encoding();

        if (!packet.has_format())
            return;
    }

    bool is_key_frame = false;

    if (packet.has_format())
    {
        if (!init())
        {
            LOG(ERROR) << "init failed";
            return;
        }

        const proto::desktop::Rect& rect = packet.format().video_rect();
        const std::string codec_id =
            packet.encoding() == proto::desktop::VIDEO_ENCODING_VP9 ? "V_VP9" : "V_VP8";

        if (!muxer_->addVideoTrack(rect.width(), rect.height(), codec_id))
        {
            LOG(ERROR) << "WebmFileMuxer::addVideoTrack failed";
            return;
        }

        if (!muxer_->addAudioTrack("A_OPUS"))
        {
            LOG(ERROR) << "WebmFileMuxer::addAudioTrack failed";
            return;
        }

        is_key_frame = true;
    }

    if (!muxer_)
        return;

    const uint64_t time = timestamp();

    if (!muxer_->videoTrackNumber())
    {
        LOG(ERROR) << "Cannot WriteVideoFrame without a video track";
        return;
    }

    muxer_->writeFrame(packet.data(), muxer_->videoTrackNumber(), time, is_key_frame);
}

void WebmFileWriter::addAudioPacket(const proto::desktop::AudioPacket& packet)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (packet.encoding() != proto::desktop::AUDIO_ENCODING_OPUS ||
        packet.channels() != proto::desktop::AudioPacket::CHANNELS_STEREO ||
        packet.sampling_rate() != proto::desktop::AudioPacket::SAMPLING_RATE_48000)
    {
        return;
    }

    if (!muxer_ || !muxer_->audioTrackNumber())
        return;

    uint64_t time = std::max(timestamp(), next_audio_timestamp_);
    for (const std::string& frame : packet.data())
    {
        muxer_->writeFrame(frame, muxer_->audioTrackNumber(), time, false);
        time += kOpusFrameDurationNs;
    }
    next_audio_timestamp_ = time;
}

void WebmFileWriter::close()
{
    last_video_encoding_ = 0;
    start_time_.reset();
    next_audio_timestamp_ = 0;

    if (muxer_)
    {
        if (muxer_->isInitialized() && !muxer_->finalize())
        {
            LOG(ERROR) << "libwebm mkvmuxer Finalize failed";
            LOG(ERROR) << "WebmFileMuxer::finalize failed";
        }
        LOG(INFO) << "Muxer destroyed";
        muxer_.reset();
    }

    if (file_)
    {
        LOG(INFO) << "File closed";
        std::fclose(file_);
        file_ = nullptr;
    }
}

} // namespace base
