// The volume filter of the captured output device: its level follows the device's mute switch
// and, where the device does not already apply its volume to the captured signal, its volume.
// Used by AudioCapturerWin on the capture thread; the state it reads is refreshed by the
// capturer and may be read from any thread.

#ifndef BASE_AUDIO_AUDIO_VOLUME_FILTER_WIN_H
#define BASE_AUDIO_AUDIO_VOLUME_FILTER_WIN_H

#include "base/audio/audio_volume_filter.h"

#include <atomic>
#include <memory>

namespace base {

namespace sys {
struct AudioSinkInfo;
} // namespace sys

// Mute and volume of the captured device as last read from the sound server.
struct AudioEndpointVolume
{
    std::atomic<bool> muted { false };
    // Linear, 1.0 nominal.
    std::atomic<float> volume { 1.0f };
    // The captured signal already carries the volume (software volume of the server).
    std::atomic<bool> volume_in_signal { true };

    void update(const sys::AudioSinkInfo& sink);
};

class AudioVolumeFilterWin : public AudioVolumeFilter
{
public:
    AudioVolumeFilterWin() = default;
    ~AudioVolumeFilterWin() override = default;

    // Replaces the volume source. Null leaves the filter without one (level 1.0).
    void activateBy(std::shared_ptr<AudioEndpointVolume> endpoint_volume);

    float audioLevel() override;

private:
    std::shared_ptr<AudioEndpointVolume> endpoint_volume_;
};

} // namespace base

#endif // BASE_AUDIO_AUDIO_VOLUME_FILTER_WIN_H
