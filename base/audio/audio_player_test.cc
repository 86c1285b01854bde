#include "base/audio/audio_output_win.h"
#include "base/audio/audio_player.h"
#include "base/audio/audio_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace base {
namespace {

using proto::desktop::AudioPacket;

class FakeOutput : public AudioOutput
{
public:
    FakeOutput(const NeedMoreDataCB& callback, bool start_result)
        : AudioOutput(callback), start_result_(start_result) {}

    bool start() override { return start_result_; }
    bool stop() override { return true; }

    uint64_t pull(uint8_t* data, uint64_t size) { return need_more_data_cb_(data, size); }

private:
    const bool start_result_;
};

std::unique_ptr<AudioPacket> pcmPacket(size_t bytes, uint8_t fill, int channels = 2)
{
    auto packet = std::make_unique<AudioPacket>();
    packet->add_data(std::string(bytes, static_cast<char>(fill)));
    packet->set_channels(static_cast<AudioPacket::Channels>(channels));
    return packet;
}

class AudioPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        player_ = AudioPlayer::create([this](const AudioOutput::NeedMoreDataCB& callback) {
            auto output = std::make_unique<FakeOutput>(callback, true);
            output_ = output.get();
            return output;
        });
        ASSERT_TRUE(player_);
    }

    std::vector<uint8_t> pull(uint64_t size, uint64_t* written)
    {
        std::vector<uint8_t> buffer(size, 0xEE);
        *written = output_->pull(buffer.data(), size);
        return buffer;
    }

    // Everything the player still has to play, pulled chunk by chunk.
    std::vector<uint8_t> drain()
    {
        std::vector<uint8_t> all;
        uint64_t written = 0;
        for (int pulls = 0; pulls < 1000; ++pulls)
        {
            std::vector<uint8_t> data = pull(1920, &written);
            if (!written)
                break;
            all.insert(all.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(written));
        }
        return all;
    }

    FakeOutput* output_ = nullptr;
    std::unique_ptr<AudioPlayer> player_;
};

TEST_F(AudioPlayerTest, ReadPositionCarriesOverBetweenRequests)
{
    player_->addPacket(pcmPacket(4000, 1));

    const uint64_t expected[] = {1920, 1920, 160, 0};
    for (uint64_t want : expected)
    {
        SCOPED_TRACE(want);
        uint64_t written = 0;
        pull(1920, &written);
        EXPECT_EQ(written, want);
    }
}

TEST_F(AudioPlayerTest, ShortPacketReturnsShortAndNewPacketsWaitForAnEmptyWorkQueue)
{
    player_->addPacket(pcmPacket(1000, 1));
    player_->addPacket(pcmPacket(1000, 2));

    uint64_t written = 0;
    std::vector<uint8_t> data = pull(1500, &written);
    EXPECT_EQ(written, 1500u);
    EXPECT_EQ(data[999], 1);
    EXPECT_EQ(data[1000], 2);

    // Added while the work queue still holds the rest of the second packet.
    player_->addPacket(pcmPacket(1000, 3));
    data = pull(1920, &written);
    EXPECT_EQ(written, 500u);
    EXPECT_EQ(data[499], 2);

    data = pull(1920, &written);
    EXPECT_EQ(written, 1000u);
    EXPECT_EQ(data[0], 3);
}

TEST_F(AudioPlayerTest, MonoIsSpreadToBothChannels)
{
    auto packet = std::make_unique<AudioPacket>();
    const int16_t mono[] = {100, -200, 300};
    packet->add_data(std::string(reinterpret_cast<const char*>(mono), sizeof(mono)));
    packet->set_channels(AudioPacket::CHANNELS_MONO);
    player_->addPacket(std::move(packet));

    uint64_t written = 0;
    std::vector<uint8_t> data = pull(1920, &written);
    ASSERT_EQ(written, 12u);
    const int16_t* stereo = reinterpret_cast<const int16_t*>(data.data());
    const int16_t expected[] = {100, 100, -200, -200, 300, 300};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(stereo[i], expected[i]) << i;
}

// A host that sends 100 times faster than real time for 20 seconds: 100,000 packets of 20 ms
// while the output takes its 10 ms chunks at real time, two for every hundred packets.
TEST_F(AudioPlayerTest, SoundFasterThanRealTimeKeepsOnlyTheNewest)
{
    test::LogLines log;
    constexpr int kPackets = 100000;
    constexpr size_t kPacketBytes = 3840;
    uint64_t written = 0;
    for (int i = 0; i < kPackets; ++i)
    {
        player_->addPacket(pcmPacket(kPacketBytes, static_cast<uint8_t>(i % 251)));
        if (i % 100 == 99)
        {
            pull(1920, &written);
            pull(1920, &written);
        }
    }

    // What is left to play is two batches of the bound at most and ends with the newest sound.
    const std::vector<uint8_t> left = drain();
    EXPECT_LE(left.size(), 2 * AudioPlayer::kMaxQueuedBytes);
    ASSERT_GE(left.size(), AudioPlayer::kMaxQueuedBytes - kPacketBytes);
    EXPECT_EQ(left.back(), (kPackets - 1) % 251);

    player_.reset();
    EXPECT_EQ(log.count(QStringLiteral("Sound came faster than it plays:")), 1);
}

TEST_F(AudioPlayerTest, APacketLongerThanTheBoundKeepsItsNewestSound)
{
    // Two seconds in one packet: 1 for the first half, 2 for the second.
    auto packet = pcmPacket(192000 * 2, 1);
    std::fill(packet->mutable_data(0)->begin() + 192000, packet->mutable_data(0)->end(), 2);
    player_->addPacket(std::move(packet));

    const std::vector<uint8_t> left = drain();
    EXPECT_EQ(left.size(), AudioPlayer::kMaxQueuedBytes);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](uint8_t byte) { return byte == 2; }));
}

TEST(AudioPlayerCreateTest, FailedStartGivesNoPlayer)
{
    test::LogLines log;
    std::unique_ptr<AudioPlayer> player =
        AudioPlayer::create([](const AudioOutput::NeedMoreDataCB& callback) {
            return std::make_unique<FakeOutput>(callback, false);
        });
    EXPECT_FALSE(player);
    EXPECT_TRUE(log.contains(QStringLiteral("AudioOutput::start failed")));
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to initialize audio player")));

    player = AudioPlayer::create(
        [](const AudioOutput::NeedMoreDataCB&) { return std::unique_ptr<AudioOutput>(); });
    EXPECT_FALSE(player);
    EXPECT_TRUE(log.contains(QStringLiteral("AudioOutput::create failed")));
}

TEST(AudioOutputWinTest, PulledAudioIsKeptAndOnlyTheRestIsSilence)
{
    struct Case
    {
        const char* name;
        size_t region_bytes;
        std::vector<uint64_t> returns;  // What each pull returns; the rest return 0.
        size_t pulls;
        size_t audible_bytes;           // Bytes at the start that carry the pulled audio.
    } const cases[] = {
        {"960 free frames", 960 * 4, {1920, 1920}, 2, 3840},
        {"1056 free frames, tail is silence", 1056 * 4, {1920, 1920}, 2, 3840},
        {"short pull keeps its bytes", 1920 * 2, {1000, 0}, 2, 1000},
        {"short pull then more", 1920 * 2, {1000, 1920}, 2, 0},
        {"empty player", 1920 * 3, {}, 1, 0},
    };

    // No server, so that only this test pulls.
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/kelto-no-server");

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        size_t pulls = 0;
        AudioOutputWin output([&](uint8_t* data, uint64_t size) -> uint64_t {
            EXPECT_EQ(size, AudioOutputWin::kChunkBytes);
            const uint64_t n = pulls < c.returns.size() ? c.returns[pulls] : 0;
            ++pulls;
            std::memset(data, 0x11, static_cast<size_t>(n));
            return n;
        });

        std::vector<uint8_t> region(c.region_bytes, 0xEE);
        output.onDataCallback(region.data(), region.size());
        EXPECT_EQ(pulls, c.pulls);

        if (std::string(c.name) == "short pull then more")
        {
            // The first chunk keeps its 1000 bytes, silence fills its rest, the second is kept.
            EXPECT_EQ(region[999], 0x11);
            EXPECT_EQ(region[1000], 0);
            EXPECT_EQ(region[1919], 0);
            EXPECT_EQ(region[1920], 0x11);
            EXPECT_EQ(region[3839], 0x11);
            continue;
        }
        for (size_t i = 0; i < region.size(); ++i)
        {
            ASSERT_EQ(region[i], i < c.audible_bytes ? 0x11 : 0) << "byte " << i;
        }
    }

    if (server.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", server);
}

} // namespace
} // namespace base
