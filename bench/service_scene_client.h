// The service scene bench's desktop client: the project's own client side on a thread of its
// own, an SRP login over an encrypted channel on 127.0.0.1, decoding every video packet into its
// picture.

#ifndef BENCH_SERVICE_SCENE_CLIENT_H
#define BENCH_SERVICE_SCENE_CLIENT_H

#include "bench/service_scene_service.h"

namespace bench::service_scene {

// ------------------------------------------------------------------------------------------
// A desktop client that decodes every packet.

// KELTO_BENCH_CLIENT_NICE: the nice value of the threads that receive, decode and look at the
// picture, e.g. the service's own beside a CPU hog, so that what is measured is the host and not
// a viewer starved on the host's machine (a real viewer has a machine of its own). Sets the
// calling thread's; returns its value before, or nothing when the variable is not set.
inline std::optional<int> setClientPriority()
{
    bool given = false;
    const int nice = qEnvironmentVariableIntValue("KELTO_BENCH_CLIENT_NICE", &given);
    if (!given)
        return std::nullopt;
    const id_t thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int before = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0)
        return std::nullopt;
    if (::setpriority(PRIO_PROCESS, thread, nice) != 0)
    {
        std::fprintf(stderr, "[service_scene_bench] a client thread keeps its priority: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    return before;
}

class Client
{
public:
    Client()
    {
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(&context_, []() { setClientPriority(); }, Qt::BlockingQueuedConnection);
    }

    ~Client()
    {
        QMetaObject::invokeMethod(&context_, [this]() {
            delete channel_;
            channel_ = nullptr;
            context_.moveToThread(QCoreApplication::instance()->thread());
        }, Qt::BlockingQueuedConnection);
        thread_.stop();
    }

    // Logs in, configures |encoding| and waits for a whole picture of |screen|.
    bool connect(uint16_t port, proto::desktop::VideoEncoding encoding, const QSize& screen)
    {
        decoder_ = base::VideoDecoder::create(encoding);
        if (!decoder_)
            return false;
        QMetaObject::invokeMethod(&context_, [this, port]() {
            auto* authenticator = new base::ClientAuthenticator();
            authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
            authenticator->setUserName(QLatin1String(kUser));
            authenticator->setPassword(QLatin1String(kPassword));
            authenticator->setSessionType(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
            channel_ = new base::TcpChannel(authenticator);
            QObject::connect(channel_, &base::TcpChannel::sig_authenticated, channel_, [this]() {
                channel_->resume();
                authenticated_ = true;
            });
            QObject::connect(channel_, &base::TcpChannel::sig_errorOccurred, channel_,
                             [this](base::TcpChannel::ErrorCode) { failed_ = true; });
            QObject::connect(channel_, &base::TcpChannel::sig_messageReceived, channel_,
                             [this](uint8_t, const QByteArray& buffer) { onMessage(buffer); });
            channel_->connectTo(QStringLiteral("127.0.0.1"), port);
        }, Qt::BlockingQueuedConnection);

        if (!waitFor([this]() { return (authenticated_ && capabilities_) || failed_; }, 60000) || failed_)
            return false;

        proto::desktop::ClientToHost message;
        proto::desktop::Config* config = message.mutable_config();
        config->set_flags(proto::desktop::ENABLE_CURSOR_SHAPE | proto::desktop::ENABLE_CLIPBOARD |
                          proto::desktop::DISABLE_EFFECTS | proto::desktop::DISABLE_WALLPAPER);
        config->set_video_encoding(encoding);
        // zstd in the 32-bit format.
        proto::desktop::PixelFormat* format = config->mutable_pixel_format();
        format->set_bits_per_pixel(32);
        format->set_red_max(255);
        format->set_green_max(255);
        format->set_blue_max(255);
        format->set_red_shift(16);
        format->set_green_shift(8);
        format->set_blue_shift(0);
        config->set_compress_ratio(8);
        config->set_audio_encoding(proto::desktop::AUDIO_ENCODING_OPUS);
        const QByteArray buffer = QByteArray::fromStdString(message.SerializeAsString());
        QMetaObject::invokeMethod(&context_, [this, buffer]() { channel_->send(0, buffer); },
                                  Qt::BlockingQueuedConnection);

        return waitFor([this, screen]() {
            QMutexLocker lock(&mutex_);
            return (picture_ && picture_->size() == screen) || failed_;
        }, 60000) && !failed_;
    }

    double bytes() const
    {
        QMutexLocker lock(&mutex_);
        return bytes_;
    }

    int packets() const
    {
        QMutexLocker lock(&mutex_);
        return packets_;
    }

    bool failed() const { return failed_; }

    // Every video packet from now on is written to |path| as one line: arrival (epoch seconds),
    // bytes of the message, whether it announced a size, the area of its dirty rectangles.
    void tracePackets(const QString& path)
    {
        QMutexLocker lock(&mutex_);
        trace_.setFileName(path);
        if (!trace_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return;
        trace_.write("# epoch\tbytes\tformat\tdirty_area\n");
    }

    // A line of |text| in the trace, e.g. a scene's start and freeze.
    void traceNote(const QString& text)
    {
        QMutexLocker lock(&mutex_);
        if (trace_.isOpen())
            trace_.write(QStringLiteral("# %1\n").arg(text).toUtf8());
    }

    QSize pictureSize() const
    {
        QMutexLocker lock(&mutex_);
        return picture_ ? picture_->size() : QSize();
    }

    // From now on, the time of the first decoded picture that shows |probe| is kept.
    void expect(const bench::ColourProbe& probe)
    {
        QMutexLocker lock(&mutex_);
        probe_ = probe;
        seen_at_.reset();
    }

    std::optional<Clock::time_point> seenAt() const
    {
        QMutexLocker lock(&mutex_);
        return seen_at_;
    }

    Clock::time_point lastPacketAt() const
    {
        QMutexLocker lock(&mutex_);
        return last_packet_at_;
    }

    double psnrAgainst(const base::Frame& truth) const
    {
        QMutexLocker lock(&mutex_);
        if (!picture_ || picture_->size() != truth.size())
            return NAN;
        return bench::psnr(truth, *picture_);
    }

private:
    void onMessage(const QByteArray& buffer)
    {
        proto::desktop::HostToClient message;
        if (!message.ParseFromArray(buffer.constData(), int(buffer.size())))
            return;
        QMutexLocker lock(&mutex_);
        bytes_ += double(buffer.size());
        if (message.has_capabilities())
            capabilities_ = true;
        if (!message.has_video_packet() || message.video_packet().data().empty())
            return;
        const proto::desktop::VideoPacket& packet = message.video_packet();
        last_packet_at_ = Clock::now();
        if (trace_.isOpen())
        {
            qint64 area = 0;
            for (const proto::desktop::Rect& rect : packet.dirty_rect())
                area += qint64(rect.width()) * rect.height();
            trace_.write(QStringLiteral("%1\t%2\t%3\t%4\n")
                             .arg(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 0, 'f', 3)
                             .arg(buffer.size()).arg(packet.has_format() ? 1 : 0).arg(area)
                             .toUtf8());
        }
        if (packet.has_format())
        {
            picture_ = base::FrameSimple::create(
                QSize(packet.format().video_rect().width(), packet.format().video_rect().height()));
        }
        if (!picture_ || !decoder_->decode(packet, picture_.get()))
            failed_ = true;
        else if (probe_ && !seen_at_ &&
                 probe_->matches(reinterpret_cast<const uint32_t*>(picture_->frameData()),
                                 picture_->stride() / 4, picture_->size()))
            seen_at_ = Clock::now();
        ++packets_;
    }

    base::Thread thread_{ base::Thread::ASIO_DISPATCHER };
    QObject context_;
    base::TcpChannel* channel_ = nullptr;
    std::unique_ptr<base::VideoDecoder> decoder_;
    std::atomic<bool> authenticated_{ false };
    std::atomic<bool> capabilities_{ false };
    std::atomic<bool> failed_{ false };

    mutable QMutex mutex_;
    std::unique_ptr<base::FrameSimple> picture_;
    std::optional<bench::ColourProbe> probe_;
    std::optional<Clock::time_point> seen_at_;
    Clock::time_point last_packet_at_;
    double bytes_ = 0;
    int packets_ = 0;
    QFile trace_;
};

} // namespace bench::service_scene

#endif // BENCH_SERVICE_SCENE_CLIENT_H
