#include "base/audio/audio_capturer_win.h"

#include "base/audio/default_audio_device_change_detector.h"
#include "base/logging.h"
#include "base/sys/pulse_audio.h"

#include <algorithm>
#include <cstring>

namespace base {

namespace {

constexpr int64_t kMinCaptureIntervalMs = 30;
constexpr int64_t kHundredNsPerMs = 10000;
// The sound server mixes in 10 ms steps by default; it has no device period to ask for.
constexpr int64_t kServerPeriod = 100000;
constexpr int kBytesPerSample = 2;
constexpr int kMaxCapturedChannels = 2;

bool isSupportedRate(int rate)
{
    return rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000;
}

} // namespace

AudioCapturerWin::AudioCapturerWin(QObject* parent)
    : AudioCapturer(parent),
      capture_timer_(new QTimer(this))
{
    capture_timer_->setSingleShot(true);
    capture_timer_->setTimerType(Qt::PreciseTimer);
    // The next pass starts one interval after the end of this one.
    connect(capture_timer_, &QTimer::timeout, this, [this]() {
        doCapture();
        capture_timer_->start(static_cast<int>(capture_interval_ms_));
    });
}

AudioCapturerWin::~AudioCapturerWin()
{
    LOG(INFO) << "Dtor";
    deinitialize();
    volume_filter_.activateBy(nullptr);
}

// static
int64_t AudioCapturerWin::captureIntervalMs(int64_t device_period)
{
    const int64_t interval = ((device_period - 1) / kHundredNsPerMs) + 1;
    return std::max(interval, kMinCaptureIntervalMs);
}

bool AudioCapturerWin::start(const PacketCapturedCallback& callback)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    LOG(INFO) << "Starting audio capturer";
    callback_ = callback;

    if (!initialize())
    {
        LOG(ERROR) << "initialize failed";
        return false;
    }

    capture_timer_->start(static_cast<int>(capture_interval_ms_));
    return true;
}

bool AudioCapturerWin::initialize()
{
    LOG(INFO) << "Audio capturer initializing";
    stream_failed_ = false;

    audio_ = sys::PulseAudio::connect("Kelto audio capture");
    if (!audio_)
    {
        LOG(ERROR) << "Failed to create IMMDeviceEnumerator:" << "no sound server answers";
        return false;
    }

    endpoint_volume_stale_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stale = endpoint_volume_stale_;
    device_change_detector_ = std::make_unique<DefaultAudioDeviceChangeDetector>(
        audio_.get(), [stale]() { *stale = true; });
    if (!device_change_detector_->isRegistered())
    {
        LOG(ERROR) << "Failed to register IMMNotificationClient, we may not be able to detect the "
                      "new default audio device. Error:"
                   << audio_->lastErrorText();
    }

    std::optional<sys::AudioSinkInfo> sink = audio_->defaultSink();
    if (!sink)
    {
        LOG(ERROR) << "Failed to get IMMDevice:" << audio_->lastErrorText();
        return false;
    }

    capture_interval_ms_ = captureIntervalMs(kServerPeriod);

    if (!isSupportedRate(sink->sampling_rate))
    {
        LOG(ERROR) << "Host sampling rate is neither 44.1 kHz nor 48 kHz" << sink->sampling_rate;
        return false;
    }

    if (sink->channels < 1 || sink->channels > 8)
    {
        LOG(ERROR) << "Unsupported channels" << sink->channels;
        return false;
    }

    LOG(INFO) << "Audio device period:" << capture_interval_ms_;
    LOG(INFO) << "Audio device sample rate:" << sink->sampling_rate;
    LOG(INFO) << "Audio device channels:" << sink->channels;

    sampling_rate_ = sink->sampling_rate;
    // The host codes at most two channels; a surround device is captured as a stereo downmix
    // that the sound server mixes, so no channel of it is lost.
    channels_ = std::min(sink->channels, kMaxCapturedChannels);

    // The server hands data over once an interval's worth has been collected; it converts the
    // device's own sample format to 16-bit.
    const size_t fragment_bytes = static_cast<size_t>(sampling_rate_) * channels_ *
        kBytesPerSample * capture_interval_ms_ / 1000;
    capture_stream_ = sys::AudioCaptureStream::open(audio_.get(), sink->monitor_source_name,
                                                    sampling_rate_, channels_, fragment_bytes);
    if (!capture_stream_)
    {
        LOG(ERROR) << "Failed to initialize IAudioClient:" << audio_->lastErrorText();
        return false;
    }

    endpoint_volume_ = std::make_shared<AudioEndpointVolume>();
    endpoint_volume_->update(*sink);
    volume_filter_.activateBy(endpoint_volume_);
    volume_filter_.initialize(sampling_rate_, channels_);

    LOG(INFO) << "Audio capturer initialized";
    return true;
}

void AudioCapturerWin::deinitialize()
{
    LOG(INFO) << "Deinitialize audio capturer";
    device_change_detector_.reset();
    capture_stream_.reset();
    audio_.reset();
}

void AudioCapturerWin::doCapture()
{
    const bool device_changed =
        capture_stream_ && !stream_failed_ ? device_change_detector_->getAndReset() : true;
    if (device_changed)
    {
        deinitialize();
        if (!initialize())
        {
            LOG(ERROR) << "initialize failed";
            deinitialize();
            return;
        }
    }

    if (endpoint_volume_stale_ && endpoint_volume_stale_->exchange(false))
    {
        if (std::optional<sys::AudioSinkInfo> sink = audio_->defaultSink())
            endpoint_volume_->update(*sink);
    }

    const size_t frame_bytes = static_cast<size_t>(channels_) * kBytesPerSample;

    const bool ok = capture_stream_->read([&](const void* data, size_t bytes) {
        // A gap in the recording carries nothing to send.
        if (!data)
            return;

        const size_t frames = bytes / frame_bytes;
        capture_buffer_.assign(static_cast<const char*>(data), frames * frame_bytes);
        if (!volume_filter_.apply(reinterpret_cast<int16_t*>(capture_buffer_.data()), frames))
            return;

        std::unique_ptr<proto::desktop::AudioPacket> packet =
            std::make_unique<proto::desktop::AudioPacket>();
        packet->add_data(capture_buffer_);
        packet->set_encoding(proto::desktop::AUDIO_ENCODING_RAW);
        packet->set_sampling_rate(
            static_cast<proto::desktop::AudioPacket::SamplingRate>(sampling_rate_));
        packet->set_bytes_per_sample(proto::desktop::AudioPacket::BYTES_PER_SAMPLE_2);
        packet->set_channels(static_cast<proto::desktop::AudioPacket::Channels>(channels_));

        if (callback_)
            callback_(std::move(packet));
    });

    if (!ok)
    {
        // A stream that failed (the device went away or the server restarted) is replaced at
        // the next pass.
        stream_failed_ = true;

        // A device that went away while the server stays reachable is an expected event, not
        // an error.
        if (audio_->isConnected())
            return;

        const std::string error = audio_->lastErrorText();
        if (error != last_capture_error_)
        {
            last_capture_error_ = error;
            LOG(ERROR) << "Failed to capture an audio packet:" << error;
        }
    }
}

} // namespace base
