// Planar float audio: one block of samples per channel. The opus encoder's resampler reads its
// input into a bus and writes its output into another. A bus either owns one 16-byte aligned
// block for all channels (Create) or is a wrapper whose channel pointers point into memory of
// others (the channel-count constructor). Every channel holds frames() samples.

#ifndef BASE_AUDIO_AUDIO_BUS_H
#define BASE_AUDIO_AUDIO_BUS_H

#include <QList>

#include <cstdint>
#include <memory>

namespace base {

inline constexpr int kMaxChannels = 32;

// Stops the program unless 0 < channels <= kMaxChannels and frames > 0.
void ValidateConfig(int channels, int frames);

class AudioBus
{
public:
    // A wrapper bus: |channels| null channel pointers, zero frames; SetChannelData and
    // set_frames make it usable.
    explicit AudioBus(int channels);
    virtual ~AudioBus();

    // A bus owning |channels| × |frames| samples (not cleared). Each channel starts on a 16-byte
    // boundary.
    static std::unique_ptr<AudioBus> Create(int channels, int frames);

    // Stops the program unless [start_frame, start_frame + frames) lies inside total_frames.
    static void CheckOverflow(int start_frame, int frames, int total_frames);

    void SetChannelData(int channel, float* data);
    void set_frames(int frames);

    int channels() const { return static_cast<int>(channel_data_.size()); }
    int frames() const { return frames_; }
    float* channel(int index) { return channel_data_[index]; }
    const float* channel(int index) const { return channel_data_[index]; }

    void ZeroFramesPartial(int start_frame, int frames);

    // Reads |frames| interleaved frames of this bus's channel count and zeroes the frames after
    // them. The caller checks the range first.
    void fromInterleaved(const int16_t* source, int frames);
    // Writes |frames| interleaved frames, clipping to the 16-bit range. The caller checks the
    // range first.
    void toInterleaved(int frames, int16_t* destination) const;

private:
    AudioBus(int channels, int frames);

    struct AlignedFree
    {
        void operator()(float* block) const;
    };

    std::unique_ptr<float, AlignedFree> data_;
    QList<float*> channel_data_;
    int frames_ = 0;
    bool can_set_channel_data_ = false;

    Q_DISABLE_COPY_MOVE(AudioBus)
};

} // namespace base

#endif // BASE_AUDIO_AUDIO_BUS_H
