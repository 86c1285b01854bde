// Turns each opus packet from the host into one raw 48000 Hz 16-bit packet for the player.
// Used by the client's desktop session on its own thread only. Packets are untrusted: the
// encoding, rate, channel count and frame count are checked before anything is allocated.

#ifndef BASE_AUDIO_AUDIO_DECODER_H
#define BASE_AUDIO_AUDIO_DECODER_H

#include "base/sequence_checker.h"
#include "proto/desktop.pb.h"

#include <QtGlobal>

#include <memory>

struct OpusDecoder;

namespace base {

class AudioDecoder
{
public:
    AudioDecoder();
    ~AudioDecoder();

    // Null when the packet is refused or nothing could be decoded; the caller drops it.
    std::unique_ptr<proto::desktop::AudioPacket> decode(const proto::desktop::AudioPacket& packet);

private:
    struct OpusDecoderDeleter
    {
        void operator()(OpusDecoder* decoder) const;
    };

    bool resetForPacket(const proto::desktop::AudioPacket& packet);

    int sampling_rate_ = 0;
    int channels_ = 0;
    std::unique_ptr<OpusDecoder, OpusDecoderDeleter> decoder_;

    SequenceChecker sequence_checker_;

    Q_DISABLE_COPY_MOVE(AudioDecoder)
};

} // namespace base

#endif // BASE_AUDIO_AUDIO_DECODER_H
