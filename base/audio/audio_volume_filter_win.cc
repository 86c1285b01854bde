#include "base/audio/audio_volume_filter_win.h"

#include "base/sys/pulse_audio.h"

#include <algorithm>

namespace base {

void AudioEndpointVolume::update(const sys::AudioSinkInfo& sink)
{
    muted = sink.muted;
    volume = static_cast<float>(sink.volume);
    volume_in_signal = sink.volume_in_monitor;
}

void AudioVolumeFilterWin::activateBy(std::shared_ptr<AudioEndpointVolume> endpoint_volume)
{
    endpoint_volume_ = std::move(endpoint_volume);
}

float AudioVolumeFilterWin::audioLevel()
{
    if (!endpoint_volume_)
        return 1.0f;

    if (endpoint_volume_->muted)
        return 0.0f;

    // Scaling a signal that already carries the volume would apply it twice.
    if (endpoint_volume_->volume_in_signal)
        return 1.0f;

    // Above 1.0 is the server's boost, which the device itself has not applied either.
    return std::clamp(endpoint_volume_->volume.load(), 0.0f, 1.0f);
}

} // namespace base
