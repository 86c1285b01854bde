#include "base/audio/audio_bus.h"

#include "base/logging.h"

#include <cstdlib>
#include <cstring>

namespace base {

namespace {

constexpr int kChannelAlignment = 16;

// The single-precision constant nearest 1/32767.
constexpr float kPositiveScale = 1.0f / 32767.0f;
constexpr float kNegativeScale = 1.0f / 32768.0f;

} // namespace

void ValidateConfig(int channels, int frames)
{
    CHECK_GT(frames, 0);
    CHECK_GT(channels, 0);
    CHECK_LE(channels, kMaxChannels);
}

void AudioBus::AlignedFree::operator()(float* block) const
{
    std::free(block);
}

AudioBus::AudioBus(int channels)
    : can_set_channel_data_(true)
{
    CHECK(channels > 0);
    channel_data_.resize(channels, nullptr);
}

AudioBus::AudioBus(int channels, int frames)
    : frames_(frames)
{
    ValidateConfig(channels, frames);

    // Rounding each channel up to four floats keeps every channel 16-byte aligned.
    const int aligned_frames = ((frames + 3) / 4) * 4;
    const size_t bytes = sizeof(float) * static_cast<size_t>(channels) * aligned_frames;
    data_.reset(static_cast<float*>(std::aligned_alloc(kChannelAlignment, bytes)));
    CHECK(data_);

    channel_data_.reserve(channels);
    for (int i = 0; i < channels; ++i)
        channel_data_.append(data_.get() + static_cast<size_t>(i) * aligned_frames);
}

AudioBus::~AudioBus() = default;

// static
std::unique_ptr<AudioBus> AudioBus::Create(int channels, int frames)
{
    return std::unique_ptr<AudioBus>(new AudioBus(channels, frames));
}

// static
void AudioBus::CheckOverflow(int start_frame, int frames, int total_frames)
{
    CHECK_GE(start_frame, 0);
    CHECK_GE(frames, 0);
    CHECK_GT(total_frames, 0);
    const int64_t wide_sum = static_cast<int64_t>(start_frame) + frames;
    const int sum = wide_sum > INT32_MAX ? INT32_MAX : static_cast<int>(wide_sum);
    CHECK_LE(sum, total_frames);
    CHECK_GE(sum, 0);
}

void AudioBus::SetChannelData(int channel, float* data)
{
    CHECK(can_set_channel_data_);
    CHECK(data);
    CHECK(channel >= 0);
    CHECK(static_cast<qsizetype>(channel) < channel_data_.size());
    channel_data_[channel] = data;
}

void AudioBus::set_frames(int frames)
{
    CHECK(can_set_channel_data_);
    ValidateConfig(channels(), frames);
    frames_ = frames;
}

void AudioBus::ZeroFramesPartial(int start_frame, int frames)
{
    CheckOverflow(start_frame, frames, frames_);
    if (frames <= 0)
        return;
    for (float* data : channel_data_)
        std::memset(data + start_frame, 0, sizeof(float) * static_cast<size_t>(frames));
}

void AudioBus::fromInterleaved(const int16_t* source, int frames)
{
    const int count = channels();
    for (int ch = 0; ch < count; ++ch)
    {
        float* destination = channel_data_[ch];
        for (int i = 0, offset = ch; i < frames; ++i, offset += count)
        {
            const int16_t v = source[offset];
            destination[i] = v * (v < 0 ? kNegativeScale : kPositiveScale);
        }
    }
    ZeroFramesPartial(frames, frames_ - frames);
}

void AudioBus::toInterleaved(int frames, int16_t* destination) const
{
    const int count = channels();
    for (int ch = 0; ch < count; ++ch)
    {
        const float* source = channel_data_[ch];
        for (int i = 0, offset = ch; i < frames; ++i, offset += count)
        {
            const float v = source[i];
            int16_t sample;
            if (v < 0)
                sample = v <= -1.0f ? INT16_MIN : static_cast<int16_t>(v * 32768.0f);
            else
                sample = v >= 1.0f ? INT16_MAX : static_cast<int16_t>(v * 32767.0f);
            destination[offset] = sample;
        }
    }
}

} // namespace base
