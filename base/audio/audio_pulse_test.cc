// Capture, coding and playback against a real sound server: the private one that the test
// environment starts with the null sinks "kelto_sink" (default) and "kelto_sink2".

#include "base/audio/audio_capturer_win.h"
#include "base/audio/audio_capturer_wrapper.h"
#include "base/audio/audio_decoder.h"
#include "base/audio/audio_encoder.h"
#include "base/audio/audio_player.h"
#include "base/audio/audio_test_util.h"
#include "base/sys/pulse_audio.h"
#include "base/testing/test_support.h"
#include "proto/internal_desktop.pb.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>

#include <gtest/gtest.h>


#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

namespace base {
namespace {

using proto::desktop::AudioPacket;

constexpr char kSecondSink[] = "kelto_sink2";

bool pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    const bool ok = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
        process.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << "pactl " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                      << process.readAllStandardError().toStdString();
    return ok;
}

// Plays a continuous 1 kHz tone to the default output device while it exists.
class TonePlayer
{
public:
    explicit TonePlayer(sys::PulseAudio* audio)
    {
        stream_ = sys::AudioRenderStream::open(
            audio, 48000, 2, 7680,
            [this](uint8_t* data, size_t bytes) {
                int16_t* out = reinterpret_cast<int16_t*>(data);
                for (size_t i = 0; i < bytes / 4; ++i, ++position_)
                {
                    const int16_t v = static_cast<int16_t>(
                        8000 * std::sin(2 * std::numbers::pi * 1000 * position_ / 48000.0));
                    out[2 * i] = v;
                    out[2 * i + 1] = v;
                }
            },
            nullptr);
        if (stream_)
            stream_->start();
    }

    bool ok() const { return stream_ != nullptr; }

private:
    int64_t position_ = 0;
    std::unique_ptr<sys::AudioRenderStream> stream_;
};

// A sound server of the test's own, with the null sinks "kelto_sink" (the default) and
// "kelto_sink2", which this process reaches through PULSE_SERVER while the object lives. The
// tests switch the default sink and load sinks of odd rates: on the server that the other test
// programs share, their playback would land on those sinks, and a stream of theirs at 48 kHz makes
// the server move an idle 22,050 Hz sink to 48 kHz.
class PrivateSoundServer
{
public:
    PrivateSoundServer()
        // The server binds its socket by path, which must fit a socket address whatever the
        // depth of the temporary folder the tests are given.
        : dir_(QStringLiteral("/tmp/kelto-pulse-XXXXXX"))
    {
    }

    ~PrivateSoundServer()
    {
        if (server_.state() != QProcess::NotRunning)
        {
            server_.kill();
            server_.waitForFinished(10000);
        }
        if (started_)
        {
            if (saved_server_.isNull())
                qunsetenv("PULSE_SERVER");
            else
                qputenv("PULSE_SERVER", saved_server_);
        }
    }

    // Empty when the server runs and answers, else why not.
    QString start()
    {
        const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (pulseaudio.isEmpty())
            return QStringLiteral("pulseaudio is not installed");
        if (!dir_.isValid())
            return QStringLiteral("no temporary folder");

        const QString socket = dir_.path() + QStringLiteral("/native");
        QFile script(dir_.path() + QStringLiteral("/default.pa"));
        if (!script.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the server's script");
        script.write("load-module module-null-sink sink_name=kelto_sink rate=48000 channels=2\n"
                     "load-module module-null-sink sink_name=kelto_sink2 rate=48000 channels=2\n"
                     "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                     socket.toLocal8Bit() + "\n"
                     "set-default-sink kelto_sink\n");
        script.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        server_.setProcessEnvironment(env);
        server_.start(pulseaudio,
                      {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                       QStringLiteral("--system=false"), QStringLiteral("-n"), QStringLiteral("-F"),
                       script.fileName(), QStringLiteral("--use-pid-file=no"),
                       QStringLiteral("--disable-shm=yes"),
                       QStringLiteral("--log-target=file:") + dir_.path() + QStringLiteral("/log")});
        if (!server_.waitForStarted(10000))
            return QStringLiteral("pulseaudio did not start");

        saved_server_ = qgetenv("PULSE_SERVER");
        started_ = true;
        qputenv("PULSE_SERVER", "unix:" + socket.toLocal8Bit());
        std::unique_ptr<sys::PulseAudio> probe;
        base::testing::waitUntil([&]() {
            if (QFile::exists(socket))
                probe = sys::PulseAudio::connect("Kelto audio test");
            return probe != nullptr || server_.state() == QProcess::NotRunning;
        }, std::chrono::seconds(20));
        return probe ? QString() : QStringLiteral("the private sound server does not answer");
    }

    // Takes the server away, as a crash would.
    void kill()
    {
        server_.kill();
        server_.waitForFinished(10000);
    }

private:
    QTemporaryDir dir_;
    QProcess server_;
    QByteArray saved_server_;
    bool started_ = false;
};

class AudioPulseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString failure = server_.start();
        if (!failure.isEmpty())
            GTEST_SKIP() << failure.toStdString();
        audio_ = sys::PulseAudio::connect("Kelto audio test");
        ASSERT_TRUE(audio_);

        std::optional<sys::AudioSinkInfo> sink = audio_->defaultSink();
        ASSERT_TRUE(sink);
        sink_ = *sink;
    }

    void TearDown() override
    {
        // Every stream of the test ends before its server.
        audio_.reset();
    }

    // Starts a capturer that collects its packets.
    std::unique_ptr<AudioCapturerWin> startCapturer()
    {
        auto capturer = std::make_unique<AudioCapturerWin>();
        const bool started = capturer->start([this](std::unique_ptr<AudioPacket> packet) {
            std::lock_guard lock(packets_lock_);
            packets_.push_back(std::move(packet));
        });
        EXPECT_TRUE(started);
        return capturer;
    }

    std::vector<std::unique_ptr<AudioPacket>> takePackets()
    {
        std::lock_guard lock(packets_lock_);
        return std::move(packets_);
    }

    size_t packetCount()
    {
        std::lock_guard lock(packets_lock_);
        return packets_.size();
    }

    PrivateSoundServer server_;
    std::unique_ptr<sys::PulseAudio> audio_;
    sys::AudioSinkInfo sink_;
    std::mutex packets_lock_;
    std::vector<std::unique_ptr<AudioPacket>> packets_;
};

TEST_F(AudioPulseTest, ToneTravelsThroughCaptureOpusAndPlayback)
{
    std::unique_ptr<sys::AudioCaptureStream> second_monitor = sys::AudioCaptureStream::open(
        audio_.get(), std::string(kSecondSink) + ".monitor", 48000, 2, 1920);
    if (!second_monitor)
        GTEST_SKIP() << "the server has no sink named" << kSecondSink;

    TonePlayer tone(audio_.get());
    ASSERT_TRUE(tone.ok());

    // The player goes to the second sink, so that the capturer does not hear it.
    qputenv("PULSE_SINK", kSecondSink);
    std::unique_ptr<AudioPlayer> player = AudioPlayer::create();
    qunsetenv("PULSE_SINK");
    ASSERT_TRUE(player);

    std::unique_ptr<AudioCapturerWin> capturer = startCapturer();
    AudioEncoder encoder;
    AudioDecoder decoder;
    std::vector<int16_t> played;
    int raw_packets = 0;

    base::testing::waitUntil([&]() {
        for (std::unique_ptr<AudioPacket>& packet : takePackets())
        {
            ++raw_packets;
            EXPECT_EQ(packet->encoding(), proto::desktop::AUDIO_ENCODING_RAW);
            EXPECT_EQ(packet->sampling_rate(), sink_.sampling_rate);
            EXPECT_EQ(packet->channels(), sink_.channels);
            EXPECT_EQ(packet->bytes_per_sample(), AudioPacket::BYTES_PER_SAMPLE_2);
            EXPECT_EQ(packet->data_size(), 1);
            EXPECT_EQ(packet->data(0).size() % (2u * sink_.channels), 0u);

            AudioPacket opus;
            if (!encoder.encode(*packet, &opus))
                continue;
            if (std::unique_ptr<AudioPacket> decoded = decoder.decode(opus))
                player->addPacket(std::move(decoded));
        }

        second_monitor->read([&](const void* data, size_t bytes) {
            if (!data)
                return;
            const int16_t* samples = static_cast<const int16_t*>(data);
            for (size_t i = 0; i < bytes / 2; ++i)
            {
                // Collect from the first sound on; the sink plays silence before.
                if (!played.empty() || std::abs(samples[i]) > 100)
                    played.push_back(samples[i]);
            }
        });
        return played.size() >= 2 * 48000;
    }, std::chrono::seconds(20));

    EXPECT_GT(raw_packets, 10);
    ASSERT_GE(played.size(), 2u * 48000);

    const size_t frames = played.size() / 2;
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE(ch);
        EXPECT_NEAR(test::dominantFrequency(played.data(), frames, 2, ch, 48000, 900, 1100), 1000, 5);
    }
    EXPECT_GT(test::rms(played.data(), played.size()), 2000);
}

TEST_F(AudioPulseTest, SilenceStopsAfterOneSecondAndSoundResumes)
{
    std::unique_ptr<AudioCapturerWin> capturer = startCapturer();

    // Nothing plays: one second of silence passes, then nothing more. A busy machine may feed
    // the capture late, so the silence is awaited before the quiet time is measured.
    const size_t one_second = static_cast<size_t>(sink_.sampling_rate) * sink_.channels * 2;
    size_t silent_bytes = 0;
    auto collect = [&]() {
        for (std::unique_ptr<AudioPacket>& packet : takePackets())
            silent_bytes += packet->data(0).size();
    };
    EXPECT_TRUE(base::testing::waitUntil([&]() {
        collect();
        return silent_bytes > one_second / 2;
    }, std::chrono::seconds(10)));
    base::testing::waitUntil([&]() {
        collect();
        return false;
    }, std::chrono::milliseconds(2000));

    // One second plus at most what one pass of the server's fragments adds.
    EXPECT_LE(silent_bytes, one_second + one_second / 5);

    TonePlayer tone(audio_.get());
    ASSERT_TRUE(tone.ok());
    EXPECT_TRUE(base::testing::waitUntil([&]() { return packetCount() >= 5; }));
}

TEST_F(AudioPulseTest, MutedDeviceSendsNothing)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        GTEST_SKIP() << "pactl is not installed";

    TonePlayer tone(audio_.get());
    ASSERT_TRUE(tone.ok());
    std::unique_ptr<AudioCapturerWin> capturer = startCapturer();
    ASSERT_TRUE(base::testing::waitUntil([&]() { return packetCount() >= 3; }));

    const QString sink = QString::fromStdString(sink_.name);
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("1")}));

    // Packets already on their way may still arrive; after that, nothing.
    base::testing::waitUntil([&]() { return false; }, std::chrono::milliseconds(500));
    takePackets();
    base::testing::waitUntil([&]() { return false; }, std::chrono::milliseconds(1000));
    const size_t while_muted = takePackets().size();

    ASSERT_TRUE(pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("0")}));
    EXPECT_EQ(while_muted, 0u);
    EXPECT_TRUE(base::testing::waitUntil([&]() { return packetCount() >= 3; }));
}

TEST_F(AudioPulseTest, FollowsTheDefaultDevice)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        GTEST_SKIP() << "pactl is not installed";

    std::unique_ptr<AudioCapturerWin> capturer = startCapturer();
    ASSERT_TRUE(base::testing::waitUntil([&]() { return packetCount() >= 1; }));

    QProcess load;
    load.start(QStringLiteral("pactl"),
               {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                QStringLiteral("sink_name=kelto_sink_mono"), QStringLiteral("rate=44100"),
                QStringLiteral("channels=1")});
    ASSERT_TRUE(load.waitForFinished(10000));
    const QString module = QString::fromLatin1(load.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty());
    const QString old_default = QString::fromStdString(sink_.name);
    ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), QStringLiteral("kelto_sink_mono")}));

    bool moved = false;
    {
        TonePlayer tone(audio_.get());
        moved = base::testing::waitUntil([&]() {
            for (std::unique_ptr<AudioPacket>& packet : takePackets())
            {
                // The server may move the new sink to the tone's rate, but not its channels.
                if (packet->channels() == AudioPacket::CHANNELS_MONO)
                    return true;
            }
            return false;
        });
    }

    capturer.reset();
    pactl({QStringLiteral("set-default-sink"), old_default});
    pactl({QStringLiteral("unload-module"), module});
    EXPECT_TRUE(moved);
}

TEST_F(AudioPulseTest, OutputMovesToTheDefaultDeviceWhenItsDeviceGoes)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        GTEST_SKIP() << "pactl is not installed";

    QProcess load;
    load.start(QStringLiteral("pactl"),
               {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                QStringLiteral("sink_name=kelto_sink_gone")});
    ASSERT_TRUE(load.waitForFinished(10000));
    const QString module = QString::fromLatin1(load.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty());

    const QString old_default = QString::fromStdString(sink_.name);
    ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), QStringLiteral("kelto_sink_gone")}));
    std::unique_ptr<AudioPlayer> player = AudioPlayer::create();
    ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), old_default}));
    ASSERT_TRUE(player);

    test::LogLines log;
    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), module}));

    std::unique_ptr<sys::AudioCaptureStream> monitor = sys::AudioCaptureStream::open(
        audio_.get(), sink_.monitor_source_name, 48000, 2, 1920);
    ASSERT_TRUE(monitor);
    std::vector<int16_t> heard;
    int64_t position = 0;
    base::testing::waitUntil([&]() {
        // Twenty more milliseconds each turn keep the player fed.
        for (int i = 0; i < 2; ++i)
        {
            auto packet = std::make_unique<AudioPacket>();
            packet->set_channels(AudioPacket::CHANNELS_STEREO);
            packet->add_data(test::makeTone(1000, 48000, 2, 480, 8000, position));
            position += 480;
            player->addPacket(std::move(packet));
        }
        monitor->read([&](const void* data, size_t bytes) {
            const int16_t* samples = static_cast<const int16_t*>(data);
            for (size_t i = 0; data && i < bytes / 2; ++i)
            {
                if (!heard.empty() || std::abs(samples[i]) > 100)
                    heard.push_back(samples[i]);
            }
        });
        return heard.size() >= 48000;
    }, std::chrono::seconds(10));

    ASSERT_GE(heard.size(), 48000u);
    // The feed here is paced by the test's event loop, so only the presence of sound counts.
    EXPECT_GT(test::rms(heard.data(), heard.size()), 1000);
    EXPECT_FALSE(log.contains(QStringLiteral("WASAPI streaming failed")));
}

TEST_F(AudioPulseTest, UnsupportedDeviceRateFailsTheStart)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        GTEST_SKIP() << "pactl is not installed";

    QProcess load;
    load.start(QStringLiteral("pactl"),
               {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                QStringLiteral("sink_name=kelto_sink_22050"), QStringLiteral("rate=22050")});
    ASSERT_TRUE(load.waitForFinished(10000));
    const QString module = QString::fromLatin1(load.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty());
    const QString old_default = QString::fromStdString(sink_.name);

    bool started = true;
    test::LogLines log;
    if (pactl({QStringLiteral("set-default-sink"), QStringLiteral("kelto_sink_22050")}))
    {
        AudioCapturerWin capturer;
        started = capturer.start([](std::unique_ptr<AudioPacket>) {});
    }

    pactl({QStringLiteral("set-default-sink"), old_default});
    pactl({QStringLiteral("unload-module"), module});
    EXPECT_FALSE(started);
    EXPECT_TRUE(log.contains(QStringLiteral("Host sampling rate is neither 44.1 kHz nor 48 kHz 22050")));
    EXPECT_TRUE(log.contains(QStringLiteral("initialize failed")));
}

TEST_F(AudioPulseTest, SurroundDeviceGivesStereoDownmix)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        GTEST_SKIP() << "pactl is not installed";

    const struct
    {
        const char* name;
        const char* map;
    } layouts[] = {
        { "kelto_sink_51", "channel_map=front-left,front-right,rear-left,rear-right,"
                           "front-center,lfe" },
        { "kelto_sink_71", "channel_map=front-left,front-right,rear-left,rear-right,"
                           "front-center,lfe,side-left,side-right" },
    };
    const QString old_default = QString::fromStdString(sink_.name);

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.name);
        QProcess load;
        load.start(QStringLiteral("pactl"),
                   {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                    QStringLiteral("sink_name=") + QLatin1String(layout.name),
                    QLatin1String(layout.map), QStringLiteral("rate=48000")});
        ASSERT_TRUE(load.waitForFinished(10000));
        const QString module = QString::fromLatin1(load.readAllStandardOutput()).trimmed();
        ASSERT_FALSE(module.isEmpty());

        std::vector<int16_t> heard;
        int channels = 0;
        if (pactl({QStringLiteral("set-default-sink"), QLatin1String(layout.name)}))
        {
            TonePlayer tone(audio_.get());
            ASSERT_TRUE(tone.ok());
            std::unique_ptr<AudioCapturerWin> capturer = startCapturer();
            base::testing::waitUntil([&]() {
                for (std::unique_ptr<AudioPacket>& packet : takePackets())
                {
                    channels = packet->channels();
                    const std::string& data = packet->data(0);
                    const int16_t* samples = reinterpret_cast<const int16_t*>(data.data());
                    heard.insert(heard.end(), samples, samples + data.size() / 2);
                }
                return heard.size() >= 48000;
            }, std::chrono::seconds(10));
        }

        pactl({QStringLiteral("set-default-sink"), old_default});
        pactl({QStringLiteral("unload-module"), module});
        EXPECT_EQ(channels, 2);
        ASSERT_GE(heard.size(), 48000u);
        EXPECT_GT(test::rms(heard.data(), heard.size()), 1000);
    }
}

// A server of its own that the test can take away.
TEST(AudioOutputServerLossTest, LostServerEndsPlaybackCleanly)
{
    PrivateSoundServer server;
    const QString failure = server.start();
    if (!failure.isEmpty())
        GTEST_SKIP() << failure.toStdString();

    std::unique_ptr<AudioPlayer> player = AudioPlayer::create();
    ASSERT_TRUE(player);

    test::LogLines log;
    server.kill();

    // The output tries the server once more, finds none and stays silent.
    EXPECT_TRUE(base::testing::waitUntil(
        [&]() { return log.contains(QStringLiteral("WASAPI streaming failed")); }));
    player.reset();
}

TEST_F(AudioPulseTest, WrapperSendsSerialisedAgentMessages)
{
    TonePlayer tone(audio_.get());
    ASSERT_TRUE(tone.ok());

    std::vector<QByteArray> messages;
    {
        AudioCapturerWrapper wrapper;
        QObject::connect(&wrapper, &AudioCapturerWrapper::sig_sendMessage, &wrapper,
                         [&](const QByteArray& data) { messages.push_back(data); });
        wrapper.start();
        EXPECT_TRUE(base::testing::waitUntil([&]() { return messages.size() >= 12; }));
    }

    // More messages than the serializer has buffers: each queued copy kept its own bytes.
    for (const QByteArray& data : messages)
    {
        proto::internal::DesktopToService message;
        ASSERT_TRUE(message.ParseFromArray(data.constData(), static_cast<int>(data.size())));
        ASSERT_TRUE(message.has_audio_packet());
        EXPECT_EQ(message.audio_packet().encoding(), proto::desktop::AUDIO_ENCODING_RAW);
        EXPECT_EQ(message.audio_packet().sampling_rate(), sink_.sampling_rate);
        ASSERT_EQ(message.audio_packet().data_size(), 1);
        EXPECT_FALSE(message.audio_packet().data(0).empty());
    }
}

} // namespace
} // namespace base
