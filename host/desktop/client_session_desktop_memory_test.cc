// Memory of the desktop sessions over their life: clients connect one after another to a host
// server on 127.0.0.1, each streams a changing picture with one of the codecs and leaves; once
// every client has left, the bytes the process has allocated must be back near what they were
// when no client was connected. A session that leaves anything behind (an encoder, frames,
// buffers) makes the figure grow with every client.

#include "host/desktop/client_session_desktop.h"

#include "base/codec/codec_test_util.h"
#include "base/desktop/frame_simple.h"
#include "base/logging.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/file_log.h"
#include "base/testing/test_support.h"
#include "host/capture_fps.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/testing/desktop_test_client.h"
#include "host/testing/host_test_support.h"

#include <QMutex>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace host {
namespace {

using base::testing::WorkerThread;
using base::testing::waitUntil;
using base::test::allocatedBytes;
using namespace std::chrono_literals;

constexpr uint32_t kManage = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
const QSize kScreenSize(640, 360);
constexpr int kSessions = 50;
constexpr int kFramesPerSession = 2;
// Bytes a session may leave allocated, on average, once it has ended.
constexpr int64_t kLeftPerSession = 2048;

// The sessions alive now, filled on the sessions' threads.
struct SessionList
{
    QMutex mutex;
    QList<QPointer<ClientSessionDesktop>> sessions;
    int configured = 0;

    int alive()
    {
        QMutexLocker lock(&mutex);
        return int(std::count_if(sessions.begin(), sessions.end(),
                                 [](const QPointer<ClientSessionDesktop>& s) { return !s.isNull(); }));
    }
};

SessionList* g_sessions = nullptr;

// A desktop of coloured blocks whose rows move up by |step| block rows, as scrolling does.
std::shared_ptr<base::FrameSimple> scrolledDesktop(int step)
{
    std::shared_ptr<base::FrameSimple> frame = base::FrameSimple::create(kScreenSize);
    constexpr int kBlock = 16;
    for (int y = 0; y < kScreenSize.height(); ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(frame->frameDataAtPos(0, y));
        const uint32_t line = uint32_t(y / kBlock + step);
        for (int x = 0; x < kScreenSize.width(); ++x)
            row[x] = 0xFF000000u | ((line * 2654435761u) ^ (uint32_t(x / kBlock) * 40503u));
    }
    *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), kScreenSize));
    return frame;
}

class DesktopSessionMemoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (allocatedBytes() < 0)
            GTEST_SKIP() << "The allocator of this build cannot count its allocated bytes";

        log_ = std::make_unique<base::testing::ScopedFileLog>();

        ASSERT_TRUE(sys_root_.isValid());
        // Client sessions are served by the user session of the console: the machine has one.
        ASSERT_NE(base::sys::EmulatedSessions().add(
                      base::sys::userNameOf(base::sys::effectiveUserId()), QStringLiteral(":0"),
                      false),
                  base::sys::kInvalidSessionId);
        ASSERT_TRUE(settings_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        setScreenCaptureFps(24);

        port_ = testing::freeLocalPort();
        SystemSettings settings;
        settings.setTcpPort(port_);
        base::UserList users;
        base::User user = base::User::create(QStringLiteral("manager"), QStringLiteral("Secret123"));
        user.sessions = kManage;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        settings.setUserList(users);
        ASSERT_TRUE(settings.save());

        g_sessions = &sessions_;
        ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, [](base::TcpChannel* channel) -> ClientSession* {
            auto* session = new ClientSessionDesktop(channel);
            QObject::connect(session, &ClientSession::sig_clientSessionConfigured, session,
                             []() {
                                 QMutexLocker lock(&g_sessions->mutex);
                                 ++g_sessions->configured;
                             },
                             Qt::DirectConnection);
            QMutexLocker lock(&g_sessions->mutex);
            g_sessions->sessions.append(session);
            return session;
        });

        server_thread_.run([this]() {
            server_ = new Server();
            server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
            server_->start();
        });
    }

    void TearDown() override
    {
        if (IsSkipped())
            return;
        server_thread_.run([this]() {
            delete server_;
            server_ = nullptr;
        });
        ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, {});
        g_sessions = nullptr;
        SystemSettings::setDefaultFolderForTesting(QString());
        log_.reset();
    }

    int configured()
    {
        QMutexLocker lock(&sessions_.mutex);
        return sessions_.configured;
    }

    QPointer<ClientSessionDesktop> lastSession()
    {
        QMutexLocker lock(&sessions_.mutex);
        return sessions_.sessions.isEmpty() ? nullptr : sessions_.sessions.last();
    }

    // One client from login to leaving: it takes a few frames of a scroll with |encoding|.
    void serveOneClient(proto::desktop::VideoEncoding encoding, int seed)
    {
        const int before_sessions = [this]() {
            QMutexLocker lock(&sessions_.mutex);
            return int(sessions_.sessions.size());
        }();
        {
            testing::DesktopTestClient client(port_, QStringLiteral("manager"),
                                              QStringLiteral("Secret123"), kManage);
            ASSERT_TRUE(client.waitForAuthentication());
            ASSERT_TRUE(waitUntil([&]() {
                QMutexLocker lock(&sessions_.mutex);
                return sessions_.sessions.size() > before_sessions;
            }, 20s));
            const QPointer<ClientSessionDesktop> session = lastSession();

            const int before_config = configured();
            client.sendConfig(encoding);
            ASSERT_TRUE(waitUntil([&]() { return configured() > before_config; }, 20s));

            for (int i = 0; i < kFramesPerSession; ++i)
            {
                const int before = client.count();
                std::shared_ptr<const base::Frame> frame = scrolledDesktop(seed * 7 + i);
                ASSERT_TRUE(session);
                QMetaObject::invokeMethod(session.data(), [session, frame]() {
                    if (session)
                        session->encodeScreen(frame, nullptr);
                }, Qt::BlockingQueuedConnection);
                ASSERT_TRUE(client.waitFor(before, testing::hasVideo))
                    << proto::desktop::VideoEncoding_Name(encoding) << " frame " << i;
            }
        }
        // The client has gone: the server ends its session.
        ASSERT_TRUE(waitUntil([this]() { return sessions_.alive() == 0; }, 20s));
    }

    std::unique_ptr<base::testing::ScopedFileLog> log_;
    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    WorkerThread server_thread_;
    Server* server_ = nullptr;
    uint16_t port_ = 0;
    SessionList sessions_;
};

TEST_F(DesktopSessionMemoryTest, AllocatedBytesReturnToIdleAfterFiftySessionsInARow)
{
    const proto::desktop::VideoEncoding encodings[] = {
        proto::desktop::VIDEO_ENCODING_VP8, proto::desktop::VIDEO_ENCODING_VP9,
        proto::desktop::VIDEO_ENCODING_H264, proto::desktop::VIDEO_ENCODING_H265,
        proto::desktop::VIDEO_ENCODING_ZSTD,
    };

    // One client of each codec first: what the libraries set up once for the whole process
    // (tables, the first channel's buffers) is not a session's to give back.
    for (proto::desktop::VideoEncoding encoding : encodings)
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(encoding));
        serveOneClient(encoding, 0);
        if (HasFatalFailure())
            return;
    }
    const int64_t idle = allocatedBytes();

    int64_t peak = idle;
    for (int i = 0; i < kSessions; ++i)
    {
        const proto::desktop::VideoEncoding encoding = encodings[i % std::size(encodings)];
        SCOPED_TRACE(::testing::Message() << "session " << i << " "
                                          << proto::desktop::VideoEncoding_Name(encoding));
        serveOneClient(encoding, i + 1);
        if (HasFatalFailure())
            return;
        peak = std::max(peak, allocatedBytes());
    }

    // What a session frees may reach the allocator a little later (a channel's last buffers on
    // the server's thread): wait for it, bounded. Back within a tenth of the idle figure, and
    // on average less than kLeftPerSession left by each session: a loss that is small beside
    // the whole (a codec library's per-encoder buffers) still adds up over days of clients.
    const int64_t limit = std::min(idle + idle / 10, idle + kSessions * kLeftPerSession);
    waitUntil([&]() { return allocatedBytes() <= limit; }, 10s);
    const int64_t after = allocatedBytes();
    EXPECT_LE(after, idle + idle / 10)
        << "idle " << idle << " bytes, after " << kSessions << " sessions " << after;
    EXPECT_LE(after - idle, kSessions * kLeftPerSession)
        << "idle " << idle << " bytes, after " << kSessions << " sessions " << after;
    std::printf("allocated bytes: idle %lld, after %d sessions %lld, largest between %lld\n",
                static_cast<long long>(idle), kSessions, static_cast<long long>(after),
                static_cast<long long>(peak));
}

} // namespace
} // namespace host
