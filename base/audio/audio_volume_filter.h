// Drops long silence from captured audio and scales the rest by the output device's level.
// Used by the audio capturer for every packet, on the capture thread. Silence shorter than one
// second passes, so playback on the client stays continuous across short pauses.

#ifndef BASE_AUDIO_AUDIO_VOLUME_FILTER_H
#define BASE_AUDIO_AUDIO_VOLUME_FILTER_H

#include <QtGlobal>

#include <cstdint>

namespace base {

class AudioVolumeFilter
{
public:
    AudioVolumeFilter() = default;
    virtual ~AudioVolumeFilter() = default;

    // The device's current level: 0 drops every packet, 1 leaves it unchanged.
    virtual float audioLevel() = 0;

    // Sets the silence limit to one second of samples and forgets earlier silence.
    void initialize(int sampling_rate, int channels);

    // Filters and scales |frames| interleaved frames in place. False: drop the packet.
    bool apply(int16_t* data, size_t frames);

private:
    // The largest absolute sample value that still counts as silence.
    int silence_threshold_ = 2;
    // Samples of silence after which packets are dropped.
    int silence_length_max_ = 0;
    int silence_length_ = 0;
    int channels_ = 0;

    Q_DISABLE_COPY_MOVE(AudioVolumeFilter)
};

} // namespace base

#endif // BASE_AUDIO_AUDIO_VOLUME_FILTER_H
