// Throughput of an authenticated TcpChannel pair on loopback against plain asio TCP moving the
// same messages in the same run. Each line reports channel_MBps, plain_MBps and
// channel_over_plain (1.0 = as fast as plain TCP), and the seconds each figure was timed over.
// Loopback TCP moves a 32 MiB round in a few tens of milliseconds, which one scheduling hiccup
// of a busy machine doubles, so the two roads take rounds in turns until each has been timed
// over at least kMinSeconds; a figure timed over less fails the benchmark.
#include "base/crypto/key_pair.h"
#include "base/net/tcp_channel.h"
#include "base/net/tcp_server.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"
#include "base/sys/cpu_info.h"

#include <QCoreApplication>

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBytesPerRound = 32 * 1024 * 1024;
constexpr double kMinSeconds = 1.0;

using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!done())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// An authenticated client -> server channel pair on two worker threads.
class ChannelPair
{
public:
    explicit ChannelPair(bool aes)
    {
        base::sys::setCpuAesOverrideForTesting(aes);
        server_thread_.run([&] {
            auto users = std::make_shared<base::UserList>();
            base::User user = base::User::create("bench", "Secret123");
            user.sessions = 1;
            user.flags = base::User::FLAG_ENABLED;
            users->add(user);
            server_ = new base::TcpServer();
            server_->setUserList(users);
            QObject::connect(server_, &base::TcpServer::sig_newConnection, server_, [this] {
                server_channel_ = server_->nextPendingConnection();
                QObject::connect(server_channel_.load(), &base::TcpChannel::sig_messageReceived,
                                 server_channel_.load(), [this](uint8_t, const QByteArray& b) {
                                     received_ += static_cast<size_t>(b.size());
                                 });
                server_channel_.load()->resume();
            });
            server_->start(0, "127.0.0.1");
            port_ = server_->localPort();
        });
        client_thread_.run([&] {
            auto* authenticator = new base::ClientAuthenticator();
            authenticator->setUserName("bench");
            authenticator->setPassword("Secret123");
            authenticator->setSessionType(1);
            client_ = new base::TcpChannel(authenticator);
            QObject::connect(client_, &base::TcpChannel::sig_authenticated, client_, [this] {
                client_->setReadBufferSize();
                client_->setWriteBufferSize();
                client_->resume();
                ready_ = true;
            });
            client_->connectTo("127.0.0.1", port_);
        });
        waitFor([this] { return ready_ && server_channel_.load(); });
        base::sys::setCpuAesOverrideForTesting(std::nullopt);
    }

    ~ChannelPair()
    {
        client_thread_.run([this] { delete client_; });
        server_thread_.run([this] {
            delete server_channel_.load();
            delete server_;
        });
    }

    // Seconds to move |count| messages of |size| bytes.
    double transfer(size_t size, size_t count)
    {
        received_ = 0;
        const QByteArray message(static_cast<qsizetype>(size), 'x');
        const auto start = Clock::now();
        client_thread_.run([&] {
            for (size_t i = 0; i < count; ++i)
                client_->send(0, message);
        });
        waitFor([&] { return received_.load() >= size * count; });
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    base::testing::WorkerThread server_thread_;
    base::testing::WorkerThread client_thread_;
    base::TcpServer* server_ = nullptr;
    base::TcpChannel* client_ = nullptr;
    std::atomic<base::TcpChannel*> server_channel_{ nullptr };
    std::atomic<bool> ready_{ false };
    std::atomic<size_t> received_{ 0 };
    uint16_t port_ = 0;
};

// Plain asio: the same messages written one by one on one connection and read on another
// thread; the connection lasts as long as the channel pair's does.
class PlainPair
{
public:
    PlainPair()
        : acceptor_(io_context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          writer_(io_context_), reader_(io_context_)
    {
        writer_.connect(acceptor_.local_endpoint());
        reader_ = acceptor_.accept();
        writer_.set_option(asio::ip::tcp::no_delay(true));
    }

    // Seconds to move |count| messages of |size| bytes.
    double transfer(size_t size, size_t count)
    {
        const std::vector<char> message(size, 'x');
        const auto start = Clock::now();
        std::thread read_thread([&] {
            std::vector<char> buffer(size);
            for (size_t i = 0; i < count; ++i)
                asio::read(reader_, asio::buffer(buffer));
        });
        for (size_t i = 0; i < count; ++i)
            asio::write(writer_, asio::buffer(message));
        read_thread.join();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    asio::io_context io_context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket writer_;
    asio::ip::tcp::socket reader_;
};

void BM_ChannelThroughput(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const bool aes = state.range(1) != 0;
    const size_t count = kBytesPerRound / size;
    ChannelPair pair(aes);
    PlainPair plain;

    double channel_seconds = 0;
    double plain_seconds = 0;
    size_t channel_rounds = 0;
    size_t plain_rounds = 0;
    for (auto _ : state)
    {
        // In turns, each road only while it is short of its time, so that both see the same
        // stretch of the machine's load.
        double channel = 0;
        double plain_time = 0;
        while (channel < kMinSeconds || plain_time < kMinSeconds)
        {
            if (channel < kMinSeconds)
            {
                channel += pair.transfer(size, count);
                ++channel_rounds;
            }
            if (plain_time < kMinSeconds)
            {
                plain_time += plain.transfer(size, count);
                ++plain_rounds;
            }
        }
        channel_seconds += channel;
        plain_seconds += plain_time;
        state.SetIterationTime(channel);
    }
    if (channel_seconds < kMinSeconds * double(state.iterations()) ||
        plain_seconds < kMinSeconds * double(state.iterations()))
    {
        state.SkipWithError("a figure was timed over less than its minimum");
        return;
    }

    const double round_megabytes = static_cast<double>(size * count) / (1024.0 * 1024.0);
    const double channel_mb_per_s = round_megabytes * double(channel_rounds) / channel_seconds;
    const double plain_mb_per_s = round_megabytes * double(plain_rounds) / plain_seconds;
    state.counters["channel_MBps"] = channel_mb_per_s;
    state.counters["plain_MBps"] = plain_mb_per_s;
    state.counters["channel_over_plain"] = channel_mb_per_s / plain_mb_per_s;
    state.counters["channel_s"] = channel_seconds / double(state.iterations());
    state.counters["plain_s"] = plain_seconds / double(state.iterations());
    state.SetLabel(aes ? "AES256_GCM" : "CHACHA20_POLY1305");
}

BENCHMARK(BM_ChannelThroughput)
    ->ArgsProduct({ { 64 * 1024, 1024 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
