#include "base/recording/webm_file_muxer.h"

#include "base/logging.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <sys/types.h>

namespace base {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr int kAudioSamplingRate = 48000;
constexpr int kAudioChannels = 2;
constexpr AVRational kNanoseconds = {1, 1000000000};

// The opus identification header that players expect as the track's codec private data:
// version 1, stereo, no pre-skip, 48000 Hz, no gain, channel mapping family 0.
constexpr uint8_t kOpusHead[] = {
    'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, kAudioChannels, 0, 0,
    0x80, 0xBB, 0x00, 0x00, 0, 0, 0,
};

} // namespace

WebmFileMuxer::WebmFileMuxer() = default;

WebmFileMuxer::~WebmFileMuxer()
{
    release();
}

void WebmFileMuxer::release()
{
    if (segment_)
    {
        avformat_free_context(segment_);
        segment_ = nullptr;
    }
    if (io_)
    {
        avio_flush(io_);
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    initialized_ = false;
    header_written_ = false;
    audio_track_num_ = 0;
    video_track_num_ = 0;
}

// static
int WebmFileMuxer::writePacket(void* opaque, uint8_t* buffer, int size)
{
    FILE* file = static_cast<FILE*>(opaque);
    if (std::fwrite(buffer, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size))
        return AVERROR(EIO);
    return size;
}

// static
int64_t WebmFileMuxer::seek(void* opaque, int64_t offset, int whence)
{
    FILE* file = static_cast<FILE*>(opaque);
    if (whence & AVSEEK_SIZE)
    {
        const off_t current = ftello(file);
        if (fseeko(file, 0, SEEK_END) != 0)
            return -1;
        const off_t size = ftello(file);
        fseeko(file, current, SEEK_SET);
        return size;
    }
    if (fseeko(file, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0)
        return -1;
    return ftello(file);
}

bool WebmFileMuxer::init(FILE* file)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    release();
    file_ = file;

    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer)
    {
        io_ = avio_alloc_context(buffer, kIoBufferSize, 1, file_, nullptr,
                                 &WebmFileMuxer::writePacket, &WebmFileMuxer::seek);
        if (!io_)
            av_free(buffer);
    }

    if (!io_ || avformat_alloc_output_context2(&segment_, nullptr, "webm", nullptr) < 0 || !segment_)
    {
        LOG(ERROR) << "Cannot Init Segment";
        return false;
    }
    segment_->pb = io_;
    segment_->flags |= AVFMT_FLAG_CUSTOM_IO;

    if (av_dict_set(&segment_->metadata, "encoding_tool", "WebmFileMuxer", 0) < 0)
    {
        LOG(ERROR) << "Segment has no SegmentInfo";
        return false;
    }

    initialized_ = true;
    return true;
}

bool WebmFileMuxer::addVideoTrack(int width, int height, const std::string& codec_id)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (video_track_num_ != 0)
    {
        LOG(ERROR) << "Cannot add video track: it already exists";
        return false;
    }
    if (codec_id.empty())
    {
        LOG(ERROR) << "Cannot AddVideoTrack with empty codec_id";
        return false;
    }

    AVCodecID id = AV_CODEC_ID_NONE;
    if (codec_id == "V_VP8")
        id = AV_CODEC_ID_VP8;
    else if (codec_id == "V_VP9")
        id = AV_CODEC_ID_VP9;

    AVStream* stream = (segment_ && !header_written_ && id != AV_CODEC_ID_NONE && width > 0 && height > 0)
        ? avformat_new_stream(segment_, nullptr) : nullptr;
    if (!stream)
    {
        LOG(ERROR) << "Cannot AddVideoTrack on segment";
        return false;
    }

    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = id;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    stream->time_base = {1, 1000};
    video_track_num_ = static_cast<uint64_t>(stream->index) + 1;
    return true;
}

bool WebmFileMuxer::addAudioTrack(const std::string& codec_id)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (audio_track_num_ != 0)
    {
        LOG(ERROR) << "Cannot add audio track: it already exists";
        return false;
    }
    if (codec_id.empty())
    {
        LOG(ERROR) << "Cannot AddAudioTrack with empty codec_id";
        return false;
    }

    AVStream* stream = (segment_ && !header_written_ && codec_id == "A_OPUS")
        ? avformat_new_stream(segment_, nullptr) : nullptr;
    if (!stream)
    {
        LOG(ERROR) << "Cannot AddAudioTrack on segment";
        return false;
    }

    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_OPUS;
    stream->codecpar->sample_rate = kAudioSamplingRate;
    av_channel_layout_default(&stream->codecpar->ch_layout, kAudioChannels);
    stream->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(sizeof(kOpusHead) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (stream->codecpar->extradata)
    {
        memcpy(stream->codecpar->extradata, kOpusHead, sizeof(kOpusHead));
        stream->codecpar->extradata_size = sizeof(kOpusHead);
    }
    stream->time_base = {1, 1000};
    audio_track_num_ = static_cast<uint64_t>(stream->index) + 1;
    return true;
}

bool WebmFileMuxer::writeHeader()
{
    if (header_written_)
        return true;
    const int result = avformat_write_header(segment_, nullptr);
    if (result < 0)
    {
        LOG(ERROR) << "avformat_write_header failed:" << result;
        return false;
    }
    header_written_ = true;
    return true;
}

bool WebmFileMuxer::writeFrame(const std::string& frame, uint64_t track_num, uint64_t timestamp_ns,
                               bool is_key)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (frame.empty() || !segment_ || track_num == 0 || track_num > segment_->nb_streams ||
        !writeHeader())
    {
        LOG(ERROR) << "AddFrame failed";
        return false;
    }

    AVStream* stream = segment_->streams[track_num - 1];

    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(frame.size())) < 0)
    {
        av_packet_free(&packet);
        LOG(ERROR) << "AddFrame failed";
        return false;
    }
    memcpy(packet->data, frame.data(), frame.size());
    packet->stream_index = stream->index;
    packet->pts = av_rescale_q(static_cast<int64_t>(timestamp_ns), kNanoseconds, stream->time_base);
    packet->dts = packet->pts;
    if (is_key)
        packet->flags |= AV_PKT_FLAG_KEY;

    const int result = av_write_frame(segment_, packet);
    av_packet_free(&packet);
    if (result < 0)
    {
        LOG(ERROR) << "AddFrame failed";
        return false;
    }
    return true;
}

bool WebmFileMuxer::finalize()
{
    if (!segment_ || !writeHeader())
        return false;
    if (av_write_trailer(segment_) < 0)
        return false;
    avio_flush(io_);
    return std::fflush(file_) == 0;
}

} // namespace base
