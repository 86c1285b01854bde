#include "base/audio/multi_channel_resampler.h"

#include <algorithm>
#include <cstring>

namespace base {

MultiChannelResampler::MultiChannelResampler(int channels, double io_ratio, ReadCB read_cb)
    : read_cb_(std::move(read_cb)),
      wrapped_resampler_audio_bus_(channels)
{
    resamplers_.reserve(channels);
    for (int i = 0; i < channels; ++i)
    {
        resamplers_.push_back(std::make_unique<SincResampler>(
            io_ratio, kRequestFrames,
            [this, i](int frames, float* destination) { ProvideInput(i, frames, destination); }));
    }

    wrapped_resampler_audio_bus_.set_frames(kRequestFrames);

    if (channels > 1)
    {
        resampler_audio_bus_ = AudioBus::Create(channels - 1, kRequestFrames);
        for (int i = 1; i < channels; ++i)
            wrapped_resampler_audio_bus_.SetChannelData(i, resampler_audio_bus_->channel(i - 1));
    }
}

MultiChannelResampler::~MultiChannelResampler() = default;

void MultiChannelResampler::Resample(int frames, AudioBus* destination)
{
    if (resamplers_.size() == 1)
    {
        resamplers_[0]->Resample(frames, destination->channel(0));
        return;
    }

    // Output is produced chunk by chunk so that every channel asks for its next block right
    // after channel 0 has fetched it.
    output_frames_ready_ = 0;
    while (output_frames_ready_ < frames)
    {
        const int chunk = std::min(resamplers_[0]->ChunkSize(), frames - output_frames_ready_);
        for (size_t i = 0; i < resamplers_.size(); ++i)
        {
            resamplers_[i]->Resample(
                chunk, destination->channel(static_cast<int>(i)) + output_frames_ready_);
        }
        output_frames_ready_ += chunk;
    }
}

void MultiChannelResampler::ProvideInput(int channel, int frames, float* destination)
{
    if (channel == 0)
    {
        wrapped_resampler_audio_bus_.SetChannelData(0, destination);
        read_cb_(output_frames_ready_, &wrapped_resampler_audio_bus_);
        return;
    }

    std::memcpy(destination, wrapped_resampler_audio_bus_.channel(channel),
                sizeof(float) * static_cast<size_t>(frames));
}

} // namespace base
