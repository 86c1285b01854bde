// Authenticated connections per second to the host server, against a bare TCP server with the
// same accounts and the same server authenticator, measured in the same iteration.
//
// Each iteration opens one connection to each: SRP login, then the first message of the
// session ("hello" from the host's session once it runs on its own thread; the bare server
// resumes the channel and sends the same greeting itself), then close. The argument chooses the
// cipher both ends agree on: 0 ChaCha20-Poly1305, 1 AES-256-GCM. Reported: host_conn_per_s,
// bare_conn_per_s and host_over_bare (the ratio of the two rates; 1 means the host's intake
// costs nothing beyond the handshake).

#include "base/crypto/scoped_crypto_initializer.h"
#include "base/net/tcp_channel.h"
#include "base/net/tcp_server.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user_list.h"
#include "base/sys/cpu_info.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/scoped_sys_root.h"
#include "base/thread.h"
#include "bench/bench_worker.h"
#include "host/client_session.h"
#include "host/server/server.h"
#include "host/system_settings.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTemporaryDir>

#include <asio/ip/tcp.hpp>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

using bench::Worker;
using bench::freePort;

using Clock = std::chrono::steady_clock;

class GreetingSession final : public host::ClientSession
{
public:
    explicit GreetingSession(base::TcpChannel* channel) : host::ClientSession(channel) {}

protected:
    void onStarted() final { sendMessage(QByteArrayLiteral("hello")); }
    void onReceived(const QByteArray&) final {}
};

class Rig
{
public:
    Rig()
    {
        host::SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        // Connections are served by the user session of the console: the machine has one.
        base::sys::EmulatedSessions().add(QStringLiteral("bench"), QStringLiteral(":0"), false);
        for (proto::peer::SessionType type : { proto::peer::SESSION_TYPE_DESKTOP_VIEW })
        {
            host::ClientSession::setCreator(type, [](base::TcpChannel* channel) -> host::ClientSession* {
                return new GreetingSession(channel);
            });
        }

        auto users = std::make_shared<base::UserList>();
        base::User user = base::User::create("bench", "Secret123");
        user.sessions = proto::peer::SESSION_TYPE_DESKTOP_VIEW;
        user.flags = base::User::FLAG_ENABLED;
        users->add(user);

        host_port_ = freePort();
        host::SystemSettings settings;
        settings.setTcpPort(host_port_);
        // The host would look for updates after five minutes; a bench reaches nothing beyond 127.0.0.1.
        settings.setAutoUpdateEnabled(false);
        settings.setUserList(*users);
        settings.setOneTimePasswordExpire(std::chrono::milliseconds(0));
        settings.save();
        users->setSeedKey(settings.userList()->seedKey());

        server_worker_.run([&]() {
            server_ = new host::Server();
            server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
            server_->start();

            bare_ = new base::TcpServer();
            bare_->setUserList(users);
            QObject::connect(bare_, &base::TcpServer::sig_newConnection, bare_, [this]() {
                while (bare_->hasPendingConnections())
                {
                    base::TcpChannel* channel = bare_->nextPendingConnection();
                    channel->setParent(bare_);
                    QObject::connect(channel, &base::TcpChannel::sig_errorOccurred, channel,
                                     &QObject::deleteLater);
                    channel->resume();
                    channel->send(0, QByteArrayLiteral("hello"));
                }
            });
            bare_->start(0, QStringLiteral("127.0.0.1"));
            bare_port_ = bare_->localPort();
        });
    }

    ~Rig()
    {
        server_worker_.run([&]() {
            delete bare_;
            delete server_;
        });
        host::SystemSettings::setDefaultFolderForTesting(QString());
    }

    // Seconds from connecting to the greeting; 0 on failure.
    double connectOnce(uint16_t port)
    {
        QSemaphore done;
        bool greeted = false;
        base::TcpChannel* channel = nullptr;
        const Clock::time_point start = Clock::now();
        client_worker_.run([&]() {
            auto* authenticator = new base::ClientAuthenticator();
            authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
            authenticator->setUserName(QStringLiteral("bench"));
            authenticator->setPassword(QStringLiteral("Secret123"));
            authenticator->setSessionType(proto::peer::SESSION_TYPE_DESKTOP_VIEW);
            channel = new base::TcpChannel(authenticator);
            QObject::connect(channel, &base::TcpChannel::sig_authenticated, channel,
                             [&channel]() { channel->resume(); });
            QObject::connect(channel, &base::TcpChannel::sig_messageReceived, channel,
                             [&](uint8_t, const QByteArray&) {
                                 if (!greeted)
                                 {
                                     greeted = true;
                                     done.release();
                                 }
                             });
            QObject::connect(channel, &base::TcpChannel::sig_errorOccurred, channel,
                             [&](base::TcpChannel::ErrorCode) { done.release(); });
            channel->connectTo(QStringLiteral("127.0.0.1"), port);
        });
        const bool finished = done.tryAcquire(1, 30000);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        client_worker_.run([&]() { delete channel; });
        return (finished && greeted) ? seconds : 0.0;
    }

    uint16_t hostPort() const { return host_port_; }
    uint16_t barePort() const { return bare_port_; }

private:
    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    Worker server_worker_;
    Worker client_worker_;
    host::Server* server_ = nullptr;
    base::TcpServer* bare_ = nullptr;
    uint16_t host_port_ = 0;
    uint16_t bare_port_ = 0;
};

void BM_AuthenticatedConnections(benchmark::State& state)
{
    base::sys::setCpuAesOverrideForTesting(state.range(0) != 0);
    Rig rig;
    double host_seconds = 0;
    double bare_seconds = 0;
    int64_t count = 0;

    for (auto _ : state)
    {
        const double host_time = rig.connectOnce(rig.hostPort());
        const double bare_time = rig.connectOnce(rig.barePort());
        if (host_time == 0 || bare_time == 0)
        {
            state.SkipWithError("connection failed");
            break;
        }
        host_seconds += host_time;
        bare_seconds += bare_time;
        ++count;
    }

    base::sys::setCpuAesOverrideForTesting(std::nullopt);
    if (count == 0 || host_seconds <= 0 || bare_seconds <= 0)
        return;
    state.SetLabel(state.range(0) ? "aes256_gcm" : "chacha20_poly1305");
    state.counters["host_conn_per_s"] = static_cast<double>(count) / host_seconds;
    state.counters["bare_conn_per_s"] = static_cast<double>(count) / bare_seconds;
    state.counters["host_over_bare"] = bare_seconds / host_seconds;
}
BENCHMARK(BM_AuthenticatedConnections)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    base::ScopedCryptoInitializer crypto_initializer;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
