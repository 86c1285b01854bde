#include "base/peer/server_authenticator.h"

#include "base/crypto/generic_hash.h"
#include "base/crypto/random.h"
#include "base/crypto/srp_constants.h"
#include "base/crypto/srp_math.h"
#include "base/logging.h"
#include "base/sys/cpu_info.h"

#include <QTimer>

#include <bit>

namespace base {

namespace {

constexpr size_t kPrivateExponentSize = 128;
constexpr size_t kSeedKeySize = 64;

} // namespace

ServerAuthenticator::ServerAuthenticator(QObject* parent)
    : Authenticator(parent)
{
}

ServerAuthenticator::~ServerAuthenticator()
{
    // A job still queued or running for this exchange is skipped or its result dropped.
    if (receiver_)
        receiver_->clear();

    if (!throttle_)
        return;

    // A login that ends before its answer leaves its place to the next one.
    if (throttle_ticket_ != 0)
    {
        LOG_UNLESS(quiet_, INFO) << "The login as" << user_name_ << "from" << peer_address_
                  << "ended before its answer";
        throttle_->abandoned(throttle_ticket_, user_name_, peer_network_);
    }

    // Whatever ended a login that got the session challenge without proving its password (a
    // wrong password shows as a message that does not open, or the client leaving) counts as a
    // failure; a login the server closed to make room for others does not.
    if (proof_pending_ && !outcome_reported_ && !closed_for_load_)
        throttle_->onFailure(user_name_, peer_network_);
}

void ServerAuthenticator::setLoginThrottle(std::shared_ptr<LoginThrottle> throttle,
                                           const QString& peer_address, const QString& network)
{
    throttle_ = std::move(throttle);
    peer_address_ = peer_address;
    peer_network_ = network;
}

bool ServerAuthenticator::setHandshakePool(std::shared_ptr<HandshakePool> pool,
                                           const QString& source)
{
    if (state() != State::STOPPED)
    {
        LOG_UNLESS(quiet_, ERROR) << "Authenticator not in stopped state";
        return false;
    }

    pool_ = std::move(pool);
    pool_source_ = source;
    if (pool_ && !receiver_)
        receiver_ = std::make_shared<HandshakePool::Receiver>(this);
    return true;
}

void ServerAuthenticator::runCostly(std::chrono::milliseconds delay, std::function<void()> work,
                                    std::function<void()> done)
{
    if (delay.count() > 0)
    {
        holdIncoming();
        QTimer::singleShot(delay, this, [this, work = std::move(work), done = std::move(done)]() {
            if (state() == State::PENDING)
                runCostly(std::chrono::milliseconds(0), work, done);
        });
        return;
    }

    if (!pool_)
    {
        work();
        done();
        releaseIncoming();
        return;
    }

    holdIncoming();
    const bool queued = pool_->post(pool_source_, receiver_, std::move(work),
                                    [this, done = std::move(done)]() {
                                        if (state() == State::PENDING)
                                            done();
                                        releaseIncoming();
                                    });
    if (!queued)
    {
        releaseIncoming();
        finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
    }
}

void ServerAuthenticator::setUserList(std::shared_ptr<const UserListBase> user_list)
{
    user_list_ = std::move(user_list);

    if (user_list_)
    {
        LOG_UNLESS(quiet_, INFO) << "User list is assigned (count:" << user_list_->list().size()
                  << "seed key:" << user_list_->seedKey().size() << ")";
    }
    else
    {
        LOG_UNLESS(quiet_, INFO) << "User list is assigned (count:" << 0 << "seed key:" << 0 << ")";
    }
}

bool ServerAuthenticator::setPrivateKey(const QByteArray& private_key)
{
    if (state() != State::STOPPED)
    {
        LOG_UNLESS(quiet_, ERROR) << "Authenticator not in stopped state";
        return false;
    }

    if (private_key.isEmpty())
    {
        LOG_UNLESS(quiet_, ERROR) << "An empty private key is not valid";
        return false;
    }

    auto key_pair = std::make_shared<KeyPair>(KeyPair::fromPrivateKey(private_key));
    if (!key_pair->isValid())
    {
        LOG_UNLESS(quiet_, ERROR) << "Failed to load private key. Perhaps the key is incorrect";
        return false;
    }
    key_pair_ = std::move(key_pair);

    encrypt_iv_ = Random::byteArray(kIvSize);
    if (encrypt_iv_.isEmpty())
    {
        LOG_UNLESS(quiet_, ERROR) << "An empty IV is not valid";
        return false;
    }

    return true;
}

// static
const char* ServerAuthenticator::anonymousAccessError(bool has_private_key,
                                                      AnonymousAccess anonymous_access,
                                                      uint32_t session_types)
{
    if (anonymous_access != AnonymousAccess::ENABLE)
        return nullptr;
    if (!has_private_key)
        return "When anonymous access is enabled, a private key must be installed";
    if (!session_types)
        return "When anonymous access is enabled, there must be at least one session for anonymous access";
    return nullptr;
}

bool ServerAuthenticator::setAnonymousAccess(AnonymousAccess anonymous_access,
                                             uint32_t session_types)
{
    if (state() != State::STOPPED)
    {
        LOG_UNLESS(quiet_, ERROR) << "Authenticator not in stopped state";
        return false;
    }

    if (const char* error = anonymousAccessError(key_pair_ != nullptr, anonymous_access, session_types))
    {
        LOG_UNLESS(quiet_, ERROR) << error;
        return false;
    }
    if (anonymous_access == AnonymousAccess::ENABLE)
        session_types_ = session_types;

    anonymous_access_ = (anonymous_access == AnonymousAccess::ENABLE) ? AnonymousAccess::ENABLE
                                                                      : AnonymousAccess::DISABLE;
    return true;
}

bool ServerAuthenticator::onStarted()
{
    internal_state_ = InternalState::READ_CLIENT_HELLO;

    if (anonymous_access_ == AnonymousAccess::ENABLE)
    {
        if (!key_pair_ || !session_types_)
        {
            finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
            return false;
        }
    }
    else if (session_types_)
    {
        finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
        return false;
    }

    return true;
}

void ServerAuthenticator::onReceived(const QByteArray& buffer)
{
    switch (internal_state_)
    {
        case InternalState::READ_CLIENT_HELLO:
            onClientHello(buffer);
            break;

        case InternalState::READ_IDENTIFY:
            onIdentify(buffer);
            break;

        case InternalState::READ_CLIENT_KEY_EXCHANGE:
            onClientKeyExchange(buffer);
            break;

        case InternalState::READ_SESSION_RESPONSE:
            onSessionResponse(buffer);
            break;

        default:
            break;
    }
}

void ServerAuthenticator::onWritten()
{
    switch (internal_state_)
    {
        case InternalState::SEND_SERVER_HELLO:
        {
            LOG_UNLESS(quiet_, INFO) << "Sended: ServerHello";

            if (!session_key_.isEmpty())
                Q_EMIT sig_keyChanged();

            if (identify_ == proto::key_exchange::IDENTIFY_SRP)
            {
                internal_state_ = InternalState::READ_IDENTIFY;
            }
            else
            {
                internal_state_ = InternalState::SEND_SESSION_CHALLENGE;
                sendSessionChallenge();
            }
        }
        break;

        case InternalState::SEND_SERVER_KEY_EXCHANGE:
            LOG_UNLESS(quiet_, INFO) << "Sended: ServerKeyExchange";
            internal_state_ = InternalState::READ_CLIENT_KEY_EXCHANGE;
            break;

        case InternalState::SEND_SESSION_CHALLENGE:
            LOG_UNLESS(quiet_, INFO) << "Sended: SessionChallenge";
            internal_state_ = InternalState::READ_SESSION_RESPONSE;
            break;

        default:
            break;
    }
}

void ServerAuthenticator::onClientHello(const QByteArray& buffer)
{
    LOG_UNLESS(quiet_, INFO) << "Received: ClientHello (" << buffer.size() << ")";

    proto::key_exchange::ClientHello client_hello;
    if (!client_hello.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return;
    }

    if (!checkHelloVersion("ClientHello with version info", client_hello.has_version(),
                           client_hello.version()))
    {
        return;
    }

    const uint32_t client_encryption = client_hello.encryption();
    if (!(client_encryption & proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305) &&
        !(client_encryption & proto::key_exchange::ENCRYPTION_AES256_GCM))
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return;
    }

    identify_ = client_hello.identify();
    switch (identify_)
    {
        case proto::key_exchange::IDENTIFY_SRP:
            break;

        case proto::key_exchange::IDENTIFY_ANONYMOUS:
        {
            if (anonymous_access_ != AnonymousAccess::ENABLE)
            {
                finish(FROM_HERE, ErrorCode::ACCESS_DENIED);
                return;
            }

            // Anonymous peers are only ever known by the key agreement; without it the channel
            // would carry the session unencrypted.
            if (client_hello.public_key().empty() || client_hello.iv().empty())
            {
                finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
                return;
            }
        }
        break;

        default:
            finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
            return;
    }

    if (key_pair_)
    {
        decrypt_iv_ = QByteArray::fromStdString(client_hello.iv());
        const QByteArray peer_public_key = QByteArray::fromStdString(client_hello.public_key());

        if (peer_public_key.isEmpty() != decrypt_iv_.isEmpty())
        {
            finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
            return;
        }

        if (!peer_public_key.isEmpty())
        {
            auto agreed = std::make_shared<QByteArray>();
            runCostly(
                std::chrono::milliseconds(0),
                [key_pair = key_pair_, peer_public_key, agreed]() {
                    const QByteArray shared_secret = key_pair->sessionKey(peer_public_key);
                    if (!shared_secret.isEmpty())
                        *agreed = GenericHash::hash(GenericHash::BLAKE2s256, shared_secret);
                },
                [this, agreed, client_encryption]() {
                    if (agreed->isEmpty())
                    {
                        finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
                        return;
                    }
                    session_key_ = *agreed;
                    sendServerHello(client_encryption);
                });
            return;
        }
    }

    sendServerHello(client_encryption);
}

void ServerAuthenticator::sendServerHello(uint32_t client_encryption)
{
    proto::key_exchange::ServerHello server_hello;

    // Only a key agreement gives the channel a key (and this end an IV) before SRP.
    if (!session_key_.isEmpty())
        server_hello.set_iv(encrypt_iv_.toStdString());

    if ((client_encryption & proto::key_exchange::ENCRYPTION_AES256_GCM) &&
        sys::cpuHasAesInstructions())
    {
        encryption_ = proto::key_exchange::ENCRYPTION_AES256_GCM;
    }
    else
    {
        encryption_ = proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305;
    }

    server_hello.set_encryption(encryption_);

    internal_state_ = InternalState::SEND_SERVER_HELLO;
    fillOwnVersion(server_hello.mutable_version());
    sendMessage("ServerHello", server_hello);
}

void ServerAuthenticator::onIdentify(const QByteArray& buffer)
{
    LOG_UNLESS(quiet_, INFO) << "Received: Identify (" << buffer.size() << ")";

    proto::key_exchange::SrpIdentify identify;
    if (!identify.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return;
    }

    user_name_ = QString::fromStdString(identify.username());
    if (user_name_.isEmpty())
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return;
    }

    LOG_UNLESS(quiet_, INFO) << "Username:" << user_name_;

    User user;
    QByteArray seed_key;

    if (user_list_)
    {
        bool store_failed = false;
        user = user_list_->find(user_name_, &store_failed);
        if (store_failed)
        {
            // Answering as for an unknown name would read as a wrong password and count against
            // the name in the throttle; the server ends the login before any SRP answer instead,
            // which the client sees as the server closing the connection.
            LOG_UNLESS(quiet_, ERROR) << "The account store could not be read; the login as"
                                      << user_name_ << "is refused as a server failure";
            finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
            return;
        }
        seed_key = user_list_->seedKey();
    }
    else
    {
        LOG_UNLESS(quiet_, INFO) << "UserList is nullptr";
    }

    if (seed_key.isEmpty())
    {
        LOG_UNLESS(quiet_, INFO) << "Empty seed key. Using random 64 bytes";
        seed_key = Random::byteArray(kSeedKeySize);
    }

    const bool user_valid = user.isValid();
    const bool user_enabled = (user.flags & User::FLAG_ENABLED) != 0;

    if (user_valid)
        LOG_UNLESS(quiet_, INFO) << "User" << user_name_ << "found (enabled:" << user_enabled << ")";
    else
        LOG_UNLESS(quiet_, INFO) << "User" << user_name_ << "NOT found";

    // The account's numbers, or those made up from the seed key for a name that may not log in
    // (the same for every attempt at that name, so its answers do not tell it apart).
    struct Numbers
    {
        QString user_name;
        QByteArray seed_key;
        SrpNgPair pair;
        QByteArray salt;
        QByteArray verifier;
        bool from_account = false;
        BigNum N, g, s, v, b, B;
    };
    auto numbers = std::make_shared<Numbers>();
    numbers->user_name = user_name_;
    numbers->seed_key = seed_key;

    if (user_valid && user_enabled)
    {
        session_types_ = user.sessions;

        numbers->pair = pairByGroup(user.group);
        if (numbers->pair.is_valid)
        {
            numbers->salt = user.salt;
            numbers->verifier = user.verifier;
            numbers->from_account = true;
            LOG_UNLESS(quiet_, INFO) << "[SRP] Original salt from database, size: " << user.salt.size();
            LOG_UNLESS(quiet_, INFO) << "[SRP] Using user's verifier from database, size: " << user.verifier.size();
        }
        else
        {
            LOG_UNLESS(quiet_, ERROR) << "User" << user.name << "has an invalid SRP group: " << user.group;
        }
    }

    if (!numbers->from_account)
    {
        LOG_UNLESS(quiet_, WARNING) << "[SRP] Falling back to seed_key based authentication! User valid: "
                     << user_valid << ", enabled: " << user_enabled;
        session_types_ = 0;
        numbers->pair = pairByGroup(QString::fromLatin1(User::kDefaultGroup));
    }

    // A name or a network that has failed too often waits before anything is worked out for
    // it, right password or wrong, so that guessing (or abandoning logins after their answer)
    // costs this server no more than its throttle allows.
    std::chrono::milliseconds delay(0);
    if (throttle_)
    {
        const LoginThrottle::Admission admission = throttle_->admit(user_name_, peer_network_);
        if (admission.refused)
        {
            LOG_UNLESS(quiet_, WARNING) << "The login as" << user_name_ << "from" << peer_address_
                         << "would wait behind another or too long; refused";
            finish(FROM_HERE, ErrorCode::ACCESS_DENIED);
            return;
        }
        throttle_ticket_ = admission.ticket;
        delay = admission.delay;
    }
    if (delay.count() > 0)
    {
        LOG_UNLESS(quiet_, WARNING) << "The answer to" << user_name_ << "from" << peer_address_ << "waits"
                  << delay.count() << "ms";
    }

    runCostly(
        delay,
        [numbers]() {
            Numbers& n = *numbers;
            n.N = BigNum::fromBytes(n.pair.N);
            n.g = BigNum::fromBytes(n.pair.g);
            if (n.from_account)
            {
                n.s = BigNum::fromByteArray(n.salt);
                n.v = BigNum::fromByteArray(n.verifier);
            }
            else
            {
                GenericHash hash(GenericHash::BLAKE2b512);
                hash.addData(n.seed_key);
                hash.addData(n.user_name.toUtf8());
                n.s = BigNum::fromByteArray(hash.result());
                n.v = SrpMath::calc_v(n.user_name,
                                      std::string_view(n.seed_key.constData(),
                                                       static_cast<size_t>(n.seed_key.size())),
                                      n.s, n.N, n.g);
            }
            n.b = BigNum::fromByteArray(Random::byteArray(kPrivateExponentSize));
            n.B = SrpMath::calc_B(n.b, n.N, n.g, n.v);
        },
        [this, numbers]() {
            if (throttle_ticket_ != 0)
            {
                throttle_->answered(throttle_ticket_, user_name_, peer_network_);
                throttle_ticket_ = 0;
            }
            Numbers& n = *numbers;
            N_ = std::move(n.N);
            g_ = std::move(n.g);
            s_ = std::move(n.s);
            v_ = std::move(n.v);
            b_ = std::move(n.b);
            B_ = std::move(n.B);
            sendServerKeyExchange();
        });
}

void ServerAuthenticator::sendServerKeyExchange()
{
    if (!N_ || !g_ || !s_ || !B_)
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return;
    }

    internal_state_ = InternalState::SEND_SERVER_KEY_EXCHANGE;
    encrypt_iv_ = Random::byteArray(kIvSize);

    proto::key_exchange::SrpServerKeyExchange server_key_exchange;
    server_key_exchange.set_number(N_.toStdString());
    server_key_exchange.set_generator(g_.toStdString());
    server_key_exchange.set_salt(s_.toStdString());
    server_key_exchange.set_b(B_.toStdString());
    server_key_exchange.set_iv(encrypt_iv_.toStdString());

    sendMessage("ServerKeyExchange", server_key_exchange);
}

void ServerAuthenticator::onClientKeyExchange(const QByteArray& buffer)
{
    LOG_UNLESS(quiet_, INFO) << "Received: ClientKeyExchange (" << buffer.size() << ")";

    proto::key_exchange::SrpClientKeyExchange client_key_exchange;
    if (!client_key_exchange.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return;
    }

    A_ = BigNum::fromStdString(client_key_exchange.a());
    decrypt_iv_ = QByteArray::fromStdString(client_key_exchange.iv());

    LOG_UNLESS(quiet_, INFO) << "Server received A: ";
    LOG_UNLESS(quiet_, INFO) << "Server received IV: ";
    LOG_UNLESS(quiet_, INFO) << "Validating A and IV...";

    if (!A_)
    {
        LOG_UNLESS(quiet_, ERROR) << "Invalid A value received.";
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return;
    }

    if (decrypt_iv_.size() != kIvSize)
    {
        LOG_UNLESS(quiet_, ERROR) << "Invalid IV received. Expected size: " << kIvSize;
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return;
    }

    LOG_UNLESS(quiet_, INFO) << "A and IV are valid.";

    // The numbers go with the job; none of them is needed once the key is made.
    struct Numbers
    {
        BigNum A, B, N, v, b, key;
    };
    auto numbers = std::make_shared<Numbers>();
    numbers->A = std::move(A_);
    numbers->B = std::move(B_);
    numbers->N = std::move(N_);
    numbers->v = std::move(v_);
    numbers->b = std::move(b_);

    runCostly(
        std::chrono::milliseconds(0),
        [numbers, quiet = quiet_]() {
            Numbers& n = *numbers;
            if (!SrpMath::verify_A_mod_N(n.A, n.N))
            {
                LOG_UNLESS(quiet, ERROR) << "SrpMath::verify_A_mod_N failed";
                return;
            }
            const BigNum u = SrpMath::calc_u(n.A, n.B, n.N);
            n.key = SrpMath::calc_server_key(n.A, n.v, u, n.b, n.N);
        },
        [this, numbers]() { onServerKey(numbers->key); });
}

void ServerAuthenticator::onServerKey(const BigNum& key)
{
    LOG_UNLESS(quiet_, INFO) << "Server generated SRP key: ";
    if (!key)
    {
        finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
        return;
    }

    switch (encryption_)
    {
        case proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305:
        case proto::key_exchange::ENCRYPTION_AES256_GCM:
            break;

        default:
            finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
            return;
    }

    session_key_ = deriveSessionKey(session_key_, key.toByteArray());
    LOG_UNLESS(quiet_, INFO) << "Server session key is ready: ";
    Q_EMIT sig_keyChanged();

    // What follows is sealed with the key: from here the client can tell whether its password
    // was right, so the login now ends as a success or a failed guess.
    proof_pending_ = true;

    internal_state_ = InternalState::SEND_SESSION_CHALLENGE;
    sendSessionChallenge();
}

void ServerAuthenticator::sendSessionChallenge()
{
    const HostDescription host = hostDescription();

    proto::key_exchange::SessionChallenge challenge;
    fillOwnVersion(challenge.mutable_version());
    challenge.set_session_types(session_types_);
    challenge.set_cpu_cores(host.cpu_cores);
    challenge.set_os_name(host.os_name);
    challenge.set_computer_name(host.computer_name);
    challenge.set_arch(host.arch);
    challenge.set_nobody_logged_on(nobody_logged_on_);

    sendMessage("SessionChallenge", challenge);
}

void ServerAuthenticator::onSessionResponse(const QByteArray& buffer)
{
    LOG_UNLESS(quiet_, INFO) << "Received: SessionResponse (" << buffer.size() << ")";

    proto::key_exchange::SessionResponse response;
    if (!response.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return;
    }

    if (!checkLateVersion(response.version()))
        return;

    peer_os_name_ = QString::fromStdString(response.os_name());
    peer_computer_name_ = QString::fromStdString(response.computer_name());
    peer_arch_ = QString::fromStdString(response.arch());
    peer_display_name_ = QString::fromStdString(response.display_name());

    LOG_UNLESS(quiet_, INFO) << "Client (session_type=" << response.session_type()
              << "version=" << peerVersion() << "name=" << peer_computer_name_
              << "os=" << peer_os_name_ << "cores=" << response.cpu_cores()
              << "arch=" << peer_arch_ << "display_name=" << peer_display_name_ << ")";

    if (std::popcount(response.session_type()) != 1)
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return;
    }

    session_type_ = response.session_type();

    // Only the right password gets here (the response opened under the agreed key).
    if (throttle_ && proof_pending_ && !outcome_reported_)
    {
        outcome_reported_ = true;
        throttle_->onSuccess(user_name_, peer_network_);
    }

    if (session_type_ & session_types_)
        finish(FROM_HERE, ErrorCode::SUCCESS);
    else
        finish(FROM_HERE, ErrorCode::SESSION_DENIED);
}

} // namespace base
