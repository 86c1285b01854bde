#include "base/audio/audio_encoder.h"
#include "base/audio/audio_test_util.h"
#include "base/recording/webm_file_writer.h"
#include "base/recording/webm_video_encoder.h"
#include "base/desktop/frame_aligned.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace base {
namespace {

using proto::desktop::AudioPacket;
using proto::desktop::VideoPacket;

std::unique_ptr<Frame> makeFrame(int width, int height, int seed)
{
    std::unique_ptr<FrameAligned> frame = FrameAligned::create(QSize(width, height), PixelFormat::ARGB());
    for (int y = 0; y < height; ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(frame->frameData() + y * frame->stride());
        for (int x = 0; x < width; ++x)
            row[x] = 0xFF000000u | static_cast<uint32_t>(((x + seed) & 0xFF) << 16) |
                static_cast<uint32_t>(((y * 2) & 0xFF) << 8) | static_cast<uint32_t>((x ^ y) & 0xFF);
    }
    return frame;
}

// Streams of a file as ffprobe reads them, or an empty array when ffprobe is missing.
QJsonObject probe(const QString& file, const QStringList& extra = {})
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-of"),
                              QStringLiteral("json")} + extra + QStringList{file});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QJsonObject();
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

class WebmFileWriterTest : public ::testing::Test
{
protected:
    QString folder() const { return dir_.path() + QStringLiteral("/records/deep"); }

    QStringList files() const
    {
        return QDir(folder()).entryList({QStringLiteral("*.webm")}, QDir::Files, QDir::Name);
    }

    QTemporaryDir dir_;
};

TEST_F(WebmFileWriterTest, SizeChangeGivesTwoPlayableFiles)
{
    {
        WebmFileWriter writer(folder(), QStringLiteral("office-pc"));
        WebmVideoEncoder video_encoder;
        AudioEncoder audio_encoder;
        int64_t audio_position = 0;

        const QSize sizes[] = {QSize(320, 240), QSize(256, 160)};
        for (const QSize& size : sizes)
        {
            for (int i = 0; i < 6; ++i)
            {
                VideoPacket video;
                std::unique_ptr<Frame> frame = makeFrame(size.width(), size.height(), i * 7);
                ASSERT_TRUE(video_encoder.encode(*frame, &video));
                EXPECT_EQ(video.has_format(), i == 0);
                EXPECT_FALSE(video.data().empty());
                writer.addVideoPacket(video);

                AudioPacket raw;
                raw.set_sampling_rate(AudioPacket::SAMPLING_RATE_48000);
                raw.set_channels(AudioPacket::CHANNELS_STEREO);
                raw.add_data(test::makeTone(1000, 48000, 2, 2880, 8000, audio_position));
                audio_position += 2880;
                AudioPacket opus;
                ASSERT_TRUE(audio_encoder.encode(raw, &opus));
                writer.addAudioPacket(opus);
            }
        }
    }

    const QStringList names = files();
    ASSERT_EQ(names.size(), 2) << names.join(QLatin1Char(' ')).toStdString();
    const QRegularExpression pattern(
        QStringLiteral("^office-pc-\\d{8}-\\d{6}\\.\\d{3}\\.([01])\\.webm$"));
    QStringList counters;
    for (const QString& name : names)
    {
        const QRegularExpressionMatch match = pattern.match(name);
        ASSERT_TRUE(match.hasMatch()) << name.toStdString();
        counters.append(match.captured(1));
    }
    counters.sort();
    EXPECT_EQ(counters, (QStringList{QStringLiteral("0"), QStringLiteral("1")}));

    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffprobe is not installed; the files were not inspected";

    const int widths[] = {320, 256};
    for (const QString& name : names)
    {
        SCOPED_TRACE(name.toStdString());
        const QString path = folder() + QLatin1Char('/') + name;
        const int counter = pattern.match(name).captured(1).toInt();

        const QJsonArray streams =
            probe(path, {QStringLiteral("-show_streams")}).value(QStringLiteral("streams")).toArray();
        ASSERT_EQ(streams.size(), 2);
        bool video = false;
        bool audio = false;
        for (const QJsonValue& value : streams)
        {
            const QJsonObject stream = value.toObject();
            const QString codec = stream.value(QStringLiteral("codec_name")).toString();
            if (codec == QLatin1String("vp8"))
            {
                video = true;
                EXPECT_EQ(stream.value(QStringLiteral("width")).toInt(), widths[counter]);
            }
            else if (codec == QLatin1String("opus"))
            {
                audio = true;
                EXPECT_EQ(stream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("48000"));
                EXPECT_EQ(stream.value(QStringLiteral("channels")).toInt(), 2);
            }
        }
        EXPECT_TRUE(video);
        EXPECT_TRUE(audio);

        // Every file starts with a key frame at time 0.
        const QJsonArray packets =
            probe(path, {QStringLiteral("-show_packets"), QStringLiteral("-select_streams"),
                         QStringLiteral("v")})
                .value(QStringLiteral("packets")).toArray();
        ASSERT_EQ(packets.size(), 6);
        const QJsonObject first = packets.first().toObject();
        EXPECT_EQ(first.value(QStringLiteral("pts")).toInt(-1), 0);
        EXPECT_TRUE(first.value(QStringLiteral("flags")).toString().startsWith(QLatin1Char('K')));
    }
}

VideoPacket fakePacket(proto::desktop::VideoEncoding encoding, bool with_format)
{
    VideoPacket packet;
    packet.set_encoding(encoding);
    packet.set_data(std::string(100, '\x5a'));
    if (with_format)
    {
        packet.mutable_format()->mutable_video_rect()->set_width(64);
        packet.mutable_format()->mutable_video_rect()->set_height(48);
    }
    return packet;
}

TEST_F(WebmFileWriterTest, EncodingChangesAndRefusals)
{
    test::LogLines log;
    {
        WebmFileWriter writer(folder(), QString());

        writer.addVideoPacket(fakePacket(proto::desktop::VIDEO_ENCODING_VP8, true));
        writer.addVideoPacket(fakePacket(proto::desktop::VIDEO_ENCODING_VP8, false));
        EXPECT_EQ(files().size(), 1);

        // VP9 with a format: the VP8 file is closed and a VP9 one opened.
        writer.addVideoPacket(fakePacket(proto::desktop::VIDEO_ENCODING_VP9, true));
        EXPECT_EQ(files().size(), 2);

        // H.264 closes the file; nothing is recorded until VP8 or VP9 comes with a format.
        writer.addVideoPacket(fakePacket(proto::desktop::VIDEO_ENCODING_H264, true));
        EXPECT_TRUE(log.contains(QStringLiteral("Not supported video encoding")));
        writer.addVideoPacket(fakePacket(proto::desktop::VIDEO_ENCODING_VP8, false));
        EXPECT_EQ(files().size(), 2);
        writer.addVideoPacket(fakePacket(proto::desktop::VIDEO_ENCODING_VP8, true));
        EXPECT_EQ(files().size(), 3);
    }

    // An empty name gives a name that begins with a hyphen.
    for (const QString& name : files())
        EXPECT_TRUE(name.startsWith(QLatin1Char('-'))) << name.toStdString();

    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        return;
    const QJsonArray streams =
        probe(folder() + QLatin1Char('/') + files()[1], {QStringLiteral("-show_streams")})
            .value(QStringLiteral("streams")).toArray();
    ASSERT_FALSE(streams.isEmpty());
    EXPECT_EQ(streams.first().toObject().value(QStringLiteral("codec_name")).toString(),
              QStringLiteral("vp9"));
}

TEST_F(WebmFileWriterTest, FolderThatCannotBeCreatedOpensNothing)
{
    QFile blocker(dir_.path() + QStringLiteral("/plain-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    test::LogLines log;
    WebmFileWriter writer(blocker.fileName() + QStringLiteral("/records"), QStringLiteral("pc"));
    writer.addVideoPacket(fakePacket(proto::desktop::VIDEO_ENCODING_VP8, true));
    writer.addVideoPacket(fakePacket(proto::desktop::VIDEO_ENCODING_VP8, false));
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to create path")));
    EXPECT_TRUE(log.contains(QStringLiteral("init failed")));
}

TEST_F(WebmFileWriterTest, OnlyStereoOpusAfterVideoIsRecorded)
{
    AudioEncoder encoder;
    AudioPacket raw;
    raw.set_sampling_rate(AudioPacket::SAMPLING_RATE_48000);
    raw.set_channels(AudioPacket::CHANNELS_STEREO);
    raw.add_data(test::makeTone(1000, 48000, 2, 960));
    AudioPacket opus;
    ASSERT_TRUE(encoder.encode(raw, &opus));
    ASSERT_EQ(opus.data_size(), 1);

    AudioPacket mono = opus;
    mono.set_channels(AudioPacket::CHANNELS_MONO);

    {
        WebmFileWriter writer(folder(), QStringLiteral("pc"));
        writer.addAudioPacket(opus);  // Before any video: no file to write to.
        EXPECT_TRUE(files().isEmpty());
        writer.addVideoPacket(fakePacket(proto::desktop::VIDEO_ENCODING_VP8, true));
        writer.addAudioPacket(mono);
        writer.addAudioPacket(opus);
    }

    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffprobe is not installed";
    ASSERT_EQ(files().size(), 1);
    const QJsonArray packets =
        probe(folder() + QLatin1Char('/') + files()[0],
              {QStringLiteral("-show_packets"), QStringLiteral("-select_streams"), QStringLiteral("a")})
            .value(QStringLiteral("packets")).toArray();
    EXPECT_EQ(packets.size(), 1);
}


TEST_F(WebmFileWriterTest, OpusFramesOfOnePacketFollowEachOther)
{
    AudioEncoder encoder;
    AudioPacket raw;
    raw.set_sampling_rate(AudioPacket::SAMPLING_RATE_48000);
    raw.set_channels(AudioPacket::CHANNELS_STEREO);
    raw.add_data(test::makeTone(1000, 48000, 2, 960));
    AudioPacket one;
    ASSERT_TRUE(encoder.encode(raw, &one));
    ASSERT_EQ(one.data_size(), 1);

    // Two packets of three frames each, written at once.
    AudioPacket three = one;
    three.add_data(one.data(0));
    three.add_data(one.data(0));

    {
        WebmFileWriter writer(folder(), QStringLiteral("pc"));
        writer.addVideoPacket(fakePacket(proto::desktop::VIDEO_ENCODING_VP8, true));
        writer.addAudioPacket(three);
        writer.addAudioPacket(three);
    }

    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffprobe is not installed";
    ASSERT_EQ(files().size(), 1);
    const QJsonArray packets =
        probe(folder() + QLatin1Char('/') + files()[0],
              {QStringLiteral("-show_packets"), QStringLiteral("-select_streams"), QStringLiteral("a")})
            .value(QStringLiteral("packets")).toArray();
    ASSERT_EQ(packets.size(), 6);
    // Milliseconds, the file's time base.
    for (int i = 1; i < packets.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].toObject().value(QStringLiteral("pts")).toInt(-1) -
                      packets[i - 1].toObject().value(QStringLiteral("pts")).toInt(-1),
                  20);
    }
}

} // namespace
} // namespace base
