#include "base/audio/audio_encoder.h"

#include "base/audio/audio_bus.h"
#include "base/audio/multi_channel_resampler.h"
#include "base/logging.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>

namespace base {

namespace {

constexpr int kOpusSamplingRate = 48000;
constexpr int kFrameSizeMs = 20;
// Output frames of one opus frame at 48000 Hz.
constexpr int kFrameSamples = kOpusSamplingRate * kFrameSizeMs / 1000;
constexpr int kBytesPerSample = 2;
// Input frames the resampler reads at a time. One step of 960 output frames reads at most two
// (44100 Hz), four (96000 Hz) or eight (192000 Hz) blocks, the priming read included, so
// offering this much more than 20 ms always suffices.
constexpr int kResamplerBlockFrames = MultiChannelResampler::kRequestFrames;

bool isSupportedRate(int rate)
{
    return rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000;
}

} // namespace

void AudioEncoder::OpusEncoderDeleter::operator()(OpusEncoder* encoder) const
{
    opus_encoder_destroy(encoder);
}

AudioEncoder::AudioEncoder() = default;
AudioEncoder::~AudioEncoder() = default;

bool AudioEncoder::resetForPacket(const proto::desktop::AudioPacket& packet)
{
    if (packet.channels() == channels_ && packet.sampling_rate() == sampling_rate_)
        return encoder_ != nullptr;

    encoder_.reset();
    resampler_.reset();

    channels_ = packet.channels();
    sampling_rate_ = packet.sampling_rate();

    if ((channels_ == 1 || channels_ == 2) && isSupportedRate(sampling_rate_))
    {
        initEncoder();
        return encoder_ != nullptr;
    }

    LOG(ERROR) << "Unsupported OPUS parameters:"
               << proto::desktop::AudioPacket::Channels_Name(packet.channels()).c_str() << "channels with"
               << sampling_rate_ << "samples per second";
    return false;
}

void AudioEncoder::initEncoder()
{
    int error = OPUS_OK;
    encoder_.reset(opus_encoder_create(kOpusSamplingRate, channels_, OPUS_APPLICATION_AUDIO, &error));
    if (!encoder_ || error != OPUS_OK)
    {
        LOG(ERROR) << "Failed to create OPUS encoder. Error code:" << error;
        encoder_.reset();
        return;
    }

    opus_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(bitrate_));

    frame_size_ = sampling_rate_ * kFrameSizeMs / 1000;

    if (sampling_rate_ != kOpusSamplingRate)
    {
        resample_buffer_ = std::make_unique<int16_t[]>(static_cast<size_t>(kFrameSamples) * channels_);
        resampler_ = std::make_unique<MultiChannelResampler>(
            channels_, static_cast<double>(sampling_rate_) / kOpusSamplingRate,
            [this](int frame_delay, AudioBus* bus) { fetchBytesToResample(frame_delay, bus); });
        resampler_bus_ = AudioBus::Create(channels_, kFrameSamples);
    }

    leftover_samples_ = 0;
    leftover_buffer_size_ = frame_size_ + kResamplerBlockFrames;
    leftover_buffer_ = std::make_unique<int16_t[]>(static_cast<size_t>(leftover_buffer_size_) * channels_);
}

void AudioEncoder::fetchBytesToResample(int /* resampler_frame_delay */, AudioBus* audio_bus)
{
    const size_t frame_bytes = static_cast<size_t>(channels_) * kBytesPerSample;
    const size_t wanted_bytes = static_cast<size_t>(audio_bus->frames()) * frame_bytes;
    const size_t available = resampling_data_size_ - std::min(resampling_data_pos_, resampling_data_size_);

    if (available >= wanted_bytes)
    {
        audio_bus->fromInterleaved(
            reinterpret_cast<const int16_t*>(resampling_data_ + resampling_data_pos_),
            audio_bus->frames());
    }
    else
    {
        // Never expected (the offered margin covers every step), but reading past the offered
        // frames would read past the packet.
        audio_bus->fromInterleaved(
            reinterpret_cast<const int16_t*>(resampling_data_ + resampling_data_pos_),
            static_cast<int>(available / frame_bytes));
    }
    resampling_data_pos_ += wanted_bytes;
}

bool AudioEncoder::encode(const proto::desktop::AudioPacket& in, proto::desktop::AudioPacket* out)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (in.data_size() == 0)
        return false;

    if (!resetForPacket(in))
    {
        LOG(ERROR) << "Encoder initialization failed";
        return false;
    }

    const std::string& input = in.data(0);
    const size_t frame_bytes = static_cast<size_t>(channels_) * kBytesPerSample;
    int samples_in_packet = static_cast<int>(input.size() / frame_bytes);
    const int16_t* next_sample = reinterpret_cast<const int16_t*>(input.data());

    out->set_encoding(proto::desktop::AUDIO_ENCODING_OPUS);
    out->set_sampling_rate(proto::desktop::AudioPacket::SAMPLING_RATE_48000);
    out->set_channels(static_cast<proto::desktop::AudioPacket::Channels>(channels_));

    const int samples_wanted = frame_size_ + (resampler_ ? kResamplerBlockFrames : 0);

    while (leftover_samples_ + samples_in_packet >= samples_wanted)
    {
        const int16_t* pcm_buffer = nullptr;

        if (leftover_samples_ > 0)
        {
            pcm_buffer = leftover_buffer_.get();
            const int samples_to_copy = samples_wanted - leftover_samples_;
            std::memcpy(leftover_buffer_.get() + static_cast<size_t>(leftover_samples_) * channels_,
                        next_sample, static_cast<size_t>(samples_to_copy) * frame_bytes);
        }
        else
        {
            pcm_buffer = next_sample;
        }

        int samples_consumed = 0;
        if (resampler_)
        {
            resampling_data_ = reinterpret_cast<const char*>(pcm_buffer);
            resampling_data_pos_ = 0;
            resampling_data_size_ = static_cast<size_t>(samples_wanted) * frame_bytes;
            resampler_->Resample(kFrameSamples, resampler_bus_.get());
            samples_consumed = static_cast<int>(resampling_data_pos_ / frame_bytes);
            resampling_data_ = nullptr;

            resampler_bus_->toInterleaved(kFrameSamples, resample_buffer_.get());
            pcm_buffer = resample_buffer_.get();
        }
        else
        {
            samples_consumed = frame_size_;
        }

        std::string* data = out->add_data();
        const int capacity = kFrameSamples * kBytesPerSample * channels_;
        data->resize(static_cast<size_t>(capacity));

        const int result = opus_encode(encoder_.get(), pcm_buffer, kFrameSamples,
                                       reinterpret_cast<unsigned char*>(data->data()), capacity);
        if (result < 0)
        {
            LOG(ERROR) << "opus_encode() failed with error code:" << result;
            out->mutable_data()->RemoveLast();
            return false;
        }
        data->resize(static_cast<size_t>(result));

        if (samples_consumed >= leftover_samples_)
        {
            const int from_packet = samples_consumed - leftover_samples_;
            next_sample += static_cast<size_t>(from_packet) * channels_;
            samples_in_packet -= from_packet;
            leftover_samples_ = 0;
        }
        else
        {
            leftover_samples_ -= samples_consumed;
            std::memmove(leftover_buffer_.get(),
                         leftover_buffer_.get() + static_cast<size_t>(samples_consumed) * channels_,
                         static_cast<size_t>(leftover_samples_) * frame_bytes);
        }
    }

    if (samples_in_packet > 0)
    {
        std::memcpy(leftover_buffer_.get() + static_cast<size_t>(leftover_samples_) * channels_,
                    next_sample, static_cast<size_t>(samples_in_packet) * frame_bytes);
        leftover_samples_ += samples_in_packet;
    }

    return out->data_size() > 0;
}

bool AudioEncoder::setBitrate(int bitrate)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (!encoder_)
        return false;

    switch (bitrate)
    {
        case 24576:
        case 32768:
        case 65536:
        case 98304:
            break;
        default:
            LOG(ERROR) << "Invalid bitrate value:" << bitrate;
            return false;
    }

    LOG(INFO) << "Bitrate changed from" << bitrate_ << "to" << bitrate;
    bitrate_ = bitrate;
    opus_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(bitrate_));
    return true;
}

} // namespace base
