// Sample-rate conversion of several channels in lock step: one SincResampler per channel, with
// the input of all channels fetched through one read callback. Used by the opus encoder for
// capture devices that do not run at 48000 Hz. Not thread-safe; the callback runs inside
// Resample on the caller's thread.

#ifndef BASE_AUDIO_MULTI_CHANNEL_RESAMPLER_H
#define BASE_AUDIO_MULTI_CHANNEL_RESAMPLER_H

#include "base/audio/audio_bus.h"
#include "base/audio/sinc_resampler.h"

#include <functional>
#include <memory>
#include <vector>

namespace base {

class MultiChannelResampler
{
public:
    // Frames read per callback.
    static constexpr int kRequestFrames = 512;

    // Must fill every channel of |bus| for its full frame count. |frame_delay| is the number of
    // output frames already produced by the current Resample call.
    using ReadCB = std::function<void(int frame_delay, AudioBus* bus)>;

    MultiChannelResampler(int channels, double io_ratio, ReadCB read_cb);
    virtual ~MultiChannelResampler();

    // Writes |frames| frames to every channel of |destination|, which has this resampler's
    // channel count.
    void Resample(int frames, AudioBus* destination);

private:
    void ProvideInput(int channel, int frames, float* destination);

    const ReadCB read_cb_;
    std::vector<std::unique_ptr<SincResampler>> resamplers_;
    std::unique_ptr<AudioBus> resampler_audio_bus_;
    AudioBus wrapped_resampler_audio_bus_;
    int output_frames_ready_ = 0;

    Q_DISABLE_COPY_MOVE(MultiChannelResampler)
};

} // namespace base

#endif // BASE_AUDIO_MULTI_CHANNEL_RESAMPLER_H
