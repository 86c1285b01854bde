#include "base/audio/audio_decoder.h"

#include "base/logging.h"

#include <opus/opus.h>

namespace base {

namespace {

constexpr int kSamplingRate = 48000;
// The longest opus frame is 120 ms: 5760 samples per channel at 48000 Hz.
constexpr int kMaxFrameSamples = 5760;
constexpr int kBytesPerSample = 2;
constexpr int kMaxFramesPerPacket = 100;

} // namespace

void AudioDecoder::OpusDecoderDeleter::operator()(OpusDecoder* decoder) const
{
    opus_decoder_destroy(decoder);
}

AudioDecoder::AudioDecoder() = default;
AudioDecoder::~AudioDecoder() = default;

bool AudioDecoder::resetForPacket(const proto::desktop::AudioPacket& packet)
{
    const bool changed =
        packet.channels() != channels_ || packet.sampling_rate() != sampling_rate_;
    if (changed)
    {
        decoder_.reset();
        channels_ = packet.channels();
        sampling_rate_ = packet.sampling_rate();
    }

    if ((channels_ != 1 && channels_ != 2) || sampling_rate_ != kSamplingRate)
    {
        if (changed)
        {
            LOG(ERROR) << "Unsupported OPUS parameters:" << channels_ << "channels with"
                       << sampling_rate_ << "samples per second";
        }
        return false;
    }

    if (decoder_)
        return true;

    int error = OPUS_OK;
    decoder_.reset(opus_decoder_create(kSamplingRate, channels_, &error));
    if (!decoder_ || error != OPUS_OK)
    {
        LOG(ERROR) << "Failed to create OPUS decoder; Error code:" << error;
        decoder_.reset();
    }
    return decoder_ != nullptr;
}

std::unique_ptr<proto::desktop::AudioPacket> AudioDecoder::decode(
    const proto::desktop::AudioPacket& packet)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (packet.encoding() != proto::desktop::AUDIO_ENCODING_OPUS)
    {
        LOG(ERROR) << "Received an audio packet with encoding"
                   << proto::desktop::AudioEncoding_Name(packet.encoding()).c_str()
                   << "when an OPUS packet was expected";
        return nullptr;
    }

    if (packet.data_size() > kMaxFramesPerPacket)
    {
        LOG(ERROR) << "Received an packet with too many frames";
        return nullptr;
    }

    if (!resetForPacket(packet))
        return nullptr;

    std::unique_ptr<proto::desktop::AudioPacket> decoded_packet =
        std::make_unique<proto::desktop::AudioPacket>();
    decoded_packet->set_encoding(proto::desktop::AUDIO_ENCODING_RAW);
    decoded_packet->set_sampling_rate(proto::desktop::AudioPacket::SAMPLING_RATE_48000);
    decoded_packet->set_bytes_per_sample(proto::desktop::AudioPacket::BYTES_PER_SAMPLE_2);
    decoded_packet->set_channels(packet.channels());

    const int max_frame_bytes = kMaxFrameSamples * channels_ * kBytesPerSample;
    std::string* decoded_data = decoded_packet->add_data();
    decoded_data->resize(static_cast<size_t>(packet.data_size()) * max_frame_bytes);
    int buffer_pos = 0;

    for (const std::string& frame : packet.data())
    {
        CHECK(buffer_pos + max_frame_bytes <= static_cast<int>(decoded_data->size()));

        int16_t* pcm_buffer = reinterpret_cast<int16_t*>(decoded_data->data() + buffer_pos);
        const int result = opus_decode(decoder_.get(),
                                       reinterpret_cast<const unsigned char*>(frame.data()),
                                       static_cast<opus_int32>(frame.size()), pcm_buffer,
                                       kMaxFrameSamples, 0);
        if (result < 0)
        {
            LOG(ERROR) << "Failed decoding Opus frame. Error code:" << result;
            decoder_.reset();
            return nullptr;
        }

        buffer_pos += result * channels_ * kBytesPerSample;
    }

    if (!buffer_pos)
        return nullptr;

    decoded_data->resize(static_cast<size_t>(buffer_pos));
    return decoded_packet;
}

} // namespace base
