// A stand-in for the host's desktop session, run as its own process by the desktop window's
// end-to-end test and the change-to-paint benchmark: it accepts one SRP-authenticated client on
// 127.0.0.1 (ephemeral port), announces its capabilities, and once the client's configuration
// arrives captures $DISPLAY with the X11 capturer and sends every changed frame through the
// chosen video encoder. It injects nothing.
//
// Command line: --user U --password P [--codec zstd|vp8|vp9|h264|h265] [--interval ms]
// Standard output, one line each, flushed:
//   PORT <port>                       listening;
//   CONFIG                            the client's configuration arrived, capture starts;
//   FRAME <capture_us> <encode_us>    a changed frame was captured and encoded;
//   KEY <usage> <flags>               a key event from the client (usage in hexadecimal);
//   MOUSE <mask> <x> <y>              a mouse event from the client.
// It ends when standard input closes or after its time limit (--limit seconds, default 120).

#include "base/codec/video_codecs.h"
#include "base/codec/video_encoder.h"
#include "base/desktop/frame.h"
#include "base/desktop/pixel_format.h"
#include "base/desktop/screen_capturer_wrapper.h"
#include "client/testing/scripted_peer.h"
#include "proto/desktop.pb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void say(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::unique_ptr<base::VideoEncoder> makeEncoder(proto::desktop::VideoEncoding encoding)
{
    proto::desktop::Config config;
    config.set_video_encoding(encoding);
    config.set_compress_ratio(8);
    config.set_chroma_subsampling(proto::desktop::CHROMA_SUBSAMPLING_420);
    return base::createVideoEncoder(config);
}

proto::desktop::VideoEncoding encodingOf(const QString& name)
{
    if (name == QLatin1String("vp8"))
        return proto::desktop::VIDEO_ENCODING_VP8;
    if (name == QLatin1String("vp9"))
        return proto::desktop::VIDEO_ENCODING_VP9;
    if (name == QLatin1String("h264"))
        return proto::desktop::VIDEO_ENCODING_H264;
    if (name == QLatin1String("h265"))
        return proto::desktop::VIDEO_ENCODING_H265;
    return proto::desktop::VIDEO_ENCODING_ZSTD;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);

    QCommandLineParser parser;
    parser.addOptions({ { "user", "User name.", "name" },
                        { "password", "Password.", "password" },
                        { "codec", "Video codec.", "codec", "zstd" },
                        { "interval", "Capture interval in ms.", "ms", "5" },
                        { "limit", "Time limit in seconds.", "seconds", "120" } });
    parser.process(application);

    const proto::desktop::VideoEncoding encoding = encodingOf(parser.value("codec"));

    client::testing::ScriptedPeer peer(parser.value("user"), parser.value("password"), 0x7F);

    proto::desktop::HostToClient capabilities;
    capabilities.mutable_capabilities()->set_video_encodings(uint32_t(encoding));
    capabilities.mutable_capabilities()->set_os_type(proto::desktop::Capabilities::OS_TYPE_LINUX);
    peer.setGreeting({ QByteArray::fromStdString(capabilities.SerializeAsString()) });

    std::unique_ptr<base::ScreenCapturerWrapper> capturer;
    std::unique_ptr<base::VideoEncoder> encoder;
    QTimer capture_timer;
    capture_timer.setInterval(parser.value("interval").toInt());

    QObject::connect(&capture_timer, &QTimer::timeout, &application, [&]() {
        if (!capturer)
        {
            capturer = std::make_unique<base::ScreenCapturerWrapper>(
                base::ScreenCapturer::Type::LINUX_X11);
            encoder = makeEncoder(encoding);
        }

        QElapsedTimer timer;
        timer.start();
        const base::Frame* frame = nullptr;
        const base::MouseCursor* cursor = nullptr;
        const int error = capturer->captureFrame(&frame, &cursor);
        const qint64 capture_us = timer.nsecsElapsed() / 1000;
        if (error != 0 || !frame || frame->constUpdatedRegion().isEmpty())
            return;

        timer.restart();
        proto::desktop::HostToClient message;
        if (!encoder || !encoder->encode(frame, message.mutable_video_packet()))
            return;
        const qint64 encode_us = timer.nsecsElapsed() / 1000;

        peer.send(QByteArray::fromStdString(message.SerializeAsString()));
        say(QByteArray("FRAME ") + QByteArray::number(capture_us) + ' ' +
            QByteArray::number(encode_us));
    });

    peer.setHandler([&](const QByteArray& buffer) {
        proto::desktop::ClientToHost message;
        if (!message.ParseFromArray(buffer.constData(), int(buffer.size())))
            return;

        if (message.has_config())
        {
            say("CONFIG");
            QMetaObject::invokeMethod(&capture_timer, qOverload<>(&QTimer::start),
                                      Qt::QueuedConnection);
        }
        if (message.has_key_event())
        {
            say(QByteArray("KEY ") + QByteArray::number(message.key_event().usb_keycode(), 16) +
                ' ' + QByteArray::number(message.key_event().flags()));
        }
        if (message.has_mouse_event())
        {
            say(QByteArray("MOUSE ") + QByteArray::number(message.mouse_event().mask()) + ' ' +
                QByteArray::number(message.mouse_event().x()) + ' ' +
                QByteArray::number(message.mouse_event().y()));
        }
    });

    if (!peer.start())
        return 1;
    say(QByteArray("PORT ") + QByteArray::number(peer.port()));

    // The parent closes our standard input to end us; a time limit bounds a lost parent.
    QSocketNotifier stdin_notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdin_notifier, &QSocketNotifier::activated, &application, [&]() {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            application.quit();
    });
    QTimer::singleShot(parser.value("limit").toInt() * 1000, &application,
                       &QCoreApplication::quit);

    const int result = application.exec();
    capture_timer.stop();
    peer.stop();
    return result;
}
