#pragma once

// A desktop client at the protocol level for host tests: it logs in with SRP on a thread of its
// own, keeps every HostToClient it receives, sends input, configuration and extensions, and can
// stop reading to let the host's queue fill.

#include "base/codec/video_decoder.h"
#include "base/desktop/frame_simple.h"
#include "base/net/tcp_channel.h"
#include "base/peer/client_authenticator.h"
#include "base/testing/test_support.h"
#include "proto/desktop.pb.h"

#include <QMutex>
#include <QPoint>
#include <QSemaphore>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace host::testing {

class DesktopTestClient
{
public:
    using Match = std::function<bool(const proto::desktop::HostToClient&)>;

    DesktopTestClient(uint16_t port, const QString& user, const QString& password, uint32_t type)
    {
        thread_.run([&]() {
            auto* authenticator = new base::ClientAuthenticator();
            authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
            authenticator->setUserName(user);
            authenticator->setPassword(password);
            authenticator->setSessionType(type);
            channel_ = new base::TcpChannel(authenticator);
            QObject::connect(channel_, &base::TcpChannel::sig_authenticated, channel_, [this]() {
                channel_->resume();
                authenticated_ = true;
            });
            QObject::connect(channel_, &base::TcpChannel::sig_errorOccurred, channel_,
                             [this](base::TcpChannel::ErrorCode) { failed_ = true; });
            QObject::connect(channel_, &base::TcpChannel::sig_messageReceived, channel_,
                             [this](uint8_t, const QByteArray& buffer) {
                                 proto::desktop::HostToClient message;
                                 if (!message.ParseFromArray(buffer.constData(), int(buffer.size())))
                                     return;
                                 QMutexLocker lock(&mutex_);
                                 messages_.append(message);
                             });
            channel_->connectTo(QStringLiteral("127.0.0.1"), port);
        });
    }

    ~DesktopTestClient()
    {
        resumeReading();
        thread_.run([this]() { delete channel_; });
    }

    bool waitForAuthentication()
    {
        using namespace std::chrono_literals;
        return base::testing::waitUntil([this]() { return authenticated_ || failed_; }, 20s) &&
               authenticated_;
    }
    bool failed() const { return failed_; }

    void send(const proto::desktop::ClientToHost& message)
    {
        const QByteArray buffer = QByteArray::fromStdString(message.SerializeAsString());
        thread_.run([this, buffer]() { channel_->send(0, buffer); });
    }

    void sendExtension(const char* name, const google::protobuf::MessageLite& payload)
    {
        proto::desktop::ClientToHost message;
        message.mutable_extension()->set_name(name);
        message.mutable_extension()->set_data(payload.SerializeAsString());
        send(message);
    }

    void sendConfig(proto::desktop::VideoEncoding encoding)
    {
        proto::desktop::ClientToHost message;
        proto::desktop::Config* config = message.mutable_config();
        config->set_video_encoding(encoding);
        config->set_audio_encoding(proto::desktop::AUDIO_ENCODING_OPUS);
        config->set_compress_ratio(3);
        send(message);
    }

    // A press and a release.
    void sendKey(uint32_t usb_keycode)
    {
        for (uint32_t flags : { uint32_t(proto::desktop::KeyEvent::PRESSED), 0u })
        {
            proto::desktop::ClientToHost message;
            message.mutable_key_event()->set_usb_keycode(usb_keycode);
            message.mutable_key_event()->set_flags(flags);
            send(message);
        }
    }

    void sendLeftClick(const QPoint& pos)
    {
        for (uint32_t mask : { uint32_t(proto::desktop::MouseEvent::LEFT_BUTTON), 0u })
        {
            proto::desktop::ClientToHost message;
            message.mutable_mouse_event()->set_x(pos.x());
            message.mutable_mouse_event()->set_y(pos.y());
            message.mutable_mouse_event()->set_mask(mask);
            send(message);
        }
    }

    QList<proto::desktop::HostToClient> messages() const
    {
        QMutexLocker lock(&mutex_);
        return messages_;
    }
    int count() const { return messages().size(); }

    // Waits for a message after the first |after| that |match| accepts and returns it.
    std::optional<proto::desktop::HostToClient> waitFor(
        int after, const Match& match, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::optional<proto::desktop::HostToClient> found;
        base::testing::waitUntil([&]() {
            const QList<proto::desktop::HostToClient> list = messages();
            for (int i = after; i < list.size(); ++i)
            {
                if (match(list[i]))
                {
                    found = list[i];
                    return true;
                }
            }
            return false;
        }, timeout);
        return found;
    }

    // The client's thread waits (at most 60 s) instead of reading until resumeReading().
    void stopReading()
    {
        QMetaObject::invokeMethod(channel_, [gate = gate_]() { gate->tryAcquire(1, 60000); },
                                  Qt::QueuedConnection);
    }
    void resumeReading()
    {
        if (gate_->available() == 0)
            gate_->release();
    }

private:
    base::testing::WorkerThread thread_;
    base::TcpChannel* channel_ = nullptr;
    std::atomic<bool> authenticated_{ false };
    std::atomic<bool> failed_{ false };
    mutable QMutex mutex_;
    QList<proto::desktop::HostToClient> messages_;
    std::shared_ptr<QSemaphore> gate_ = std::make_shared<QSemaphore>(0);
};

inline bool hasVideo(const proto::desktop::HostToClient& m)
{
    return m.has_video_packet() && !m.video_packet().data().empty();
}

// Decodes the video packets of |messages| in order and returns the last picture; null when a
// packet is not of |encoding| or does not decode.
inline std::unique_ptr<base::FrameSimple> decodeAll(
    proto::desktop::VideoEncoding encoding, const QList<proto::desktop::HostToClient>& messages)
{
    std::unique_ptr<base::VideoDecoder> decoder = base::VideoDecoder::create(encoding);
    std::unique_ptr<base::FrameSimple> frame;
    for (const proto::desktop::HostToClient& m : messages)
    {
        if (!hasVideo(m))
            continue;
        const proto::desktop::VideoPacket& packet = m.video_packet();
        if (packet.encoding() != encoding)
            return nullptr;
        if (packet.has_format())
        {
            frame = base::FrameSimple::create(
                QSize(packet.format().video_rect().width(), packet.format().video_rect().height()));
        }
        if (!frame || !decoder->decode(packet, frame.get()))
            return nullptr;
    }
    return frame;
}

} // namespace host::testing
