#include "base/audio/audio_decoder.h"
#include "base/audio/audio_encoder.h"
#include "base/audio/audio_test_util.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using proto::desktop::AudioPacket;

AudioPacket rawPacket(int rate, int channels, const std::string& data)
{
    AudioPacket packet;
    packet.set_encoding(proto::desktop::AUDIO_ENCODING_RAW);
    packet.set_sampling_rate(static_cast<AudioPacket::SamplingRate>(rate));
    packet.set_bytes_per_sample(AudioPacket::BYTES_PER_SAMPLE_2);
    packet.set_channels(static_cast<AudioPacket::Channels>(channels));
    packet.add_data(data);
    return packet;
}

// Feeds |frames| frames of a tone and returns how many opus frames came out.
int feed(AudioEncoder* encoder, int rate, int channels, int frames, AudioPacket* out)
{
    out->Clear();
    encoder->encode(rawPacket(rate, channels, test::makeTone(1000, rate, channels, frames)), out);
    return out->data_size();
}

TEST(AudioEncoderTest, FramesWaitUntilTwentyMillisecondsAreThere)
{
    struct Case
    {
        int rate;
        int first_wanted;  // Input frames before the first opus frame.
        int consumed;      // Input frames that frame takes.
    } const cases[] = {
        {48000, 960, 960},
        {44100, 1394, 1024},
        {96000, 2432, 2048},
        {192000, 4352, 4096},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        AudioEncoder encoder;
        AudioPacket out;
        EXPECT_EQ(feed(&encoder, c.rate, 2, c.first_wanted - 1, &out), 0);
        EXPECT_EQ(feed(&encoder, c.rate, 2, 1, &out), 1);
        EXPECT_EQ(out.encoding(), proto::desktop::AUDIO_ENCODING_OPUS);
        EXPECT_EQ(out.sampling_rate(), AudioPacket::SAMPLING_RATE_48000);
        EXPECT_EQ(out.channels(), AudioPacket::CHANNELS_STEREO);
        EXPECT_EQ(out.bytes_per_sample(), AudioPacket::BYTES_PER_SAMPLE_INVALID);

        // What the first frame did not consume stays for the next one.
        EXPECT_EQ(feed(&encoder, c.rate, 2, c.consumed - 1, &out), 0);
        EXPECT_EQ(feed(&encoder, c.rate, 2, 1, &out), 1);
    }
}

TEST(AudioEncoderTest, OnePacketCanYieldSeveralFrames)
{
    AudioEncoder encoder;
    AudioPacket out;
    EXPECT_EQ(feed(&encoder, 48000, 2, 480, &out), 0);
    EXPECT_EQ(feed(&encoder, 48000, 2, 480 + 960 * 3 + 100, &out), 4);
}

TEST(AudioEncoderTest, RefusedParametersAreLoggedOnce)
{
    AudioEncoder encoder;
    AudioPacket out;
    test::LogLines log;

    EXPECT_EQ(feed(&encoder, 48000, 6, 960, &out), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Unsupported OPUS parameters: CHANNELS_5_1 channels with 48000 samples per second")));

    log.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(feed(&encoder, 22050, 2, 960, &out), 0);
    EXPECT_EQ(log.count(QStringLiteral("Unsupported OPUS parameters:")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Encoder initialization failed")), 3);

    EXPECT_EQ(feed(&encoder, 48000, 2, 960, &out), 1);

    AudioPacket empty = rawPacket(48000, 2, std::string());
    empty.clear_data();
    out.Clear();
    EXPECT_FALSE(encoder.encode(empty, &out));
}

TEST(AudioEncoderTest, BitrateChanges)
{
    AudioEncoder encoder;
    test::LogLines log;
    EXPECT_FALSE(encoder.setBitrate(65536));  // No encoder yet.
    EXPECT_FALSE(log.contains(QStringLiteral("Bitrate")));

    AudioPacket out;
    feed(&encoder, 48000, 2, 960, &out);

    struct Case
    {
        int bitrate;
        bool accepted;
    } const cases[] = {{24576, true}, {32768, true}, {50000, false}, {65536, true}, {98304, true}, {0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bitrate);
        EXPECT_EQ(encoder.setBitrate(c.bitrate), c.accepted);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid bitrate value: 50000")));
}

TEST(AudioCodecTest, ToneSurvivesTheRoundTrip)
{
    struct Case
    {
        int rate;
        int channels;
    } const cases[] = {{48000, 2}, {44100, 2}, {96000, 1}, {192000, 2}, {48000, 1}};

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        AudioEncoder encoder;
        AudioDecoder decoder;
        std::vector<int16_t> decoded;

        // One second in 10 ms packets, as the capturer sends them.
        const int packet_frames = c.rate / 100;
        for (int i = 0; i < 100; ++i)
        {
            AudioPacket out;
            const std::string pcm = test::makeTone(1000, c.rate, c.channels, packet_frames, 8000,
                                                   static_cast<int64_t>(i) * packet_frames);
            if (!encoder.encode(rawPacket(c.rate, c.channels, pcm), &out))
                continue;
            EXPECT_EQ(out.channels(), c.channels);

            std::unique_ptr<AudioPacket> raw = decoder.decode(out);
            ASSERT_TRUE(raw);
            EXPECT_EQ(raw->encoding(), proto::desktop::AUDIO_ENCODING_RAW);
            EXPECT_EQ(raw->sampling_rate(), AudioPacket::SAMPLING_RATE_48000);
            EXPECT_EQ(raw->bytes_per_sample(), AudioPacket::BYTES_PER_SAMPLE_2);
            ASSERT_EQ(raw->data_size(), 1);
            EXPECT_EQ(raw->data(0).size(), out.data_size() * 960u * c.channels * 2);
            const int16_t* samples = reinterpret_cast<const int16_t*>(raw->data(0).data());
            decoded.insert(decoded.end(), samples, samples + raw->data(0).size() / 2);
        }

        const size_t frames = decoded.size() / c.channels;
        ASSERT_GT(frames, 40000u);
        // Skip the codec's start-up.
        const size_t skip = 4800;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            EXPECT_NEAR(test::dominantFrequency(decoded.data() + skip * c.channels, frames - skip,
                                                c.channels, ch, 48000, 900, 1100),
                        1000, 5);
        }
        EXPECT_GT(test::rms(decoded.data() + skip * c.channels, (frames - skip) * c.channels), 3000);
    }
}

TEST(AudioDecoderTest, RefusesBadPackets)
{
    AudioEncoder encoder;
    AudioPacket opus;
    ASSERT_EQ(feed(&encoder, 48000, 2, 960, &opus), 1);

    struct Case
    {
        const char* name;
        void (*mutate)(AudioPacket* packet);
        const char* log;
    } const cases[] = {
        {"raw encoding", [](AudioPacket* p) { p->set_encoding(proto::desktop::AUDIO_ENCODING_RAW); },
         "Received an audio packet with encoding AUDIO_ENCODING_RAW when an OPUS packet was expected"},
        {"too many frames",
         [](AudioPacket* p) { while (p->data_size() < 101) p->add_data(p->data(0)); },
         "Received an packet with too many frames"},
        {"44100 Hz", [](AudioPacket* p) { p->set_sampling_rate(AudioPacket::SAMPLING_RATE_44100); },
         "Unsupported OPUS parameters: 2 channels with 44100 samples per second"},
        {"six channels", [](AudioPacket* p) { p->set_channels(AudioPacket::CHANNELS_5_1); },
         "Unsupported OPUS parameters: 6 channels with 48000 samples per second"},
        {"corrupt frame", [](AudioPacket* p) { p->set_data(0, std::string("\xff\xff\xff", 3)); },
         "Failed decoding Opus frame. Error code:"},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioDecoder decoder;
        AudioPacket packet = opus;
        c.mutate(&packet);
        test::LogLines log;
        EXPECT_FALSE(decoder.decode(packet));
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.log)));

        // The same parameters stay refused; a good packet afterwards decodes.
        EXPECT_FALSE(decoder.decode(packet));
        EXPECT_TRUE(decoder.decode(opus));
    }
}

TEST(AudioDecoderTest, HundredFramesDecodeToTwoSeconds)
{
    AudioEncoder encoder;
    AudioPacket opus;
    ASSERT_EQ(feed(&encoder, 48000, 2, 960 * 100, &opus), 100);

    AudioDecoder decoder;
    std::unique_ptr<AudioPacket> raw = decoder.decode(opus);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->data(0).size(), 96000u * 2 * 2);
}

} // namespace
} // namespace base
