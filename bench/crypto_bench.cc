// Key-exchange and message-sealing speed.
//
// BM_Handshake runs one complete exchange of the given form between a client and a server
// authenticator (in memory, both on this thread) and reports handshakes per second, with the
// ratio to an anonymous exchange run in the same iteration (the cheapest form, X25519 only).
// BM_Seal seals 64 KiB messages with each cipher and copies the same bytes with memcpy in the
// same iteration; it reports both rates in MB/s and their ratio (cipher over memcpy).

#include "base/crypto/key_pair.h"
#include "base/crypto/message_encryptor.h"
#include "base/crypto/random.h"
#include "base/peer/handshake_harness.h"
#include "base/peer/user_list.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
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

void BM_Seal(benchmark::State& state)
{
    constexpr size_t kMessageSize = 64 * 1024;
    constexpr int kMessages = 64;

    const QByteArray key = base::Random::byteArray(32);
    const QByteArray iv = base::Random::byteArray(12);
    std::unique_ptr<base::MessageEncryptor> encryptor = state.range(0) == 0
        ? base::MessageEncryptor::createForAes256Gcm(key, iv)
        : base::MessageEncryptor::createForChaCha20Poly1305(key, iv);

    std::vector<uint8_t> input(kMessageSize, 0x5a);
    std::vector<uint8_t> sealed(base::MessageEncryptor::encryptedDataSize(kMessageSize));
    std::vector<uint8_t> copy(kMessageSize);

    double seal_seconds = 0;
    double copy_seconds = 0;

    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kMessages; ++i)
        {
            if (!encryptor->encrypt(input.data(), input.size(), sealed.data()))
            {
                state.SkipWithError("encrypt failed");
                return;
            }
        }
        benchmark::DoNotOptimize(sealed.data());
        seal_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        for (int i = 0; i < kMessages; ++i)
        {
            input[0] = static_cast<uint8_t>(i);
            std::memcpy(copy.data(), input.data(), input.size());
            benchmark::ClobberMemory();
        }
        copy_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }

    const double megabytes =
        static_cast<double>(state.iterations()) * kMessages * kMessageSize / (1024.0 * 1024.0);
    state.counters["cipher_MB_per_s"] = megabytes / seal_seconds;
    state.counters["memcpy_MB_per_s"] = megabytes / copy_seconds;
    state.counters["cipher_over_memcpy"] = copy_seconds / seal_seconds;
    state.SetLabel(state.range(0) == 0 ? "AES-256-GCM" : "ChaCha20-Poly1305");
}
BENCHMARK(BM_Seal)->Arg(0)->Arg(1)->ArgName("cipher");

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
