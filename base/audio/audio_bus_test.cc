#include "base/audio/audio_bus.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace base {
namespace {

TEST(AudioBusTest, ChannelsAreAlignedAndPadded)
{
    struct Case
    {
        int channels;
        int frames;
        int stride;
    } const cases[] = {{2, 960, 960}, {2, 5, 8}, {1, 1, 4}, {3, 512, 512}};

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << "x" << c.frames);
        std::unique_ptr<AudioBus> bus = AudioBus::Create(c.channels, c.frames);
        EXPECT_EQ(bus->channels(), c.channels);
        EXPECT_EQ(bus->frames(), c.frames);
        for (int i = 0; i < c.channels; ++i)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(bus->channel(i)) % 16, 0u);
            EXPECT_EQ(bus->channel(i) - bus->channel(0), i * c.stride);
        }
    }
}

TEST(AudioBusDeathTest, InvalidConfigurationsStop)
{
    EXPECT_DEATH(AudioBus::Create(33, 10), "channels <= kMaxChannels");
    EXPECT_DEATH(AudioBus::Create(2, 0), "frames > 0");
    EXPECT_DEATH(AudioBus(0), "channels > 0");
}

TEST(AudioBusDeathTest, OwningBusRefusesForeignChannelData)
{
    std::unique_ptr<AudioBus> bus = AudioBus::Create(1, 4);
    float other[4] = {};
    EXPECT_DEATH(bus->SetChannelData(0, other), "can_set_channel_data_");
    EXPECT_DEATH(AudioBus::CheckOverflow(2, 3, 4), "sum <= total_frames");
}

TEST(AudioBusTest, InterleavedConversionBoundaries)
{
    struct Case
    {
        float value;
        int16_t expected;
    } const cases[] = {
        {1.5f, 32767}, {1.0f, 32767}, {-1.0f, -32768}, {-1.5f, -32768},
        {0.5f, 16383}, {-0.5f, -16384}, {0.0f, 0},
    };

    std::unique_ptr<AudioBus> bus = AudioBus::Create(1, 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        bus->channel(0)[0] = c.value;
        int16_t out = 1;
        bus->toInterleaved(1, &out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(AudioBusTest, FromInterleavedSplitsChannelsAndZeroesTheRest)
{
    std::unique_ptr<AudioBus> bus = AudioBus::Create(2, 4);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4; ++i)
            bus->channel(ch)[i] = 9.0f;

    const int16_t source[] = {-32768, 32767, 16384, -16384};
    bus->fromInterleaved(source, 2);

    EXPECT_FLOAT_EQ(bus->channel(0)[0], -1.0f);
    EXPECT_FLOAT_EQ(bus->channel(1)[0], 1.0f);
    EXPECT_FLOAT_EQ(bus->channel(0)[1], 16384.0f / 32767.0f);
    EXPECT_FLOAT_EQ(bus->channel(1)[1], -0.5f);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ(bus->channel(ch)[2], 0.0f);
        EXPECT_EQ(bus->channel(ch)[3], 0.0f);
    }

    // Full scale survives the round trip unchanged.
    int16_t back[4] = {};
    bus->toInterleaved(2, back);
    EXPECT_EQ(back[0], -32768);
    EXPECT_EQ(back[1], 32767);
    EXPECT_EQ(back[3], -16384);
}

TEST(AudioBusTest, WrapperBusTakesForeignChannels)
{
    float left[8] = {};
    float right[8] = {};
    AudioBus bus(2);
    bus.SetChannelData(0, left);
    bus.SetChannelData(1, right);
    bus.set_frames(8);
    bus.ZeroFramesPartial(0, 8);
    EXPECT_EQ(bus.channel(1), right);
    EXPECT_EQ(bus.frames(), 8);
}

} // namespace
} // namespace base
