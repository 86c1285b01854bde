// Key-exchange and message-sealing speed.
//
// BM_Handshake runs one complete exchange of the given form between a client and a server
// authenticator (in memory, both on this thread) and reports handshakes per second, with the
// ratio to an anonymous exchange run in the same iteration (the cheapest form, X25519 only).
// BM_SealOpen times sealing and opening at the channel's message sizes against the plain TCP
// rate the channel must keep up with, measured in the same iteration (see below).

#include "base/crypto/key_pair.h"
#include "base/crypto/message_decryptor.h"
#include "base/crypto/message_encryptor.h"
#include "base/crypto/random.h"
#include "base/peer/handshake_harness.h"
#include "base/peer/user_list.h"

#include <QCoreApplication>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum Form { FORM_SRP = 0, FORM_ANONYMOUS = 1, FORM_SRP_WITH_KEY = 2 };

struct Fixture
{
    Fixture()
    {
        base::User user = base::User::create("bench", "Secret123");
        user.sessions = 1;
        user.flags = base::User::FLAG_ENABLED;
        users->add(user);
        users->setSeedKey(base::Random::byteArray(64));
    }

    std::shared_ptr<base::UserList> users = std::make_shared<base::UserList>();
    base::KeyPair server_pair = base::KeyPair::create(base::KeyPair::Type::X25519);
};

// Returns the seconds one exchange of |form| took; 0 when it did not succeed.
double runHandshake(Fixture& fixture, int form)
{
    base::ClientAuthenticator client;
    base::ServerAuthenticator server;
    server.setUserList(fixture.users);

    if (form != FORM_SRP)
    {
        server.setPrivateKey(fixture.server_pair.privateKey());
        server.setAnonymousAccess(base::ServerAuthenticator::AnonymousAccess::ENABLE, 1);
        client.setPeerPublicKey(fixture.server_pair.publicKey());
    }

    if (form == FORM_ANONYMOUS)
    {
        client.setIdentify(proto::key_exchange::IDENTIFY_ANONYMOUS);
    }
    else
    {
        client.setUserName("bench");
        client.setPassword("Secret123");
    }
    client.setSessionType(1);

    const Clock::time_point start = Clock::now();
    base::testing::HandshakeHarness harness(&client, &server);
    harness.run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    const bool success = harness.client().result() == base::Authenticator::ErrorCode::SUCCESS &&
                         harness.server().result() == base::Authenticator::ErrorCode::SUCCESS;
    return success ? seconds : 0.0;
}

void BM_Handshake(benchmark::State& state)
{
    Fixture fixture;
    const int form = static_cast<int>(state.range(0));
    double form_seconds = 0;
    double baseline_seconds = 0;

    for (auto _ : state)
    {
        const double form_time = runHandshake(fixture, form);
        const double baseline_time = runHandshake(fixture, FORM_ANONYMOUS);
        if (form_time <= 0 || baseline_time <= 0)
        {
            state.SkipWithError("handshake failed");
            return;
        }
        form_seconds += form_time;
        baseline_seconds += baseline_time;
    }

    const double count = static_cast<double>(state.iterations());
    state.counters["handshakes_per_s"] = count / form_seconds;
    state.counters["anonymous_per_s"] = count / baseline_seconds;
    state.counters["over_anonymous"] = baseline_seconds / form_seconds;
}
BENCHMARK(BM_Handshake)->Arg(FORM_SRP)->Arg(FORM_ANONYMOUS)->Arg(FORM_SRP_WITH_KEY)
    ->ArgName("form")->Unit(benchmark::kMillisecond);

// Plain loopback TCP carrying |count| messages of |size| bytes, written on this thread and read
// on another: the rate the channel has to keep up with. Returns seconds.
double plainTcpSeconds(size_t size, size_t count)
{
    asio::io_context io_context;
    asio::ip::tcp::acceptor acceptor(
        io_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::ip::tcp::socket writer(io_context);
    writer.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket reader = acceptor.accept();
    writer.set_option(asio::ip::tcp::no_delay(true));

    const std::vector<char> message(size, 'x');
    const Clock::time_point start = Clock::now();
    std::thread read_thread([&] {
        std::vector<char> buffer(size);
        for (size_t i = 0; i < count; ++i)
            asio::read(reader, asio::buffer(buffer));
    });
    for (size_t i = 0; i < count; ++i)
        asio::write(writer, asio::buffer(message));
    read_thread.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seals and then opens the channel's message sizes (1 KiB and 64 KiB) with each cipher, and in
// the same iteration moves the same messages over plain loopback TCP. The channel seals on the
// sending thread and opens on the receiving one, so each must run well above the TCP rate for
// the channel to reach it: seal_over_tcp and open_over_tcp are those margins (above 1: faster
// than TCP carries the bytes). Sealing is also given against memcpy of the same bytes.
void BM_SealOpen(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const bool aes = state.range(1) == 0;
    const size_t count = (16 * 1024 * 1024) / size;

    const QByteArray key = base::Random::byteArray(32);
    const QByteArray iv = base::Random::byteArray(12);
    std::unique_ptr<base::MessageEncryptor> encryptor =
        aes ? base::MessageEncryptor::createForAes256Gcm(key, iv)
            : base::MessageEncryptor::createForChaCha20Poly1305(key, iv);
    std::unique_ptr<base::MessageDecryptor> decryptor =
        aes ? base::MessageDecryptor::createForAes256Gcm(key, iv)
            : base::MessageDecryptor::createForChaCha20Poly1305(key, iv);

    std::vector<uint8_t> input(size, 0x5a);
    const size_t sealed_size = base::MessageEncryptor::encryptedDataSize(size);
    std::vector<uint8_t> sealed(sealed_size * count);
    std::vector<uint8_t> opened(size);
    std::vector<uint8_t> copy(size);

    double seal_seconds = 0;
    double open_seconds = 0;
    double copy_seconds = 0;
    double tcp_seconds = 0;

    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        for (size_t i = 0; i < count; ++i)
        {
            if (!encryptor->encrypt(input.data(), size, sealed.data() + i * sealed_size))
            {
                state.SkipWithError("encrypt failed");
                return;
            }
        }
        seal_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        for (size_t i = 0; i < count; ++i)
        {
            if (!decryptor->decrypt(sealed.data() + i * sealed_size, sealed_size, opened.data()))
            {
                state.SkipWithError("decrypt failed");
                return;
            }
        }
        benchmark::DoNotOptimize(opened.data());
        open_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        for (size_t i = 0; i < count; ++i)
        {
            input[0] = static_cast<uint8_t>(i);
            std::memcpy(copy.data(), input.data(), size);
            benchmark::ClobberMemory();
        }
        copy_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        tcp_seconds += plainTcpSeconds(size, count);
    }

    const double megabytes = static_cast<double>(state.iterations()) *
                             static_cast<double>(count * size) / (1024.0 * 1024.0);
    state.counters["seal_MB_per_s"] = megabytes / seal_seconds;
    state.counters["open_MB_per_s"] = megabytes / open_seconds;
    state.counters["tcp_MB_per_s"] = megabytes / tcp_seconds;
    state.counters["seal_over_tcp"] = tcp_seconds / seal_seconds;
    state.counters["open_over_tcp"] = tcp_seconds / open_seconds;
    state.counters["seal_over_memcpy"] = copy_seconds / seal_seconds;
    state.SetLabel(aes ? "AES-256-GCM" : "ChaCha20-Poly1305");
}
BENCHMARK(BM_SealOpen)
    ->ArgsProduct({ { 1024, 64 * 1024 }, { 0, 1 } })
    ->ArgNames({ "size", "cipher" })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
