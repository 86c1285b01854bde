#include "base/audio/audio_volume_filter.h"

#include <cstdlib>

namespace base {

void AudioVolumeFilter::initialize(int sampling_rate, int channels)
{
    silence_length_max_ = sampling_rate * channels;
    silence_length_ = 0;
    channels_ = channels;
}

bool AudioVolumeFilter::apply(int16_t* data, size_t frames)
{
    if (frames == 0)
        return false;

    const size_t sample_count = frames * static_cast<size_t>(channels_);

    bool silent = true;
    for (size_t i = 0; i < sample_count; ++i)
    {
        if (std::abs(data[i]) > silence_threshold_)
        {
            silent = false;
            break;
        }
    }

    if (silent)
    {
        // Saturate instead of wrapping: a quiet device may stay silent for days.
        const int64_t length = static_cast<int64_t>(silence_length_) + static_cast<int64_t>(sample_count);
        silence_length_ = length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
        if (silence_length_ > silence_length_max_)
            return false;
    }
    else
    {
        silence_length_ = 0;
    }

    const float level = audioLevel();
    if (level == 0)
        return false;
    if (level == 1)
        return true;

    const int32_t factor = static_cast<int32_t>(level * 65536);
    for (size_t i = 0; i < sample_count; ++i)
        data[i] = static_cast<int16_t>((static_cast<int32_t>(data[i]) * factor) >> 16);
    return true;
}

} // namespace base
