// The client's audio path (opus decoder, then the player) fed by a host that sends faster than
// real time: 20 seconds of 20 ms packets at 100 times real time (100,000 packets) while the
// output takes its 10 ms chunks at real time, against the same 20 seconds at real time (1,000
// packets) in the same run. Reports the resident memory of the process before, at its peak
// (sampled every thousand packets) and after the player is gone, for each.
//
//   audio_flood_bench

#include "base/audio/audio_decoder.h"
#include "base/audio/audio_encoder.h"
#include "base/audio/audio_output.h"
#include "base/audio/audio_player.h"
#include "bench/bench_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

class PulledOutput final : public base::AudioOutput
{
public:
    explicit PulledOutput(const NeedMoreDataCB& callback) : AudioOutput(callback) {}
    bool start() final { return true; }
    bool stop() final { return true; }
    void pull()
    {
        uint8_t chunk[1920];
        need_more_data_cb_(chunk, sizeof(chunk));
    }
};

// One opus packet of 20 ms of a stereo tone, as the host sends it.
proto::desktop::AudioPacket opusPacket()
{
    proto::desktop::AudioPacket raw;
    raw.set_sampling_rate(proto::desktop::AudioPacket::SAMPLING_RATE_48000);
    raw.set_channels(proto::desktop::AudioPacket::CHANNELS_STEREO);
    std::string pcm(960 * 4, '\0');
    auto* samples = reinterpret_cast<int16_t*>(pcm.data());
    for (int i = 0; i < 960; ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(i * 0.0575));
    raw.add_data(pcm);

    base::AudioEncoder encoder;
    proto::desktop::AudioPacket opus;
    encoder.encode(raw, &opus);
    return opus;
}

struct Figures
{
    long before_kib = 0;
    long peak_kib = 0;
    long after_kib = 0;
};

// |packets| of 20 ms with |pulls_per_hundred| chunks of 10 ms taken after every hundred.
Figures run(const proto::desktop::AudioPacket& opus, int packets, int pulls_per_hundred)
{
    Figures figures;
    figures.before_kib = residentKiB();
    figures.peak_kib = figures.before_kib;
    {
        PulledOutput* output = nullptr;
        std::unique_ptr<base::AudioPlayer> player =
            base::AudioPlayer::create([&output](const base::AudioOutput::NeedMoreDataCB& callback) {
                auto made = std::make_unique<PulledOutput>(callback);
                output = made.get();
                return made;
            });
        base::AudioDecoder decoder;
        for (int i = 1; i <= packets; ++i)
        {
            if (std::unique_ptr<proto::desktop::AudioPacket> decoded = decoder.decode(opus))
                player->addPacket(std::move(decoded));
            if (i % 100 == 0)
            {
                for (int pull = 0; pull < pulls_per_hundred; ++pull)
                    output->pull();
            }
            if (i % 1000 == 0)
                figures.peak_kib = std::max(figures.peak_kib, residentKiB());
        }
    }
    figures.after_kib = residentKiB();
    return figures;
}

void report(const char* name, const Figures& figures)
{
    std::printf("%-26s before %7.1f MB  peak %7.1f MB (+%6.1f)  after %7.1f MB\n", name,
                figures.before_kib / 1024.0, figures.peak_kib / 1024.0,
                (figures.peak_kib - figures.before_kib) / 1024.0, figures.after_kib / 1024.0);
}

} // namespace

int main()
{
    const proto::desktop::AudioPacket opus = opusPacket();
    // Real time: 50 packets a second for 20 seconds, two 10 ms chunks played per packet.
    const Figures real_time = run(opus, 1000, 200);
    // A hundred times real time: the output still plays only two chunks per hundred packets.
    const Figures flood = run(opus, 100000, 2);
    report("real time, 20 s", real_time);
    report("100x real time, 20 s", flood);
    std::printf("peak growth over real time's: %.1f MB\n",
                ((flood.peak_kib - flood.before_kib) - (real_time.peak_kib - real_time.before_kib)) /
                    1024.0);
    return 0;
}
