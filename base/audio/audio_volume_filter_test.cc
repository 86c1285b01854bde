#include "base/audio/audio_capturer_win.h"
#include "base/audio/audio_volume_filter_win.h"
#include "base/sys/pulse_audio.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

class FixedLevelFilter : public AudioVolumeFilter
{
public:
    float level = 1.0f;
    float audioLevel() override { return level; }
};

TEST(AudioVolumeFilterTest, LongSilenceIsDroppedShortSilencePasses)
{
    FixedLevelFilter filter;
    filter.initialize(48000, 2);

    // 480 stereo frames are 960 samples; one second is 96000 samples.
    std::vector<int16_t> silence(960, 0);
    for (size_t i = 0; i < silence.size(); i += 2)
        silence[i] = (i % 4 == 0) ? 2 : -2;

    for (int i = 1; i <= 100; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(filter.apply(silence.data(), 480));
    }
    EXPECT_FALSE(filter.apply(silence.data(), 480));
    EXPECT_FALSE(filter.apply(silence.data(), 480));

    std::vector<int16_t> quiet(960, 0);
    quiet[517] = -3;
    EXPECT_TRUE(filter.apply(quiet.data(), 480));
    // The count starts over.
    EXPECT_TRUE(filter.apply(silence.data(), 480));
}

TEST(AudioVolumeFilterTest, LevelScalesOrDrops)
{
    struct Case
    {
        float level;
        bool passes;
        std::vector<int16_t> expected;
    } const cases[] = {
        {0.0f, false, {}},
        {1.0f, true, {-32768, 32767, 1000, -7}},
        {0.5f, true, {-16384, 16383, 500, -4}},
        {0.25f, true, {-8192, 8191, 250, -2}},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        FixedLevelFilter filter;
        filter.initialize(48000, 2);
        filter.level = c.level;
        std::vector<int16_t> samples = {-32768, 32767, 1000, -7};
        EXPECT_EQ(filter.apply(samples.data(), 2), c.passes);
        if (c.passes)
        {
            EXPECT_EQ(samples, c.expected);
        }
    }

    FixedLevelFilter filter;
    filter.initialize(48000, 2);
    int16_t one = 100;
    EXPECT_FALSE(filter.apply(&one, 0));
}

TEST(AudioVolumeFilterWinTest, LevelFollowsMuteAndDeviceVolume)
{
    struct Case
    {
        const char* name;
        bool muted;
        double volume;
        bool volume_in_monitor;
        float level;
    } const cases[] = {
        {"muted", true, 1.0, true, 0.0f},
        {"software volume already in the signal", false, 0.3, true, 1.0f},
        {"hardware volume at half", false, 0.5, false, 0.5f},
        {"hardware boost is capped", false, 1.5, false, 1.0f},
    };

    AudioVolumeFilterWin filter;
    EXPECT_EQ(filter.audioLevel(), 1.0f);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sys::AudioSinkInfo sink;
        sink.muted = c.muted;
        sink.volume = c.volume;
        sink.volume_in_monitor = c.volume_in_monitor;
        auto volume = std::make_shared<AudioEndpointVolume>();
        volume->update(sink);
        filter.activateBy(volume);
        EXPECT_EQ(filter.audioLevel(), c.level);
    }
}

TEST(AudioCapturerWinTest, CaptureIntervalFromDevicePeriod)
{
    struct Case
    {
        int64_t period;
        int64_t interval;
    } const cases[] = {{30000, 30}, {100000, 30}, {300000, 30}, {400001, 41}, {500000, 50}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.period);
        EXPECT_EQ(AudioCapturerWin::captureIntervalMs(c.period), c.interval);
    }
}

} // namespace
} // namespace base
