#include "base/audio/multi_channel_resampler.h"
#include "base/audio/sinc_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace base {
namespace {

// Power of |frequency| in |samples| (Goertzel), normalised by the sample count.
double tonePower(const float* samples, int count, double frequency, double rate)
{
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (int i = 0; i < count; ++i)
    {
        const double s0 = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (count * count);
}

TEST(SincResamplerTest, FirstCallReadsWholeBlocksByRatio)
{
    struct Case
    {
        double io_ratio;
        int reads;
    } const cases[] = {{44100.0 / 48000.0, 2}, {2.0, 4}, {4.0, 8}};

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.io_ratio);
        int reads = 0;
        SincResampler resampler(c.io_ratio, 512, [&](int frames, float* destination) {
            EXPECT_EQ(frames, 512);
            std::fill(destination, destination + frames, 0.25f);
            ++reads;
        });
        std::vector<float> out(960);
        resampler.Resample(960, out.data());
        EXPECT_EQ(reads, c.reads);
    }
}

TEST(SincResamplerTest, ToneKeepsItsFrequency)
{
    struct Case
    {
        int input_rate;
    } const cases[] = {{44100}, {96000}, {192000}};

    constexpr double kTone = 1000.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input_rate);
        int64_t position = 0;
        SincResampler resampler(c.input_rate / 48000.0, 512, [&](int frames, float* destination) {
            for (int i = 0; i < frames; ++i, ++position)
                destination[i] = 0.5f * std::sin(2 * std::numbers::pi * kTone * position / c.input_rate);
        });

        std::vector<float> out(48000);
        resampler.Resample(static_cast<int>(out.size()), out.data());

        // Skip the start-up transient of the kernel.
        const float* steady = out.data() + 4800;
        const int count = static_cast<int>(out.size()) - 4800;
        const double power = tonePower(steady, count, kTone, 48000);
        // 0.5 amplitude gives (0.5 / 2)^2 = 0.0625 at the tone.
        EXPECT_NEAR(power, 0.0625, 0.01);
        EXPECT_LT(tonePower(steady, count, 1100.0, 48000), power / 100);
    }
}

TEST(MultiChannelResamplerTest, ChannelsStayApart)
{
    constexpr int kRate = 44100;
    int64_t position = 0;
    int last_delay = -1;
    MultiChannelResampler resampler(2, kRate / 48000.0, [&](int frame_delay, AudioBus* bus) {
        ASSERT_EQ(bus->frames(), 512);
        EXPECT_GE(frame_delay, 0);
        last_delay = frame_delay;
        for (int i = 0; i < bus->frames(); ++i, ++position)
        {
            bus->channel(0)[i] = 0.5f * std::sin(2 * std::numbers::pi * 1000 * position / kRate);
            bus->channel(1)[i] = 0.5f * std::sin(2 * std::numbers::pi * 3000 * position / kRate);
        }
    });

    std::unique_ptr<AudioBus> out = AudioBus::Create(2, 960);
    std::vector<float> left;
    std::vector<float> right;
    for (int pass = 0; pass < 20; ++pass)
    {
        resampler.Resample(960, out.get());
        left.insert(left.end(), out->channel(0), out->channel(0) + 960);
        right.insert(right.end(), out->channel(1), out->channel(1) + 960);
    }
    EXPECT_GT(last_delay, 0);

    const int skip = 2000;
    const int count = static_cast<int>(left.size()) - skip;
    EXPECT_NEAR(tonePower(left.data() + skip, count, 1000, 48000), 0.0625, 0.01);
    EXPECT_LT(tonePower(left.data() + skip, count, 3000, 48000), 0.001);
    EXPECT_NEAR(tonePower(right.data() + skip, count, 3000, 48000), 0.0625, 0.01);
    EXPECT_LT(tonePower(right.data() + skip, count, 1000, 48000), 0.001);
}

} // namespace
} // namespace base
