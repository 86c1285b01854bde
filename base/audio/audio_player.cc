#include "base/audio/audio_player.h"

#include "base/audio/audio_output.h"
#include "base/logging.h"

#include <algorithm>
#include <cstring>

namespace base {

namespace {

void upmixMonoToStereo(proto::desktop::AudioPacket* packet)
{
    if (packet->data_size() == 0)
        return;

    const std::string& mono = packet->data(0);
    const size_t samples = mono.size() / sizeof(int16_t);
    std::string stereo(samples * 2 * sizeof(int16_t), '\0');

    const int16_t* in = reinterpret_cast<const int16_t*>(mono.data());
    int16_t* out = reinterpret_cast<int16_t*>(stereo.data());
    for (size_t i = 0; i < samples; ++i)
    {
        out[2 * i] = in[i];
        out[2 * i + 1] = in[i];
    }

    packet->set_data(0, std::move(stereo));
    packet->set_channels(proto::desktop::AudioPacket::CHANNELS_STEREO);
}

} // namespace

AudioPlayer::AudioPlayer()
{
    LOG(INFO) << "Ctor";
}

AudioPlayer::~AudioPlayer()
{
    LOG(INFO) << "Dtor";
    // The output goes first: it stops the audio thread, which is the only reader of the queues.
    output_.reset();

    if (dropped_bytes_)
    {
        LOG(ERROR) << "Sound came faster than it plays:" << dropped_bytes_ / 192 << "ms of it in"
                   << dropped_packets_ << "packets was dropped";
    }
}

// static
std::unique_ptr<AudioPlayer> AudioPlayer::create()
{
    return create(&AudioOutput::create);
}

// static
std::unique_ptr<AudioPlayer> AudioPlayer::create(const OutputFactory& make_output)
{
    std::unique_ptr<AudioPlayer> player(new AudioPlayer());

    AudioPlayer* self = player.get();
    player->output_ = make_output([self](uint8_t* data, uint64_t size) {
        return self->onMoreDataRequired(data, size);
    });
    if (!player->output_)
    {
        LOG(ERROR) << "AudioOutput::create failed";
        LOG(ERROR) << "Unable to initialize audio player";
        return nullptr;
    }

    if (!player->output_->start())
    {
        LOG(ERROR) << "AudioOutput::start failed";
        LOG(ERROR) << "Unable to initialize audio player";
        return nullptr;
    }

    return player;
}

void AudioPlayer::addPacket(std::unique_ptr<proto::desktop::AudioPacket> packet)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (!packet)
        return;

    if (packet->channels() == proto::desktop::AudioPacket::CHANNELS_MONO)
        upmixMonoToStereo(packet.get());

    // Nothing to play, and not counted by the bound either.
    if (packet->data_size() == 0 || packet->data(0).empty())
        return;

    // A packet longer than the bound keeps its newest sound, cut at a whole frame.
    std::string* data = packet->mutable_data(0);
    if (data->size() > kMaxQueuedBytes)
    {
        const size_t cut = (data->size() - kMaxQueuedBytes + 3) & ~size_t(3);
        data->erase(0, cut);
        ++dropped_packets_;
        dropped_bytes_ += cut;
    }
    const size_t bytes = data->size();

    std::lock_guard lock(incoming_queue_lock_);
    incoming_queue_.push_back(std::move(packet));
    incoming_bytes_ += bytes;

    while (incoming_bytes_ > kMaxQueuedBytes && incoming_queue_.size() > 1)
    {
        const size_t oldest = incoming_queue_.front()->data(0).size();
        incoming_queue_.pop_front();
        incoming_bytes_ -= oldest;
        ++dropped_packets_;
        dropped_bytes_ += oldest;
    }
}

uint64_t AudioPlayer::onMoreDataRequired(void* data, uint64_t size)
{
    if (work_queue_.empty())
    {
        {
            std::lock_guard lock(incoming_queue_lock_);
            incoming_queue_.swap(work_queue_);
            incoming_bytes_ = 0;
        }
        if (work_queue_.empty())
            return 0;
    }

    uint8_t* destination = static_cast<uint8_t*>(data);
    uint64_t written = 0;

    while (!work_queue_.empty())
    {
        proto::desktop::AudioPacket* packet = work_queue_.front().get();
        // A packet without data has nothing to play.
        const std::string empty;
        const std::string& source = packet->data_size() > 0 ? packet->data(0) : empty;

        const size_t available = source.size() - std::min(source_pos_, source.size());
        const uint64_t wanted = size - written;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(available, wanted));

        if (n > 0)
            std::memcpy(destination + written, source.data() + source_pos_, n);
        written += n;

        if (written == size && n < available)
        {
            source_pos_ += n;
            break;
        }

        work_queue_.pop_front();
        source_pos_ = 0;

        if (written == size)
            break;
    }

    return written;
}

} // namespace base
