#include "bench/scene_session.h"

#include "base/codec/video_decoder.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/desktop/frame_simple.h"
#include "base/net/tcp_channel.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/free_ports.h"
#include "base/thread.h"
#include "host/desktop/client_session_desktop.h"
#include "host/server/server.h"
#include "host/desktop/stat_counter.h"
#include "host/system_settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QRegion>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <deque>
#include <vector>

namespace {

QMutex g_session_mutex;
std::atomic<bool> g_configured{ false };

// Runs |function| on |thread| through a context object living there, and waits.
template <class Function>
void runOn(QObject* context, Function function)
{
    QMetaObject::invokeMethod(context, function, Qt::BlockingQueuedConnection);
}

bool waitFor(const std::function<bool()>& done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done())
    {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

} // namespace

base::ScopedCryptoInitializer& crypto()
{
    // The crypto library starts once per process.
    static base::ScopedCryptoInitializer initializer;
    return initializer;
}

struct SceneSession::State
{
    // The host serves client sessions through the console's user session: an emulated machine
    // with one, whatever the bench machine's own sessions.
    base::sys::ScopedSysRoot sys_root;
    QTemporaryDir settings_dir;
    base::Thread server_thread{ base::Thread::ASIO_DISPATCHER };
    base::Thread client_thread{ base::Thread::ASIO_DISPATCHER };
    std::unique_ptr<QObject> server_context;
    std::unique_ptr<QObject> client_context;
    host::Server* server = nullptr;
    base::TcpChannel* channel = nullptr;
    QPointer<host::ClientSessionDesktop> session;
    proto::desktop::VideoEncoding encoding = proto::desktop::VIDEO_ENCODING_ZSTD;

    std::atomic<bool> authenticated{ false };
    std::atomic<bool> failed{ false };
    std::atomic<bool> capabilities{ false };

    // Shared between the capture loop and the client thread.
    mutable QMutex mutex;
    std::deque<Clock::time_point> submitted;  // Capture times of frames not yet received.
    std::vector<double> latencies_ms;
    double bytes = 0;
    int packets = 0;
    std::shared_ptr<base::FrameSimple> picture;
    std::unique_ptr<base::VideoDecoder> decoder;
    uint64_t sent_before = 0;

    // Frames handed to the session and not yet encoded; while one is, later captures only
    // add their changes to |skipped|, as a busy agent's next frame would carry them.
    std::shared_ptr<std::atomic<int>> in_flight = std::make_shared<std::atomic<int>>(0);
    QRegion skipped;
    Clock::time_point skipped_since;
};

SceneSession::SceneSession()
    : state_(std::make_unique<State>())
{
}

SceneSession::~SceneSession()
{
    State* s = state_.get();
    if (s->client_context)
    {
        runOn(s->client_context.get(), [s]() {
            delete s->channel;
            s->channel = nullptr;
            s->client_context.reset();
        });
    }
    if (s->server_context)
    {
        runOn(s->server_context.get(), [s]() {
            delete s->server;
            s->server = nullptr;
            s->server_context.reset();
        });
    }
    s->client_thread.stop();
    s->server_thread.stop();
    host::ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, {});
    host::SystemSettings::setDefaultFolderForTesting(QString());
}

bool SceneSession::start(proto::desktop::VideoEncoding encoding)
{
    State* s = state_.get();
    s->encoding = encoding;
    if (!crypto().isSucceeded() || !s->settings_dir.isValid() || !s->sys_root.isValid())
        return false;
    if (base::sys::EmulatedSessions().add(QStringLiteral("bench"), QStringLiteral(":0"), false) ==
        base::sys::kInvalidSessionId)
    {
        return false;
    }

    host::SystemSettings::setDefaultFolderForTesting(s->settings_dir.path());
    const uint16_t port = base::testing::freeListenPorts();
    {
        host::SystemSettings settings;
        settings.setTcpPort(port);
        // The host would look for updates after five minutes; a bench reaches nothing beyond 127.0.0.1.
        settings.setAutoUpdateEnabled(false);
        base::UserList users;
        base::User user = base::User::create("bench", "Bench12345");
        user.sessions = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        settings.setUserList(users);
        if (!settings.save())
            return false;
    }

    static QPointer<host::ClientSessionDesktop> created;
    created = nullptr;
    g_configured = false;
    host::ClientSession::setCreator(
        proto::peer::SESSION_TYPE_DESKTOP_MANAGE, [](base::TcpChannel* channel) -> host::ClientSession* {
            auto* session = new host::ClientSessionDesktop(channel);
            QObject::connect(session, &host::ClientSession::sig_clientSessionConfigured, session,
                             []() { g_configured = true; }, Qt::DirectConnection);
            QMutexLocker lock(&g_session_mutex);
            created = session;
            return session;
        });

    s->server_thread.start();
    s->client_thread.start();
    s->server_context = std::make_unique<QObject>();
    s->server_context->moveToThread(&s->server_thread);
    s->client_context = std::make_unique<QObject>();
    s->client_context->moveToThread(&s->client_thread);

    runOn(s->server_context.get(), [s]() {
        s->server = new host::Server();
        s->server->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
        s->server->start();
    });

    s->decoder = base::VideoDecoder::create(encoding);
    runOn(s->client_context.get(), [s, port]() {
        auto* authenticator = new base::ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName(QStringLiteral("bench"));
        authenticator->setPassword(QStringLiteral("Bench12345"));
        authenticator->setSessionType(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
        s->channel = new base::TcpChannel(authenticator);
        QObject::connect(s->channel, &base::TcpChannel::sig_authenticated, s->channel, [s]() {
            s->channel->resume();
            s->authenticated = true;
        });
        QObject::connect(s->channel, &base::TcpChannel::sig_errorOccurred, s->channel,
                         [s](base::TcpChannel::ErrorCode) { s->failed = true; });
        QObject::connect(s->channel, &base::TcpChannel::sig_messageReceived, s->channel,
                         [s](uint8_t, const QByteArray& buffer) {
            const Clock::time_point now = Clock::now();
            proto::desktop::HostToClient message;
            if (!message.ParseFromArray(buffer.constData(), int(buffer.size())))
                return;
            if (message.has_capabilities())
                s->capabilities = true;
            if (!message.has_video_packet() || message.video_packet().data().empty())
                return;
            const proto::desktop::VideoPacket& packet = message.video_packet();
            QMutexLocker lock(&s->mutex);
            if (packet.has_format())
            {
                s->picture = base::FrameSimple::create(QSize(packet.format().video_rect().width(),
                                                             packet.format().video_rect().height()));
            }
            if (!s->picture || !s->decoder->decode(packet, s->picture.get()))
                s->failed = true;
            s->bytes += double(buffer.size());
            ++s->packets;
            if (!s->submitted.empty())
            {
                s->latencies_ms.push_back(
                    std::chrono::duration<double, std::milli>(now - s->submitted.front()).count());
                s->submitted.pop_front();
            }
        });
        s->channel->connectTo(QStringLiteral("127.0.0.1"), port);
    });

    if (!waitFor([s]() { return (s->authenticated && s->capabilities) || s->failed; }, 20000) ||
        s->failed)
    {
        return false;
    }
    {
        QMutexLocker lock(&g_session_mutex);
        s->session = created;
    }
    if (!s->session)
        return false;

    proto::desktop::ClientToHost message;
    message.mutable_config()->set_video_encoding(encoding);
    message.mutable_config()->set_compress_ratio(8);
    message.mutable_config()->set_audio_encoding(proto::desktop::AUDIO_ENCODING_OPUS);
    const QByteArray buffer = QByteArray::fromStdString(message.SerializeAsString());
    runOn(s->client_context.get(), [s, buffer]() { s->channel->send(0, buffer); });

    return waitFor([]() { return g_configured.load(); }, 20000);
}

bool SceneSession::submit(const base::Frame& frame, Clock::time_point changed_at)
{
    State* s = state_.get();
    if (s->in_flight->load() > 0)
    {
        s->skipped += frame.constUpdatedRegion();
        if (s->skipped_since.time_since_epoch().count() == 0)
            s->skipped_since = changed_at;
        return false;
    }

    std::shared_ptr<base::FrameSimple> copy = base::FrameSimple::create(frame.size());
    copy->copyPixelsFrom(frame, QPoint(0, 0), QRect(QPoint(0, 0), frame.size()));
    copy->copyFrameInfoFrom(frame);
    *copy->updatedRegion() += s->skipped;
    s->skipped = QRegion();
    // A change first seen by a skipped capture is timed from that capture.
    const Clock::time_point first_seen =
        s->skipped_since.time_since_epoch().count() ? s->skipped_since : changed_at;
    s->skipped_since = Clock::time_point();
    {
        QMutexLocker lock(&s->mutex);
        s->submitted.push_back(first_seen);
    }
    QPointer<host::ClientSessionDesktop> session = s->session;
    std::shared_ptr<const base::Frame> shared = copy;
    std::shared_ptr<std::atomic<int>> in_flight = s->in_flight;
    ++*in_flight;
    QMetaObject::invokeMethod(session.data(), [session, shared, in_flight]() {
        if (session)
            session->encodeScreen(shared, nullptr);
        --*in_flight;
    }, Qt::QueuedConnection);
    return true;
}

bool SceneSession::drain(const base::Frame* latest)
{
    State* s = state_.get();
    // Changes that only skipped captures saw go out with one more frame.
    if (!s->skipped.isEmpty() && latest)
    {
        waitFor([s]() { return s->in_flight->load() == 0; }, 20000);
        QRegion none;
        std::shared_ptr<base::FrameSimple> copy = base::FrameSimple::create(latest->size());
        copy->copyPixelsFrom(*latest, QPoint(0, 0), QRect(QPoint(0, 0), latest->size()));
        *copy->updatedRegion() = none;
        submit(*copy, Clock::now());
    }
    uint64_t sent = 0;
    QPointer<host::ClientSessionDesktop> session = s->session;
    if (!session)
        return false;
    QMetaObject::invokeMethod(session.data(), [session, &sent]() {
        if (session)
            sent = session->statCounter()->videoPackets();
    }, Qt::BlockingQueuedConnection);
    return waitFor([s, sent]() {
        QMutexLocker lock(&s->mutex);
        return uint64_t(s->packets) + s->sent_before >= sent || s->failed;
    }, 20000) && !s->failed;
}

bool SceneSession::settle()
{
    State* s = state_.get();
    QPointer<host::ClientSessionDesktop> session = s->session;
    bool pending = true;
    const bool settled = waitFor([&]() {
        if (!session)
            return true;
        QMetaObject::invokeMethod(session.data(), [session, &pending]() {
            pending = session && session->isRefinementPending();
        }, Qt::BlockingQueuedConnection);
        return !pending;
    }, 30000);
    return settled && drain();
}

void SceneSession::resetFigures()
{
    State* s = state_.get();
    QMutexLocker lock(&s->mutex);
    s->sent_before += uint64_t(s->packets);
    s->packets = 0;
    s->bytes = 0;
    s->latencies_ms.clear();
    s->submitted.clear();
}

double SceneSession::receivedBytes() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->bytes;
}

int SceneSession::receivedPackets() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->packets;
}

double SceneSession::latencyMeanMs() const
{
    QMutexLocker lock(&state_->mutex);
    const std::vector<double>& v = state_->latencies_ms;
    if (v.empty())
        return 0;
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum / double(v.size());
}

double SceneSession::latencyMaxMs() const
{
    QMutexLocker lock(&state_->mutex);
    const std::vector<double>& v = state_->latencies_ms;
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

double SceneSession::latencyP50Ms() const
{
    QMutexLocker lock(&state_->mutex);
    std::vector<double> v = state_->latencies_ms;
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + qsizetype(v.size() / 2), v.end());
    return v[v.size() / 2];
}

bool SceneSession::failed() const
{
    return state_->failed;
}

std::shared_ptr<const base::Frame> SceneSession::picture() const
{
    QMutexLocker lock(&state_->mutex);
    if (!state_->picture)
        return nullptr;
    std::shared_ptr<base::FrameSimple> copy = base::FrameSimple::create(state_->picture->size());
    copy->copyPixelsFrom(*state_->picture, QPoint(0, 0),
                         QRect(QPoint(0, 0), state_->picture->size()));
    return copy;
}
