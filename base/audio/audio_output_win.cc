#include "base/audio/audio_output_win.h"

#include "base/logging.h"
#include "base/sys/pulse_audio.h"

#include <cstring>

namespace base {

namespace {

constexpr int kSamplingRate = 48000;
constexpr int kChannels = 2;
// About 40 ms of buffered audio: low latency without underruns on a loaded machine.
constexpr size_t kTargetBytes = 40 * kSamplingRate / 1000 * kChannels * 2;

} // namespace

// static
std::unique_ptr<AudioOutput> AudioOutput::create(const NeedMoreDataCB& callback)
{
    return std::make_unique<AudioOutputWin>(callback);
}

AudioOutputWin::AudioOutputWin(const NeedMoreDataCB& callback)
    : AudioOutput(callback)
{
    LOG(INFO) << "Ctor";
    std::lock_guard lock(lock_);
    initialized_ = init();
}

AudioOutputWin::~AudioOutputWin()
{
    LOG(INFO) << "Dtor";
    shutting_down_ = true;
    stop();
    {
        std::lock_guard lock(lock_);
        releaseObjects();
    }
    // The audio thread has ended with its connection, so no new restart can begin.
    std::lock_guard thread_lock(restart_thread_lock_);
    if (restart_thread_.joinable())
        restart_thread_.join();
}

bool AudioOutputWin::init()
{
    audio_ = sys::PulseAudio::connect("Kelto audio output");
    if (!audio_)
    {
        LOG(ERROR) << "createDevice failed";
        return false;
    }

    stream_ = sys::AudioRenderStream::open(
        audio_.get(), kSamplingRate, kChannels, kTargetBytes,
        [this](uint8_t* destination, size_t bytes) { onDataCallback(destination, bytes); },
        [this]() { onStreamFailed(); });
    if (!stream_)
    {
        LOG(ERROR) << "sharedModeInitialize failed";
        audio_.reset();
        return false;
    }
    return true;
}

void AudioOutputWin::releaseObjects()
{
    stream_.reset();
    audio_.reset();
}

bool AudioOutputWin::start()
{
    std::lock_guard lock(lock_);
    if (!initialized_)
        return false;

    if (!stream_->start())
    {
        LOG(ERROR) << "IAudioClient::Start failed:" << audio_->lastErrorText();
        return false;
    }

    playing_ = true;
    return true;
}

bool AudioOutputWin::stop()
{
    std::lock_guard lock(lock_);
    if (!initialized_)
        return true;

    if (!playing_)
    {
        LOG(ERROR) << "No output stream is active";
    }
    else if (!stream_->stop())
    {
        LOG(ERROR) << "IAudioClient::Stop failed:" << audio_->lastErrorText();
    }

    releaseObjects();
    playing_ = false;
    initialized_ = false;
    return true;
}

void AudioOutputWin::onDataCallback(uint8_t* destination, size_t bytes)
{
    const size_t chunks = bytes / kChunkBytes;
    size_t filled = 0;

    for (size_t i = 0; i < chunks; ++i)
    {
        uint8_t* chunk = destination + i * kChunkBytes;
        const uint64_t written = need_more_data_cb_(chunk, kChunkBytes);
        if (written == 0)
            break;

        // Audio already pulled is kept; only what the callback did not fill becomes silence.
        const size_t used = static_cast<size_t>(std::min<uint64_t>(written, kChunkBytes));
        std::memset(chunk + used, 0, kChunkBytes - used);
        filled = (i + 1) * kChunkBytes;
    }

    std::memset(destination + filled, 0, bytes - filled);
}

void AudioOutputWin::onStreamFailed()
{
    if (shutting_down_)
        return;

    if (restarting_.exchange(true))
    {
        LOG(ERROR) << "Ignoring since restart is already active";
        return;
    }

    std::lock_guard thread_lock(restart_thread_lock_);
    if (restart_thread_.joinable())
        restart_thread_.join();
    restart_thread_ = std::thread([this]() { restart(); });
}

void AudioOutputWin::restart()
{
    {
        std::lock_guard lock(lock_);
        if (initialized_ && playing_ && !shutting_down_)
        {
            releaseObjects();
            playing_ = false;
            initialized_ = init();
            if (!initialized_)
                LOG(ERROR) << "init failed";
            else if (!stream_->start())
                LOG(ERROR) << "start failed";
            else
                playing_ = true;

            if (!playing_)
                LOG(ERROR) << "WASAPI streaming failed";
        }
    }
    restarting_ = false;
}

} // namespace base
