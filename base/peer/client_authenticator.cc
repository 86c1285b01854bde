#include "base/peer/client_authenticator.h"

#include "base/crypto/generic_hash.h"
#include "base/crypto/key_pair.h"
#include "base/crypto/random.h"
#include "base/crypto/srp_constants.h"
#include "base/crypto/srp_math.h"
#include "base/logging.h"
#include "base/sys/cpu_info.h"

namespace base {

namespace {

constexpr size_t kPrivateExponentSize = 128;

// The client computes only in the large groups, whatever group the server's accounts use.
bool verifyNg(const std::string& N, const std::string& g)
{
    const char* group = nullptr;
    switch (N.size())
    {
        case 512: group = "4096"; break;
        case 768: group = "6144"; break;
        case 1024: group = "8192"; break;
        default: return false;
    }

    const SrpNgPair pair = pairByGroup(QString::fromLatin1(group));
    if (!pair.is_valid)
        return false;

    return QByteArrayView(N.data(), static_cast<qsizetype>(N.size())) == pair.N &&
           QByteArrayView(g.data(), static_cast<qsizetype>(g.size())) == pair.g;
}

} // namespace

ClientAuthenticator::ClientAuthenticator(QObject* parent)
    : Authenticator(parent)
{
}

ClientAuthenticator::~ClientAuthenticator() = default;

void ClientAuthenticator::setPeerPublicKey(const QByteArray& public_key)
{
    peer_public_key_ = public_key;
    LOG(INFO) << "Public key assigned:" << peer_public_key_.size();
}

void ClientAuthenticator::setIdentify(proto::key_exchange::Identify identify)
{
    identify_ = identify;
    LOG(INFO) << "Identify assigned:"
              << (identify == proto::key_exchange::IDENTIFY_ANONYMOUS ? "IDENTIFY_ANONYMOUS"
                                                                       : "IDENTIFY_SRP");
}

void ClientAuthenticator::setUserName(const QString& username)
{
    username_ = username;
    LOG(INFO) << "User name assigned:" << username_;
}

void ClientAuthenticator::setPassword(const QString& password)
{
    password_ = password;
    LOG(INFO) << "Password assigned";
}

void ClientAuthenticator::setSessionType(uint32_t session_type)
{
    session_type_ = session_type;
    LOG(INFO) << "Session type assigned:" << session_type_;
}

void ClientAuthenticator::setDisplayName(const QString& display_name)
{
    display_name_ = display_name;
    LOG(INFO) << "Display name assigned:" << display_name_;
}

bool ClientAuthenticator::onStarted()
{
    internal_state_ = InternalState::SEND_CLIENT_HELLO;
    sendClientHello();
    return true;
}

void ClientAuthenticator::onReceived(const QByteArray& buffer)
{
    switch (internal_state_)
    {
        case InternalState::READ_SERVER_HELLO:
        {
            if (!readServerHello(buffer))
                return;

            if (identify_ == proto::key_exchange::IDENTIFY_SRP)
            {
                internal_state_ = InternalState::SEND_IDENTIFY;
                sendIdentify();
            }
            else
            {
                internal_state_ = InternalState::READ_SESSION_CHALLENGE;
            }
        }
        break;

        case InternalState::READ_SERVER_KEY_EXCHANGE:
        {
            if (!readServerKeyExchange(buffer))
                return;

            internal_state_ = InternalState::SEND_CLIENT_KEY_EXCHANGE;
            sendClientKeyExchange();
        }
        break;

        case InternalState::READ_SESSION_CHALLENGE:
        {
            if (!readSessionChallenge(buffer))
                return;

            internal_state_ = InternalState::SEND_SESSION_RESPONSE;
            sendSessionResponse();
        }
        break;

        default:
            break;
    }
}

void ClientAuthenticator::onWritten()
{
    switch (internal_state_)
    {
        case InternalState::SEND_CLIENT_HELLO:
            LOG(INFO) << "Sended: ClientHello";
            internal_state_ = InternalState::READ_SERVER_HELLO;
            break;

        case InternalState::SEND_IDENTIFY:
            LOG(INFO) << "Sended: Identify";
            internal_state_ = InternalState::READ_SERVER_KEY_EXCHANGE;
            break;

        case InternalState::SEND_CLIENT_KEY_EXCHANGE:
            LOG(INFO) << "Sended: ClientKeyExchange";
            internal_state_ = InternalState::READ_SESSION_CHALLENGE;
            LOG(INFO) << "Session key is ready";
            Q_EMIT sig_keyChanged();
            break;

        case InternalState::SEND_SESSION_RESPONSE:
            LOG(INFO) << "Sended: SessionResponse";
            finish(FROM_HERE, ErrorCode::SUCCESS);
            break;

        default:
            break;
    }
}

void ClientAuthenticator::sendClientHello()
{
    if (identify_ == proto::key_exchange::IDENTIFY_ANONYMOUS && peer_public_key_.isEmpty())
    {
        finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
        return;
    }

    proto::key_exchange::ClientHello client_hello;

    uint32_t encryption = proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305;
    if (sys::cpuHasAesInstructions())
        encryption |= proto::key_exchange::ENCRYPTION_AES256_GCM;

    client_hello.set_encryption(encryption);
    client_hello.set_identify(identify_);

    if (!peer_public_key_.isEmpty())
    {
        encrypt_iv_ = Random::byteArray(kIvSize);
        if (encrypt_iv_.isEmpty())
        {
            finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
            return;
        }

        KeyPair key_pair = KeyPair::create(KeyPair::Type::X25519);
        if (!key_pair.isValid())
        {
            finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
            return;
        }

        const QByteArray shared_secret = key_pair.sessionKey(peer_public_key_);
        if (shared_secret.isEmpty())
        {
            finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
            return;
        }

        session_key_ = GenericHash::hash(GenericHash::BLAKE2s256, shared_secret);
        if (session_key_.isEmpty())
        {
            finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
            return;
        }

        const QByteArray public_key = key_pair.publicKey();
        if (public_key.isEmpty())
        {
            finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
            return;
        }

        client_hello.set_public_key(public_key.toStdString());
        client_hello.set_iv(encrypt_iv_.toStdString());
    }

    fillOwnVersion(client_hello.mutable_version());
    sendMessage("ClientHello", client_hello);
}

bool ClientAuthenticator::readServerHello(const QByteArray& buffer)
{
    LOG(INFO) << "Received: ServerHello (" << buffer.size() << ")";

    proto::key_exchange::ServerHello server_hello;
    if (!server_hello.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return false;
    }

    if (!checkHelloVersion("ServerHello with version info", server_hello.has_version(),
                           server_hello.version()))
    {
        return false;
    }

    LOG(INFO) << "Encryption:"
              << QString::fromStdString(
                     proto::key_exchange::Encryption_Name(server_hello.encryption()));

    encryption_ = server_hello.encryption();
    switch (encryption_)
    {
        case proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305:
        case proto::key_exchange::ENCRYPTION_AES256_GCM:
            break;

        default:
            finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
            return false;
    }

    decrypt_iv_ = QByteArray::fromStdString(server_hello.iv());
    LOG(INFO) << "Client received IV: ";
    LOG(INFO) << "Client session key before validation: ";

    if (session_key_.isEmpty() != decrypt_iv_.isEmpty())
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return false;
    }

    if (!session_key_.isEmpty())
    {
        LOG(INFO) << "Client session key is ready: ";
        Q_EMIT sig_keyChanged();
    }

    return true;
}

void ClientAuthenticator::sendIdentify()
{
    proto::key_exchange::SrpIdentify identify;
    identify.set_username(username_.toStdString());
    sendMessage("Identify", identify);
}

bool ClientAuthenticator::readServerKeyExchange(const QByteArray& buffer)
{
    LOG(INFO) << "Received: ServerKeyExchange (" << buffer.size() << ")";

    proto::key_exchange::SrpServerKeyExchange server_key_exchange;
    if (!server_key_exchange.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return false;
    }

    if (server_key_exchange.salt().empty() || server_key_exchange.b().empty())
    {
        LOG(ERROR) << "Salt size:" << server_key_exchange.salt().size()
                   << "B size:" << server_key_exchange.b().size();
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return false;
    }

    if (!verifyNg(server_key_exchange.number(), server_key_exchange.generator()))
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return false;
    }

    N_ = BigNum::fromStdString(server_key_exchange.number());
    g_ = BigNum::fromStdString(server_key_exchange.generator());
    s_ = BigNum::fromStdString(server_key_exchange.salt());
    B_ = BigNum::fromStdString(server_key_exchange.b());
    decrypt_iv_ = QByteArray::fromStdString(server_key_exchange.iv());

    a_ = BigNum::fromByteArray(Random::byteArray(kPrivateExponentSize));
    A_ = SrpMath::calc_A(a_, N_, g_);
    encrypt_iv_ = Random::byteArray(kIvSize);

    if (!SrpMath::verify_B_mod_N(B_, N_))
    {
        LOG(ERROR) << "Invalid B or N";
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return false;
    }

    BigNum u = SrpMath::calc_u(A_, B_, N_);
    BigNum x = SrpMath::calc_x(s_, username_, password_);
    BigNum key = SrpMath::calc_client_key(N_, B_, g_, x, a_, u);
    if (!key)
    {
        LOG(ERROR) << "Empty encryption key generated";
        finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
        return false;
    }

    session_key_ = deriveSessionKey(session_key_, key.toByteArray());
    return true;
}

void ClientAuthenticator::sendClientKeyExchange()
{
    proto::key_exchange::SrpClientKeyExchange client_key_exchange;
    client_key_exchange.set_a(A_.toStdString());
    client_key_exchange.set_iv(encrypt_iv_.toStdString());
    sendMessage("ClientKeyExchange", client_key_exchange);
}

bool ClientAuthenticator::readSessionChallenge(const QByteArray& buffer)
{
    LOG(INFO) << "Received: SessionChallenge (" << buffer.size() << ")";

    proto::key_exchange::SessionChallenge challenge;
    if (!challenge.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return false;
    }

    if (!checkLateVersion(challenge.version()))
        return false;

    if (!(challenge.session_types() & session_type_))
    {
        finish(FROM_HERE, ErrorCode::SESSION_DENIED);
        return false;
    }

    peer_os_name_ = QString::fromStdString(challenge.os_name());
    peer_computer_name_ = QString::fromStdString(challenge.computer_name());
    peer_arch_ = QString::fromStdString(challenge.arch());
    peer_display_name_ = QString::fromStdString(challenge.display_name());
    peer_nobody_logged_on_ = challenge.nobody_logged_on();

    LOG(INFO) << "Server (version=" << peerVersion() << "name=" << peer_computer_name_
              << "os=" << peer_os_name_ << "cores=" << challenge.cpu_cores()
              << "arch=" << peer_arch_ << "display_name=" << peer_display_name_ << ")";
    return true;
}

void ClientAuthenticator::sendSessionResponse()
{
    const HostDescription host = hostDescription();

    proto::key_exchange::SessionResponse response;
    fillOwnVersion(response.mutable_version());
    response.set_session_type(session_type_);
    response.set_cpu_cores(host.cpu_cores);
    response.set_os_name(host.os_name);
    response.set_computer_name(host.computer_name);
    response.set_arch(host.arch);
    response.set_display_name(display_name_.toStdString());
    sendMessage("SessionResponse", response);
}

} // namespace base
