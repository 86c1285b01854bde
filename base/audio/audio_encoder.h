// Turns the desktop agent's raw 16-bit audio (44100, 48000, 96000 or 192000 Hz, mono or
// stereo) into 48000 Hz opus packets of 20 ms frames for the client, resampling when the device
// does not run at 48000 Hz. Used by the host's desktop session on its own thread only.
// Frames that do not fill a 20 ms frame are kept for the next packet; a change of rate or
// channel count starts over and drops them.

#ifndef BASE_AUDIO_AUDIO_ENCODER_H
#define BASE_AUDIO_AUDIO_ENCODER_H

#include "base/sequence_checker.h"
#include "proto/desktop.pb.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>

struct OpusEncoder;

namespace base {

class AudioBus;
class MultiChannelResampler;

class AudioEncoder
{
public:
    AudioEncoder();
    ~AudioEncoder();

    // Appends opus frames to |out|, which the caller has cleared. True when |out| holds at least
    // one frame and is to be sent; false when there is nothing to send yet or |in| was refused.
    bool encode(const proto::desktop::AudioPacket& in, proto::desktop::AudioPacket* out);

    // Accepts 24576, 32768, 65536 and 98304 bits per second once the first packet has set the
    // encoder up.
    bool setBitrate(int bitrate);

private:
    struct OpusEncoderDeleter
    {
        void operator()(OpusEncoder* encoder) const;
    };

    bool resetForPacket(const proto::desktop::AudioPacket& packet);
    void initEncoder();
    void fetchBytesToResample(int resampler_frame_delay, AudioBus* audio_bus);

    int bitrate_ = 98304;
    int sampling_rate_ = 0;
    int channels_ = 2;
    std::unique_ptr<OpusEncoder, OpusEncoderDeleter> encoder_;
    // Input frames per 20 ms.
    int frame_size_ = 0;
    std::unique_ptr<MultiChannelResampler> resampler_;
    // 960 interleaved frames of the resampler's output.
    std::unique_ptr<int16_t[]> resample_buffer_;
    std::unique_ptr<AudioBus> resampler_bus_;
    // Interleaved input offered to the resampler during one step; read position in bytes.
    const char* resampling_data_ = nullptr;
    size_t resampling_data_size_ = 0;
    size_t resampling_data_pos_ = 0;
    // Interleaved frames kept from earlier packets.
    std::unique_ptr<int16_t[]> leftover_buffer_;
    int leftover_buffer_size_ = 0;
    int leftover_samples_ = 0;

    SequenceChecker sequence_checker_;

    Q_DISABLE_COPY_MOVE(AudioEncoder)
};

} // namespace base

#endif // BASE_AUDIO_AUDIO_ENCODER_H
