#include "base/net/relay_peer.h"

#include "base/asio_event_dispatcher.h"
#include "base/crypto/generic_hash.h"
#include "base/crypto/key_pair.h"
#include "base/crypto/message_encryptor.h"
#include "base/logging.h"
#include "base/peer/authenticator.h"
#include "base/peer/hand_over_frame.h"
#include "base/sequence_checker.h"
#include "proto/relay.pb.h"

#include <QMetaObject>
#include <QThread>

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <utility>

namespace base {

RelayPeer::RelayPeer(Authenticator* authenticator, QObject* parent)
    : QObject(parent),
      authenticator_(authenticator),
      io_context_(AsioEventDispatcher::currentIoContext()),
      socket_(std::make_shared<asio::ip::tcp::socket>(io_context_)),
      resolver_(std::make_shared<asio::ip::tcp::resolver>(io_context_)),
      liveness_(std::make_shared<Liveness<RelayPeer>>())
{
    liveness_->owner = this;
}

RelayPeer::~RelayPeer()
{
    {
        std::lock_guard lock(liveness_->mutex);
        liveness_->owner = nullptr;
    }

    // The socket and the resolver may be in use on the io_context's thread: close them there.
    asio::post(io_context_, [socket = std::move(socket_), resolver = std::move(resolver_)]() {
        std::error_code ignored;
        socket->cancel(ignored);
        socket->close(ignored);
        resolver->cancel();
    });

    if (channel_)
        channel_->deleteLater();
    delete authenticator_;
}

void RelayPeer::start(const proto::router::ConnectionOffer& offer)
{
    DCHECK_ON_OWN_THREAD(this);
    offer_ = offer;
    const proto::router::RelayCredentials& relay = offer_.relay();
    message_ = authenticationMessage(relay.key(), relay.secret());

    resolver_->async_resolve(relay.host(), std::to_string(relay.port()),
                             bindCompletion(liveness_, &RelayPeer::onResolved, socket_, resolver_));
}

TcpChannel* RelayPeer::takeChannel()
{
    DCHECK_ON_OWN_THREAD(this);
    TcpChannel* channel = channel_;
    channel_ = nullptr;
    if (channel)
        channel->setParent(nullptr);
    return channel;
}

// static
QByteArray RelayPeer::authenticationMessage(const proto::router::RelayKey& key,
                                            const std::string& secret)
{
    if (key.type() != proto::router::RelayKey::TYPE_X25519)
    {
        LOG(ERROR) << "Unsupported key type:" << key.type();
        return QByteArray();
    }
    if (key.encryption() != proto::router::RelayKey::ENCRYPTION_CHACHA20_POLY1305)
    {
        LOG(ERROR) << "Unsupported encryption type:" << key.encryption();
        return QByteArray();
    }
    if (key.public_key().empty())
    {
        LOG(ERROR) << "Empty public key";
        return QByteArray();
    }
    if (key.iv().empty())
    {
        LOG(ERROR) << "Empty IV";
        return QByteArray();
    }
    if (secret.empty())
    {
        LOG(ERROR) << "Empty secret";
        return QByteArray();
    }

    const KeyPair key_pair = KeyPair::create(KeyPair::Type::X25519);
    if (!key_pair.isValid())
    {
        LOG(ERROR) << "KeyPair::create failed";
        return QByteArray();
    }

    const QByteArray shared = key_pair.sessionKey(QByteArray::fromStdString(key.public_key()));
    if (shared.isEmpty())
    {
        LOG(ERROR) << "Failed to create session key";
        return QByteArray();
    }

    const QByteArray session_key = GenericHash::hash(GenericHash::BLAKE2s256, shared);
    std::unique_ptr<MessageEncryptor> encryptor = MessageEncryptor::createForChaCha20Poly1305(
        session_key, QByteArray::fromStdString(key.iv()));
    if (!encryptor)
    {
        LOG(ERROR) << "createForChaCha20Poly1305 failed";
        return QByteArray();
    }

    std::string sealed(MessageEncryptor::encryptedDataSize(secret.size()), '\0');
    if (!encryptor->encrypt(secret.data(), secret.size(), sealed.data()))
    {
        LOG(ERROR) << "encrypt failed";
        return QByteArray();
    }

    proto::relay::PeerToRelay message;
    message.set_key_id(key.key_id());
    const QByteArray public_key = key_pair.publicKey();
    message.set_public_key(public_key.toStdString());
    message.set_data(std::move(sealed));
    return QByteArray::fromStdString(message.SerializeAsString());
}

void RelayPeer::onResolved(const std::error_code& error_code,
                           const asio::ip::tcp::resolver::results_type& endpoints)
{
    if (error_code == asio::error::operation_aborted)
        return;
    if (error_code)
    {
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }

    asio::async_connect(*socket_, endpoints,
                        bindCompletion(liveness_, &RelayPeer::onConnected, socket_, resolver_));
}

void RelayPeer::onConnected(const std::error_code& error_code,
                            const asio::ip::tcp::endpoint& /* endpoint */)
{
    if (error_code == asio::error::operation_aborted)
        return;
    if (error_code)
    {
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }
    if (message_.isEmpty())
    {
        onErrorOccurred(FROM_HERE, std::error_code());
        return;
    }

    HandOverFrame::writePrefix(static_cast<uint32_t>(message_.size()), length_);

    asio::async_write(*socket_, asio::buffer(length_, sizeof(length_)),
                      bindCompletion(liveness_, &RelayPeer::onLengthWritten, socket_, resolver_));
}

void RelayPeer::onLengthWritten(const std::error_code& error_code, size_t bytes_transferred)
{
    if (error_code == asio::error::operation_aborted)
        return;
    if (error_code)
    {
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }
    if (bytes_transferred != sizeof(length_))
    {
        onErrorOccurred(FROM_HERE, std::error_code());
        return;
    }

    asio::async_write(*socket_, asio::buffer(message_.constData(), message_.size()),
                      bindCompletion(liveness_, &RelayPeer::onMessageWritten, socket_, resolver_));
}

void RelayPeer::onMessageWritten(const std::error_code& error_code, size_t bytes_transferred)
{
    if (error_code == asio::error::operation_aborted)
        return;
    if (error_code)
    {
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }
    if (bytes_transferred != static_cast<size_t>(message_.size()))
    {
        onErrorOccurred(FROM_HERE, std::error_code());
        return;
    }

    // The completion already runs on the peer's thread, and nothing else uses the socket now.
    Authenticator* authenticator = std::exchange(authenticator_, nullptr);
    const uint64_t host_id = offer_.has_host_data() ? offer_.host_data().host_id() : 0;
    onHandOver(std::move(*socket_), authenticator, host_id);
}

void RelayPeer::onHandOver(asio::ip::tcp::socket socket, Authenticator* authenticator,
                           uint64_t host_id)
{
    LOG(INFO) << "=== RelayPeer: Creating TcpChannel ===";
    channel_ = new TcpChannel(std::move(socket), authenticator);

    if (QThread* io_thread = AsioEventDispatcher::applicationIoThread())
        channel_->moveToThread(io_thread);

    channel_->setHostId(host_id);

    connect(channel_, &TcpChannel::sig_authenticated, this, &RelayPeer::onChannelAuthenticated);
    connect(channel_, &TcpChannel::sig_errorOccurred, this, &RelayPeer::onChannelError);

    LOG(INFO) << "=== RelayPeer: Calling doAuthentication ===";
    TcpChannel* channel = channel_;
    QMetaObject::invokeMethod(channel, [channel]() { channel->doAuthentication(); },
                              Qt::AutoConnection);
}

void RelayPeer::onChannelAuthenticated()
{
    LOG(INFO) << "Authentication finished";
    if (channel_)
        channel_->disconnect(this);
    finished_ = true;
    Q_EMIT sig_connectionReady();
}

void RelayPeer::onChannelError(TcpChannel::ErrorCode error_code)
{
    LOG(INFO) << "=== RelayPeer: TcpChannel error, code:" << static_cast<int>(error_code);
    LOG(ERROR) << "Authentication failed:" << error_code;
    if (channel_)
        channel_->disconnect(this);
    channel_error_ = error_code;
    finished_ = true;
    Q_EMIT sig_connectionError();
}

void RelayPeer::onErrorOccurred(const SourceLocation& location,
                                const std::error_code& error_code)
{
    LOG(ERROR) << "Failed to connect to relay server:" << error_code << "(" << location << ")";
    finished_ = true;
    Q_EMIT sig_connectionError();
}

} // namespace base
