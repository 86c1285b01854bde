#include "base/peer/client_authenticator.h"
#include "base/peer/handshake_harness.h"
#include "base/peer/server_authenticator.h"
#include "base/peer/user_list.h"

#include "base/crypto/key_pair.h"
#include "base/crypto/scoped_log_capture.h"
#include "base/crypto/srp_constants.h"
#include "base/sys/cpu_info.h"
#include "base/testing/test_support.h"
#include "base/win/windows_version.h"

#include <gtest/gtest.h>

#include <optional>

namespace base {
namespace {

using ErrorCode = Authenticator::ErrorCode;
using testing::HandshakeHarness;
using testing::HarnessChannel;

constexpr uint32_t kDesktopManage = 1;
constexpr uint32_t kDesktopView = 2;
constexpr uint32_t kFileTransfer = 4;
constexpr uint32_t kRouterHost = 4;

enum class Form { SRP, ANONYMOUS, SRP_WITH_KEY };

const char* formName(Form form)
{
    switch (form)
    {
        case Form::SRP: return "Srp";
        case Form::ANONYMOUS: return "Anonymous";
        case Form::SRP_WITH_KEY: return "SrpWithKey";
    }
    return "";
}

// Rewrites message |index| of one side as protobuf message T.
template <typename T>
HarnessChannel::Rewriter rewrite(int index, std::function<void(T*)> change)
{
    return [index, change](int current, QByteArray* message) {
        if (current != index)
            return;
        T parsed;
        ASSERT_TRUE(parsed.ParseFromArray(message->constData(), static_cast<int>(message->size())));
        change(&parsed);
        *message = QByteArray::fromStdString(parsed.SerializeAsString());
    };
}

void setVersion(proto::peer::Version* version, uint32_t major, uint32_t minor, uint32_t patch)
{
    version->set_major(major);
    version->set_minor(minor);
    version->set_patch(patch);
}

// Plays a processor with or without the AES instructions for the duration of a test.
class ScopedAesOverride
{
public:
    explicit ScopedAesOverride(bool has_aes) { sys::setCpuAesOverrideForTesting(has_aes); }
    ~ScopedAesOverride() { sys::setCpuAesOverrideForTesting(std::nullopt); }
};

struct Exchange
{
    Form form = Form::SRP;
    QString login = "alice";
    QString password = "Secret123";
    uint32_t session_type = kDesktopManage;
    bool server_key = true;           // Only used by the key-based forms.
    bool anonymous_access = true;     // Only used by the key-based forms.
    uint32_t account_flags = User::FLAG_ENABLED;
    QByteArray seed_key = "seed key of this host";
    HarnessChannel::Rewriter client_rewriter;
    HarnessChannel::Rewriter server_rewriter;
    // The server's costly steps run here when set.
    std::shared_ptr<HandshakePool> pool;
};

struct Outcome
{
    std::optional<ErrorCode> client;
    std::optional<ErrorCode> server;
    bool client_crypto_error = false;
    std::vector<HarnessChannel::WireMessage> client_sent;
    std::vector<HarnessChannel::WireMessage> server_sent;
    QByteArray client_key;
    QByteArray server_key;
    QByteArray client_encrypt_iv;
    QByteArray client_decrypt_iv;
    QByteArray server_encrypt_iv;
    QByteArray server_decrypt_iv;
    proto::key_exchange::Encryption client_encryption = proto::key_exchange::ENCRYPTION_UNKNOWN;
    proto::key_exchange::Encryption server_encryption = proto::key_exchange::ENCRYPTION_UNKNOWN;
    uint32_t server_session_type = 0;
    QString server_user_name;
    QVersionNumber client_peer_version;
    QVersionNumber server_peer_version;
    QString client_peer_computer;
    QString server_peer_computer;
    QString server_peer_display_name;
};

Outcome runHandshake(const Exchange& setup)
{
    auto users = std::make_shared<UserList>();
    User alice = User::create("Alice", "Secret123");
    alice.sessions = kDesktopManage | kFileTransfer;
    alice.flags = setup.account_flags;
    users->add(alice);
    users->setSeedKey(setup.seed_key);

    const KeyPair server_pair = KeyPair::create(KeyPair::Type::X25519);

    ClientAuthenticator client;
    ServerAuthenticator server;

    server.setUserList(users);
    if (setup.pool)
        EXPECT_TRUE(server.setHandshakePool(setup.pool, "192.0.2.0/24"));
    const bool key_form = setup.form != Form::SRP;
    if (key_form && setup.server_key)
    {
        EXPECT_TRUE(server.setPrivateKey(server_pair.privateKey()));
        if (setup.anonymous_access)
        {
            EXPECT_TRUE(server.setAnonymousAccess(
                ServerAuthenticator::AnonymousAccess::ENABLE, kRouterHost));
        }
    }

    client.setIdentify(setup.form == Form::ANONYMOUS ? proto::key_exchange::IDENTIFY_ANONYMOUS
                                                     : proto::key_exchange::IDENTIFY_SRP);
    if (key_form)
        client.setPeerPublicKey(server_pair.publicKey());
    if (setup.form != Form::ANONYMOUS)
    {
        client.setUserName(setup.login);
        client.setPassword(setup.password);
    }
    client.setSessionType(setup.session_type);
    client.setDisplayName("Front desk");

    Outcome outcome;
    {
        HandshakeHarness harness(&client, &server);
        harness.client().setRewriter(setup.client_rewriter);
        harness.server().setRewriter(setup.server_rewriter);
        harness.run();

        outcome.client = harness.client().result();
        outcome.server = harness.server().result();
        outcome.client_crypto_error = harness.client().cryptoError();
        EXPECT_FALSE(harness.server().cryptoError());
        outcome.client_sent = harness.client().sent();
        outcome.server_sent = harness.server().sent();
    }

    outcome.client_key = client.sessionKey();
    outcome.server_key = server.sessionKey();
    outcome.client_encrypt_iv = client.encryptIv();
    outcome.client_decrypt_iv = client.decryptIv();
    outcome.server_encrypt_iv = server.encryptIv();
    outcome.server_decrypt_iv = server.decryptIv();
    outcome.client_encryption = client.encryption();
    outcome.server_encryption = server.encryption();
    outcome.server_session_type = server.sessionType();
    outcome.server_user_name = server.userName();
    outcome.client_peer_version = client.peerVersion();
    outcome.server_peer_version = server.peerVersion();
    outcome.client_peer_computer = client.peerComputerName();
    outcome.server_peer_computer = server.peerComputerName();
    outcome.server_peer_display_name = server.peerDisplayName();
    return outcome;
}

struct FormCase
{
    Form form;
    bool has_aes;
    bool pooled = false;
};

class HandshakeFormTest : public ::testing::TestWithParam<FormCase>
{
};

TEST_P(HandshakeFormTest, ReachesSuccessWithEqualKeysAndSealedTail)
{
    const FormCase param = GetParam();
    ScopedAesOverride aes(param.has_aes);

    Exchange setup;
    setup.form = param.form;
    setup.login = "ALICE";  // Stored as "Alice": names match in any case.
    setup.session_type = param.form == Form::ANONYMOUS ? kRouterHost : kFileTransfer;
    if (param.pooled)
        setup.pool = std::make_shared<HandshakePool>(2, 8, 8);

    const Outcome outcome = runHandshake(setup);
    ASSERT_EQ(outcome.client, ErrorCode::SUCCESS);
    ASSERT_EQ(outcome.server, ErrorCode::SUCCESS);
    EXPECT_FALSE(outcome.client_crypto_error);

    EXPECT_EQ(outcome.client_key.size(), 32);
    EXPECT_EQ(outcome.client_key, outcome.server_key);
    EXPECT_EQ(outcome.client_encrypt_iv, outcome.server_decrypt_iv);
    EXPECT_EQ(outcome.client_decrypt_iv, outcome.server_encrypt_iv);
    EXPECT_NE(outcome.client_encrypt_iv, outcome.client_decrypt_iv);

    const auto expected_cipher = param.has_aes ? proto::key_exchange::ENCRYPTION_AES256_GCM
                                               : proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305;
    EXPECT_EQ(outcome.client_encryption, expected_cipher);
    EXPECT_EQ(outcome.server_encryption, expected_cipher);

    EXPECT_EQ(outcome.server_session_type, setup.session_type);
    EXPECT_EQ(outcome.server_user_name, param.form == Form::ANONYMOUS ? QString() : "ALICE");
    EXPECT_EQ(outcome.client_peer_version, QVersionNumber(3, 0, 0));
    EXPECT_EQ(outcome.server_peer_version, QVersionNumber(3, 0, 0));
    EXPECT_EQ(outcome.client_peer_computer, computerName());
    EXPECT_EQ(outcome.server_peer_display_name, "Front desk");

    // Which messages travelled sealed: only the session challenge and response in plain SRP;
    // everything after the hellos when the client knew the server's key.
    const bool key_form = param.form != Form::SRP;
    const struct
    {
        const std::vector<HarnessChannel::WireMessage>* sent;
        size_t clear_messages;
    } sides[] = { { &outcome.client_sent, key_form ? 1u : 3u },
                  { &outcome.server_sent, key_form ? 1u : 2u } };
    for (const auto& side : sides)
    {
        for (size_t i = 0; i < side.sent->size(); ++i)
        {
            SCOPED_TRACE(i);
            const HarnessChannel::WireMessage& message = (*side.sent)[i];
            const bool expect_sealed = i >= side.clear_messages;
            EXPECT_EQ(message.sealed, expect_sealed);
            if (expect_sealed)
            {
                EXPECT_EQ(message.wire.size(), message.plain.size() + 16);
                EXPECT_FALSE(message.wire.contains(message.plain.right(8)));
            }
        }
    }
    EXPECT_EQ(outcome.client_sent.size(), param.form == Form::ANONYMOUS ? 2u : 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HandshakeFormTest,
    ::testing::Values(FormCase{ Form::SRP, true }, FormCase{ Form::SRP, false },
                      FormCase{ Form::ANONYMOUS, true }, FormCase{ Form::ANONYMOUS, false },
                      FormCase{ Form::SRP_WITH_KEY, true }, FormCase{ Form::SRP_WITH_KEY, false },
                      FormCase{ Form::SRP, true, true }, FormCase{ Form::ANONYMOUS, true, true },
                      FormCase{ Form::SRP_WITH_KEY, true, true }),
    [](const ::testing::TestParamInfo<FormCase>& info) {
        return std::string(formName(info.param.form)) + (info.param.has_aes ? "Aes" : "ChaCha") +
               (info.param.pooled ? "Pooled" : "");
    });

TEST(HandshakeTest, ClientOffersAesOnlyWithTheInstructions)
{
    for (bool has_aes : { false, true })
    {
        SCOPED_TRACE(has_aes);
        ScopedAesOverride aes(has_aes);
        const Outcome outcome = runHandshake(Exchange());
        ASSERT_FALSE(outcome.client_sent.empty());
        proto::key_exchange::ClientHello hello;
        ASSERT_TRUE(hello.ParseFromArray(outcome.client_sent[0].plain.constData(),
                                         static_cast<int>(outcome.client_sent[0].plain.size())));
        EXPECT_EQ(hello.encryption(), has_aes ? 3u : 1u);
        EXPECT_TRUE(hello.public_key().empty());
        EXPECT_TRUE(hello.iv().empty());
    }

    // A client that offers AES to a server without the instructions gets ChaCha20-Poly1305.
    ScopedAesOverride aes(false);
    Exchange setup;
    setup.client_rewriter = rewrite<proto::key_exchange::ClientHello>(
        0, [](auto* hello) { hello->set_encryption(proto::key_exchange::ENCRYPTION_AES256_GCM); });
    const Outcome outcome = runHandshake(setup);
    EXPECT_EQ(outcome.server, ErrorCode::SUCCESS);
    EXPECT_EQ(outcome.server_encryption, proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305);
}

struct BrokenCase
{
    const char* name;
    std::function<void(Exchange*)> prepare;
    std::optional<ErrorCode> client;
    std::optional<ErrorCode> server;
    bool client_crypto_error = false;
};

using proto::key_exchange::ClientHello;
using proto::key_exchange::ServerHello;
using proto::key_exchange::SessionChallenge;
using proto::key_exchange::SessionResponse;
using proto::key_exchange::SrpClientKeyExchange;
using proto::key_exchange::SrpServerKeyExchange;

std::string groupN(const char* name)
{
    const SrpNgPair pair = pairByGroup(name);
    return std::string(pair.N.data(), static_cast<size_t>(pair.N.size()));
}

const BrokenCase kBrokenCases[] = {
    // Versions.
    { "client hello older than 2.7.0",
      [](Exchange* s) { s->client_rewriter = rewrite<ClientHello>(0, [](auto* m) { setVersion(m->mutable_version(), 2, 6, 5); }); },
      std::nullopt, ErrorCode::PROTOCOL_ERROR },
    { "server hello older than 2.7.0",
      [](Exchange* s) { s->server_rewriter = rewrite<ServerHello>(0, [](auto* m) { setVersion(m->mutable_version(), 2, 6, 0); }); },
      ErrorCode::PROTOCOL_ERROR, std::nullopt },
    { "old client announcing 2.5.9 late",
      [](Exchange* s) {
          s->client_rewriter = [](int index, QByteArray* message) {
              rewrite<ClientHello>(0, [](auto* m) { m->clear_version(); })(index, message);
              rewrite<SessionResponse>(3, [](auto* m) { setVersion(m->mutable_version(), 2, 5, 9); })(index, message);
          };
      },
      ErrorCode::SUCCESS, ErrorCode::VERSION_ERROR },
    { "old client announcing 2.7.0 late",
      [](Exchange* s) {
          s->client_rewriter = [](int index, QByteArray* message) {
              rewrite<ClientHello>(0, [](auto* m) { m->clear_version(); })(index, message);
              rewrite<SessionResponse>(3, [](auto* m) { setVersion(m->mutable_version(), 2, 7, 0); })(index, message);
          };
      },
      ErrorCode::SUCCESS, ErrorCode::PROTOCOL_ERROR },
    { "old client announcing 2.6.5 late",
      [](Exchange* s) {
          s->client_rewriter = [](int index, QByteArray* message) {
              rewrite<ClientHello>(0, [](auto* m) { m->clear_version(); })(index, message);
              rewrite<SessionResponse>(3, [](auto* m) { setVersion(m->mutable_version(), 2, 6, 5); })(index, message);
          };
      },
      ErrorCode::SUCCESS, ErrorCode::SUCCESS },
    { "old server announcing 2.5.9 late",
      [](Exchange* s) {
          s->server_rewriter = [](int index, QByteArray* message) {
              rewrite<ServerHello>(0, [](auto* m) { m->clear_version(); })(index, message);
              rewrite<SessionChallenge>(2, [](auto* m) { setVersion(m->mutable_version(), 2, 5, 9); })(index, message);
          };
      },
      ErrorCode::VERSION_ERROR, std::nullopt },
    { "old server announcing no version at all",
      [](Exchange* s) {
          s->server_rewriter = [](int index, QByteArray* message) {
              rewrite<ServerHello>(0, [](auto* m) { m->clear_version(); })(index, message);
              rewrite<SessionChallenge>(2, [](auto* m) { m->clear_version(); })(index, message);
          };
      },
      ErrorCode::VERSION_ERROR, std::nullopt },
    { "old server announcing 2.7.0 late",
      [](Exchange* s) {
          s->server_rewriter = [](int index, QByteArray* message) {
              rewrite<ServerHello>(0, [](auto* m) { m->clear_version(); })(index, message);
              rewrite<SessionChallenge>(2, [](auto* m) { setVersion(m->mutable_version(), 2, 7, 0); })(index, message);
          };
      },
      ErrorCode::PROTOCOL_ERROR, std::nullopt },

    // Hello contents.
    { "client offers no known cipher (0)",
      [](Exchange* s) { s->client_rewriter = rewrite<ClientHello>(0, [](auto* m) { m->set_encryption(0); }); },
      std::nullopt, ErrorCode::PROTOCOL_ERROR },
    { "client offers no known cipher (4)",
      [](Exchange* s) { s->client_rewriter = rewrite<ClientHello>(0, [](auto* m) { m->set_encryption(4); }); },
      std::nullopt, ErrorCode::PROTOCOL_ERROR },
    { "unknown identify",
      [](Exchange* s) { s->client_rewriter = rewrite<ClientHello>(0, [](auto* m) { m->set_identify(static_cast<proto::key_exchange::Identify>(2)); }); },
      std::nullopt, ErrorCode::PROTOCOL_ERROR },
    { "unparsable client hello",
      [](Exchange* s) { s->client_rewriter = [](int index, QByteArray* m) { if (index == 0) *m = "\xff\xff\xff"; }; },
      std::nullopt, ErrorCode::PROTOCOL_ERROR },
    { "server picks an unknown cipher",
      [](Exchange* s) { s->server_rewriter = rewrite<ServerHello>(0, [](auto* m) { m->set_encryption(proto::key_exchange::ENCRYPTION_UNKNOWN); }); },
      ErrorCode::PROTOCOL_ERROR, std::nullopt },
    { "server hello with an iv the client did not ask for",
      [](Exchange* s) { s->server_rewriter = rewrite<ServerHello>(0, [](auto* m) { m->set_iv(std::string(12, 'i')); }); },
      ErrorCode::PROTOCOL_ERROR, std::nullopt },
    { "anonymous access off",
      [](Exchange* s) { s->form = Form::ANONYMOUS; s->session_type = kRouterHost; s->anonymous_access = false; },
      std::nullopt, ErrorCode::ACCESS_DENIED },
    { "anonymous hello without key and iv",
      [](Exchange* s) {
          s->form = Form::ANONYMOUS;
          s->session_type = kRouterHost;
          s->client_rewriter = rewrite<ClientHello>(0, [](auto* m) { m->clear_public_key(); m->clear_iv(); });
      },
      std::nullopt, ErrorCode::PROTOCOL_ERROR },
    { "public key without iv",
      [](Exchange* s) { s->form = Form::SRP_WITH_KEY; s->client_rewriter = rewrite<ClientHello>(0, [](auto* m) { m->clear_iv(); }); },
      std::nullopt, ErrorCode::PROTOCOL_ERROR },
    { "public key to a server without a private key",
      [](Exchange* s) { s->form = Form::SRP_WITH_KEY; s->server_key = false; },
      ErrorCode::PROTOCOL_ERROR, std::nullopt },
    { "public key of small order",
      [](Exchange* s) {
          s->form = Form::SRP_WITH_KEY;
          s->client_rewriter = rewrite<ClientHello>(0, [](auto* m) { m->set_public_key(std::string(32, '\0')); });
      },
      std::nullopt, ErrorCode::UNKNOWN_ERROR },

    // SRP numbers.
    { "empty user name",
      [](Exchange* s) { s->client_rewriter = rewrite<proto::key_exchange::SrpIdentify>(1, [](auto* m) { m->clear_username(); }); },
      std::nullopt, ErrorCode::PROTOCOL_ERROR },
    { "foreign group (2048 bits)",
      [](Exchange* s) {
          s->server_rewriter = rewrite<SrpServerKeyExchange>(1, [](auto* m) {
              m->set_number(groupN("2048"));
              m->set_generator(std::string(1, '\x02'));
          });
      },
      ErrorCode::PROTOCOL_ERROR, std::nullopt },
    { "4096-bit prime with generator 2",
      [](Exchange* s) { s->server_rewriter = rewrite<SrpServerKeyExchange>(1, [](auto* m) { m->set_generator(std::string(1, '\x02')); }); },
      ErrorCode::PROTOCOL_ERROR, std::nullopt },
    { "B equal to N",
      [](Exchange* s) { s->server_rewriter = rewrite<SrpServerKeyExchange>(1, [](auto* m) { m->set_b(groupN("4096")); }); },
      ErrorCode::PROTOCOL_ERROR, std::nullopt },
    { "B equal to zero",
      [](Exchange* s) { s->server_rewriter = rewrite<SrpServerKeyExchange>(1, [](auto* m) { m->set_b(std::string(1, '\0')); }); },
      ErrorCode::PROTOCOL_ERROR, std::nullopt },
    { "empty salt",
      [](Exchange* s) { s->server_rewriter = rewrite<SrpServerKeyExchange>(1, [](auto* m) { m->clear_salt(); }); },
      ErrorCode::PROTOCOL_ERROR, std::nullopt },
    { "empty A",
      [](Exchange* s) { s->client_rewriter = rewrite<SrpClientKeyExchange>(2, [](auto* m) { m->clear_a(); }); },
      std::nullopt, ErrorCode::PROTOCOL_ERROR },
    { "A equal to N",
      [](Exchange* s) { s->client_rewriter = rewrite<SrpClientKeyExchange>(2, [](auto* m) { m->set_a(groupN("4096")); }); },
      std::nullopt, ErrorCode::UNKNOWN_ERROR },
    { "client iv of 11 bytes",
      [](Exchange* s) { s->client_rewriter = rewrite<SrpClientKeyExchange>(2, [](auto* m) { m->set_iv(std::string(11, 'i')); }); },
      std::nullopt, ErrorCode::PROTOCOL_ERROR },
    { "client iv of 13 bytes",
      [](Exchange* s) { s->client_rewriter = rewrite<SrpClientKeyExchange>(2, [](auto* m) { m->set_iv(std::string(13, 'i')); }); },
      std::nullopt, ErrorCode::PROTOCOL_ERROR },

    // Passwords and accounts: the client's channel fails to open the challenge.
    { "wrong password", [](Exchange* s) { s->password = "Secret124"; }, std::nullopt, std::nullopt, true },
    { "unknown user", [](Exchange* s) { s->login = "mallory"; }, std::nullopt, std::nullopt, true },
    { "disabled account", [](Exchange* s) { s->account_flags = 0; }, std::nullopt, std::nullopt, true },
    { "wrong password under a key",
      [](Exchange* s) { s->form = Form::SRP_WITH_KEY; s->password = "nope"; }, std::nullopt, std::nullopt, true },

    // Session types.
    { "session type not granted (client check)",
      [](Exchange* s) { s->session_type = kDesktopView; }, ErrorCode::SESSION_DENIED, std::nullopt },
    { "session type not granted (server check)",
      [](Exchange* s) { s->client_rewriter = rewrite<SessionResponse>(3, [](auto* m) { m->set_session_type(kDesktopView); }); },
      ErrorCode::SUCCESS, ErrorCode::SESSION_DENIED },
    { "two session bits",
      [](Exchange* s) { s->client_rewriter = rewrite<SessionResponse>(3, [](auto* m) { m->set_session_type(kDesktopManage | kFileTransfer); }); },
      ErrorCode::SUCCESS, ErrorCode::PROTOCOL_ERROR },
    { "no session bit",
      [](Exchange* s) { s->client_rewriter = rewrite<SessionResponse>(3, [](auto* m) { m->set_session_type(0); }); },
      ErrorCode::SUCCESS, ErrorCode::PROTOCOL_ERROR },
    { "anonymous session type not granted",
      [](Exchange* s) { s->form = Form::ANONYMOUS; s->session_type = kDesktopManage; },
      ErrorCode::SESSION_DENIED, std::nullopt },
};

TEST(HandshakeTest, BrokenExchangesEndWithTheirErrorCodes)
{
    for (const BrokenCase& c : kBrokenCases)
    {
        SCOPED_TRACE(c.name);
        Exchange setup;
        c.prepare(&setup);
        const Outcome outcome = runHandshake(setup);
        EXPECT_EQ(outcome.client, c.client);
        EXPECT_EQ(outcome.server, c.server);
        EXPECT_EQ(outcome.client_crypto_error, c.client_crypto_error);
    }
}

std::optional<SrpServerKeyExchange> serverKeyExchange(const Outcome& outcome)
{
    SrpServerKeyExchange message;
    if (outcome.server_sent.size() < 2 ||
        !message.ParseFromArray(outcome.server_sent[1].plain.constData(),
                                static_cast<int>(outcome.server_sent[1].plain.size())))
    {
        return std::nullopt;
    }
    return message;
}

QByteArray offeredSalt(const Outcome& outcome)
{
    const std::optional<SrpServerKeyExchange> message = serverKeyExchange(outcome);
    return message ? QByteArray::fromStdString(message->salt()) : QByteArray();
}

TEST(HandshakeTest, AnswerToANameHasTheSameShapeWhetherOrNotTheAccountExists)
{
    // The group and the salt length of the answer must not tell a prober which names are
    // accounts: the account is in the group every account is created in.
    Exchange account;
    const std::optional<SrpServerKeyExchange> real = serverKeyExchange(runHandshake(account));
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(real->number(), groupN(User::kDefaultGroup));

    struct Case
    {
        const char* name;
        std::function<void(Exchange*)> prepare;
    } const cases[] = {
        { "unknown name", [](Exchange* s) { s->login = "mallory"; } },
        { "disabled account", [](Exchange* s) { s->account_flags = 0; } },
        { "no seed key", [](Exchange* s) { s->login = "mallory"; s->seed_key.clear(); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Exchange setup;
        c.prepare(&setup);
        const std::optional<SrpServerKeyExchange> answer = serverKeyExchange(runHandshake(setup));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->number(), real->number());
        EXPECT_EQ(answer->generator(), real->generator());
        EXPECT_EQ(answer->salt().size(), real->salt().size());
        EXPECT_EQ(answer->iv().size(), real->iv().size());
    }
}

TEST(HandshakeTest, UnknownNamesGetAStableAnswerFromTheSeedKey)
{
    Exchange setup;
    setup.login = "mallory";
    const QByteArray first = offeredSalt(runHandshake(setup));
    const QByteArray second = offeredSalt(runHandshake(setup));
    EXPECT_EQ(first.size(), 64);
    EXPECT_EQ(first, second);

    setup.login = "trudy";
    EXPECT_NE(offeredSalt(runHandshake(setup)), first);

    // Without a seed key every attempt gets a salt of its own.
    setup.seed_key.clear();
    EXPECT_NE(offeredSalt(runHandshake(setup)), offeredSalt(runHandshake(setup)));
}

TEST(HandshakeTest, AnonymousClientWithoutKeySendsNothing)
{
    ClientAuthenticator client;
    client.setIdentify(proto::key_exchange::IDENTIFY_ANONYMOUS);
    int sent = 0;
    std::optional<ErrorCode> result;
    QObject::connect(&client, &Authenticator::sig_outgoingMessage, [&]() { ++sent; });
    QObject::connect(&client, &Authenticator::sig_finished, [&](ErrorCode code) { result = code; });

    client.start();
    EXPECT_EQ(result, ErrorCode::UNKNOWN_ERROR);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(client.state(), Authenticator::State::FAILED);
}

TEST(HandshakeTest, StartTwiceAndLateMessages)
{
    ServerAuthenticator server;
    int processed = 0;
    int finished = 0;
    QObject::connect(&server, &Authenticator::sig_incomingMessageProcessed, [&]() { ++processed; });
    QObject::connect(&server, &Authenticator::sig_finished, [&]() { ++finished; });

    server.start();
    {
        ScopedLogCapture log;
        server.start();
        EXPECT_TRUE(log.contains("Trying to start an already running authenticator"));
    }
    EXPECT_EQ(server.state(), Authenticator::State::PENDING);

    server.onIncomingMessage("\xff\xff");
    EXPECT_EQ(server.state(), Authenticator::State::FAILED);
    EXPECT_EQ(finished, 1);

    server.onIncomingMessage(QByteArray());
    server.onMessageWritten();
    EXPECT_EQ(processed, 2);
    EXPECT_EQ(finished, 1);
}

TEST(HandshakeTest, TimerEndsAStalledExchange)
{
    ServerAuthenticator server;
    std::optional<ErrorCode> result;
    QObject::connect(&server, &Authenticator::sig_finished, [&](ErrorCode code) { result = code; });

    server.setTimeoutForTesting(std::chrono::milliseconds(20));
    server.start();
    EXPECT_TRUE(base::testing::waitUntil([&]() { return result.has_value(); }));
    EXPECT_EQ(result, ErrorCode::UNKNOWN_ERROR);
}

// A login that the throttle holds back gets nothing worked out before its wait is over: the
// pool sees no job for it. Another name from another network gets one at once, and so does the
// failed name from a network that has not failed at it (its lane for clean networks has answered
// nothing yet).
TEST(ServerAuthenticatorTest, ThrottledLoginsCostNothingBeforeTheirWait)
{
    // No threads: the pool keeps what it is given, and its count tells what was asked of it.
    auto pool = std::make_shared<HandshakePool>(0, 8, 8);
    auto throttle = std::make_shared<LoginThrottle>();
    throttle->setLimitsForTesting(0, std::chrono::seconds(6));
    throttle->setSharedLimitsForTesting(0, std::chrono::seconds(6));
    throttle->onFailure("mallory", "192.0.2.0/24");
    auto users = std::make_shared<UserList>();

    proto::key_exchange::ClientHello hello;
    hello.set_encryption(proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305);
    hello.set_identify(proto::key_exchange::IDENTIFY_SRP);

    struct Case
    {
        const char* name;
        const char* network;
        bool worked_out_at_once;
    } const cases[] = {
        { "alice", "198.51.100.0/24", true },
        { "mallory", "198.51.100.0/24", true },
        { "mallory", "192.0.2.0/24", false },
        { "alice", "192.0.2.0/24", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " from " + c.network);
        ServerAuthenticator server;
        server.setUserList(users);
        server.setLoginThrottle(throttle, c.network, c.network);
        ASSERT_TRUE(server.setHandshakePool(pool, c.network));
        int processed = 0;
        QObject::connect(&server, &Authenticator::sig_incomingMessageProcessed,
                         [&]() { ++processed; });
        server.start();
        server.onIncomingMessage(QByteArray::fromStdString(hello.SerializeAsString()));
        server.onMessageWritten();

        proto::key_exchange::SrpIdentify identify;
        identify.set_username(c.name);
        const int jobs = pool->jobCount();
        server.onIncomingMessage(QByteArray::fromStdString(identify.SerializeAsString()));
        QCoreApplication::processEvents();
        EXPECT_EQ(pool->jobCount() - jobs, c.worked_out_at_once ? 1 : 0);
        // Either way the channel takes no further message meanwhile.
        EXPECT_EQ(processed, 1);
        EXPECT_EQ(server.state(), Authenticator::State::PENDING);
    }
}

// A full table makes room by forgetting the entry whose last failure is oldest, so a guesser
// that fills it cannot push out an entry that is still being failed at.
TEST(LoginThrottleTest, FullTableForgetsTheOldestFailure)
{
    LoginThrottle throttle;
    throttle.setMaxEntriesForTesting(3);
    const QString network = QStringLiteral("192.0.2.0/24");
    for (const char* name : { "a", "b", "c", "a" })
        throttle.onFailure(name, network);
    throttle.onFailure("d", network);

    EXPECT_EQ(throttle.failures("a", network), 2);
    EXPECT_EQ(throttle.failures("b", network), 0);
    EXPECT_EQ(throttle.failures("c", network), 1);
    EXPECT_EQ(throttle.failures("d", network), 1);
}

TEST(ServerAuthenticatorTest, ConfigurationRules)
{
    const KeyPair pair = KeyPair::create(KeyPair::Type::X25519);

    {
        ServerAuthenticator server;
        ScopedLogCapture log;
        EXPECT_FALSE(server.setPrivateKey(QByteArray()));
        EXPECT_FALSE(server.setPrivateKey(QByteArray(31, 'k')));
        EXPECT_TRUE(log.contains("Failed to load private key. Perhaps the key is incorrect"));
        EXPECT_FALSE(server.setAnonymousAccess(ServerAuthenticator::AnonymousAccess::ENABLE, 4));
        EXPECT_TRUE(log.contains("When anonymous access is enabled, a private key must be installed"));
        EXPECT_TRUE(server.setPrivateKey(pair.privateKey()));
        EXPECT_EQ(server.encryptIv().size(), 12);
        EXPECT_FALSE(server.setAnonymousAccess(ServerAuthenticator::AnonymousAccess::ENABLE, 0));
        EXPECT_TRUE(log.contains("When anonymous access is enabled, there must be at least one "
                                 "session for anonymous access"));
        EXPECT_TRUE(server.setAnonymousAccess(ServerAuthenticator::AnonymousAccess::ENABLE, 4));
    }

    {
        ServerAuthenticator server;
        server.start();
        ScopedLogCapture log;
        EXPECT_FALSE(server.setPrivateKey(pair.privateKey()));
        EXPECT_FALSE(server.setAnonymousAccess(ServerAuthenticator::AnonymousAccess::DISABLE, 0));
        EXPECT_TRUE(log.contains("Authenticator not in stopped state"));
    }

    {
        // Disabling keeps the mask; a disabled server with a mask is inconsistent.
        ServerAuthenticator server;
        std::optional<ErrorCode> result;
        QObject::connect(&server, &Authenticator::sig_finished, [&](ErrorCode code) { result = code; });
        ASSERT_TRUE(server.setPrivateKey(pair.privateKey()));
        ASSERT_TRUE(server.setAnonymousAccess(ServerAuthenticator::AnonymousAccess::ENABLE, 4));
        ASSERT_TRUE(server.setAnonymousAccess(ServerAuthenticator::AnonymousAccess::DISABLE, 0));
        server.start();
        EXPECT_EQ(result, ErrorCode::UNKNOWN_ERROR);
    }
}

TEST(ServerAuthenticatorTest, UserListIsSharedAcrossThreadsByAtomicCount)
{
    std::shared_ptr<const UserListBase> users = std::make_shared<UserList>();
    auto server = std::make_unique<ServerAuthenticator>();
    server->setUserList(users);
    EXPECT_EQ(users.use_count(), 2);
    server.reset();
    EXPECT_EQ(users.use_count(), 1);
}

} // namespace
} // namespace base
