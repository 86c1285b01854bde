// Port-forwarding throughput through the host on 127.0.0.1, against a direct loopback copy of
// the same bytes measured in the same iteration.
//
// Forwarded road: a local program's socket -> the client's local listener
// (client::ClientPortForwarding on its session thread) -> the authenticated session channel ->
// the host server's port-forwarding session -> the target on 127.0.0.1. Direct road: the same
// program's socket straight to the target. Argument 0 moves the bytes towards the target
// (upload), 1 from the target to the local program (download). Baseline road: the same
// program's socket -> `ssh -N -L` to a private sshd on 127.0.0.1 (bench::PrivateSshd) -> the
// target. In each iteration every road carries the same bytes (--megabytes=N, default 256) in
// one connection of its own: a new forwarding session, a new ssh process; only the transfer
// itself is timed. ssh's channel window grows over the first tens of megabytes, so a road that
// carried fewer bytes per connection than the others would be measured at its start-up rate.
// Reported: forwarded_mib_per_s, direct_mib_per_s, ssh_mib_per_s, forwarded_over_direct (1 =
// forwarding costs nothing over a loopback copy), forwarded_over_ssh (at least 1 = as fast as
// ssh) and mib_per_connection.

#include "base/crypto/scoped_crypto_initializer.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/scoped_sys_root.h"
#include "base/thread.h"
#include "bench/bench_worker.h"
#include "bench/private_sshd.h"
#include "client/tools/client_port_forwarding.h"
#include "client/session_state.h"
#include "host/tools/client_session_tools.h"
#include "host/server/server.h"
#include "host/system_settings.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTemporaryDir>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using bench::Worker;
using bench::freePort;

using Clock = std::chrono::steady_clock;

// The baseline's server, made in main() once the application exists.
const bench::PrivateSshd* g_sshd = nullptr;

// Bytes every road carries in one connection per iteration (--megabytes).
size_t g_transfer_bytes = size_t(256) * 1024 * 1024;
constexpr size_t kChunk = 64 * 1024;

// Moves |size| bytes over |socket|: writes them when |send|, else reads them. False on error.
bool transfer(asio::ip::tcp::socket& socket, bool send, size_t size)
{
    std::vector<char> buffer(kChunk, 'k');
    std::error_code error;
    for (size_t done = 0; done < size && !error;)
    {
        const size_t n = std::min(kChunk, size - done);
        if (send)
            asio::write(socket, asio::buffer(buffer.data(), n), error);
        else
            asio::read(socket, asio::buffer(buffer.data(), n), error);
        done += n;
    }
    return !error;
}

// The target on 127.0.0.1: accepts one connection and moves the bytes its way.
class Target
{
public:
    explicit Target(bool upload)
        : acceptor_(io_context_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          socket_(io_context_)
    {
        thread_ = std::thread([this, upload]() {
            std::error_code error;
            acceptor_.accept(socket_, error);
            if (!error)
                ok_ = transfer(socket_, !upload, g_transfer_bytes);
        });
    }

    // Waits until the target has moved everything (or failed).
    bool finish()
    {
        thread_.join();
        return ok_;
    }

    ~Target()
    {
        if (thread_.joinable())
        {
            std::error_code ignored;
            acceptor_.close(ignored);
            socket_.close(ignored);
            thread_.join();
        }
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket socket_;
    std::thread thread_;
    std::atomic_bool ok_{ false };
};

class Rig
{
public:
    Rig()
    {
        host::SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        base::sys::EmulatedSessions().add(QStringLiteral("bench"), QStringLiteral(":0"), false);
        host::registerShellAndPortForwardingSessions();

        base::UserList users;
        base::User user = base::User::create("bench", "Secret123");
        user.sessions = proto::peer::SESSION_TYPE_PORT_FORWARDING;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);

        host_port_ = freePort();
        host::SystemSettings settings;
        settings.setTcpPort(host_port_);
        // The host would look for updates after five minutes; a bench reaches nothing beyond 127.0.0.1.
        settings.setAutoUpdateEnabled(false);
        settings.setUserList(users);
        settings.setOneTimePasswordExpire(std::chrono::milliseconds(0));
        settings.save();

        server_worker_.run([&]() {
            server_ = new host::Server();
            server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
            server_->start();
        });
    }

    ~Rig()
    {
        server_worker_.run([&]() { delete server_; });
        host::SystemSettings::setDefaultFolderForTesting(QString());
    }

    // Seconds of one forwarded transfer; 0 on failure.
    double forwarded(bool upload)
    {
        Target target(upload);
        const uint16_t local_port = freePort();

        QSemaphore listening;
        client::ClientPortForwarding* client = nullptr;
        client_worker_.run([&]() {
            client::Config config;
            config.address_or_id = QStringLiteral("127.0.0.1");
            config.port = host_port_;
            config.username = QStringLiteral("bench");
            config.password = QStringLiteral("Secret123");
            config.session_type = proto::peer::SESSION_TYPE_PORT_FORWARDING;

            proto::port_forwarding::Config forwarding;
            forwarding.set_remote_port(target.port());
            forwarding.set_local_port(local_port);

            client = new client::ClientPortForwarding();
            client->setSessionState(std::make_shared<client::SessionState>(config));
            client->setConfig(forwarding);
            QObject::connect(client, &client::ClientPortForwarding::sig_listening, client,
                             [&listening]() { listening.release(); });
            client->start();
        });

        double seconds = 0;
        if (listening.tryAcquire(1, 30000))
        {
            asio::io_context io_context;
            asio::ip::tcp::socket socket(io_context);
            std::error_code error;
            socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), local_port), error);
            if (!error)
            {
                const Clock::time_point start = Clock::now();
                const bool moved = transfer(socket, upload, g_transfer_bytes);
                const bool target_ok = target.finish();
                if (moved && target_ok)
                    seconds = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        client_worker_.run([&]() { delete client; });
        return seconds;
    }

    // Seconds of the same transfer through `ssh -L`; 0 on failure.
    static double ssh(bool upload, const bench::PrivateSshd& sshd)
    {
        Target target(upload);
        const uint16_t local_port = freePort();
        std::unique_ptr<QProcess> forwarding = sshd.forward(local_port, target.port());
        if (!forwarding)
            return 0;
        asio::io_context io_context;
        asio::ip::tcp::socket socket(io_context);
        std::error_code error;
        socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), local_port), error);
        if (error)
            return 0;
        const Clock::time_point start = Clock::now();
        const bool moved = transfer(socket, upload, g_transfer_bytes);
        const bool target_ok = target.finish();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        socket.close(error);
        forwarding->terminate();
        forwarding->waitForFinished(5000);
        return moved && target_ok ? seconds : 0;
    }

    // Seconds of the same transfer straight to the target.
    static double direct(bool upload)
    {
        Target target(upload);
        asio::io_context io_context;
        asio::ip::tcp::socket socket(io_context);
        std::error_code error;
        socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), target.port()), error);
        if (error)
            return 0;
        const Clock::time_point start = Clock::now();
        const bool moved = transfer(socket, upload, g_transfer_bytes);
        const bool target_ok = target.finish();
        if (!moved || !target_ok)
            return 0;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    Worker server_worker_;
    Worker client_worker_;
    host::Server* server_ = nullptr;
    uint16_t host_port_ = 0;
};

void BM_PortForwardingThroughput(benchmark::State& state)
{
    const bool upload = state.range(0) == 0;
    Rig rig;
    double forwarded_seconds = 0;
    double direct_seconds = 0;
    double ssh_seconds = 0;
    int64_t count = 0;
    const bool with_ssh = g_sshd && g_sshd->isReady();

    for (auto _ : state)
    {
        const double forwarded = rig.forwarded(upload);
        const double direct = Rig::direct(upload);
        const double ssh = with_ssh ? Rig::ssh(upload, *g_sshd) : 0;
        if (forwarded == 0 || direct == 0 || (with_ssh && ssh == 0))
        {
            state.SkipWithError("transfer failed");
            break;
        }
        forwarded_seconds += forwarded;
        direct_seconds += direct;
        ssh_seconds += ssh;
        state.SetIterationTime(forwarded);
        ++count;
    }

    if (count == 0)
        return;
    const double mib = static_cast<double>(g_transfer_bytes) * static_cast<double>(count) / (1024.0 * 1024.0);
    state.SetLabel(upload ? "upload" : "download");
    state.counters["forwarded_mib_per_s"] = mib / forwarded_seconds;
    state.counters["direct_mib_per_s"] = mib / direct_seconds;
    state.counters["forwarded_over_direct"] = direct_seconds / forwarded_seconds;
    state.counters["mib_per_connection"] = static_cast<double>(g_transfer_bytes) / (1024.0 * 1024.0);
    if (with_ssh)
    {
        state.counters["ssh_mib_per_s"] = mib / ssh_seconds;
        state.counters["forwarded_over_ssh"] = ssh_seconds / forwarded_seconds;
    }
}
BENCHMARK(BM_PortForwardingThroughput)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // --megabytes=N is this program's own; the rest goes to Google Benchmark.
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--megabytes=", 12) == 0)
            g_transfer_bytes = size_t(std::max(1, std::atoi(argv[i] + 12))) * 1024 * 1024;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    QCoreApplication application(argc, argv);
    base::ScopedCryptoInitializer crypto_initializer;
    bench::PrivateSshd sshd;
    g_sshd = &sshd;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
