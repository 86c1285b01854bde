#include "base/peer/relay_peer.h"

#include "base/asio_event_dispatcher.h"
#include "base/crypto/generic_hash.h"
#include "base/crypto/key_pair.h"
#include "base/crypto/message_encryptor.h"
#include "base/logging.h"
#include "base/peer/authenticator.h"
#include "proto/relay.pb.h"

#include <QMetaObject>
#include <QThread>

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <utility>

namespace base {

RelayPeer::RelayPeer(Authenticator* authenticator, QObject* parent)
    : QObject(parent),
      authenticator_(authenticator),
      io_context_(AsioEventDispatcher::currentIoContext()),
      socket_(io_context_),
      resolver_(io_context_),
      alive_(std::make_shared<int>(0))
{
    // Nothing else.
}

RelayPeer::~RelayPeer()
{
    alive_.reset();
    std::error_code ignored;
    socket_.cancel(ignored);
    socket_.close(ignored);
    resolver_.cancel();
    if (channel_)
        channel_->deleteLater();
    delete authenticator_;
}

void RelayPeer::start(const proto::router::ConnectionOffer& offer)
{
    offer_ = offer;
    const proto::router::RelayCredentials& relay = offer_.relay();
    message_ = authenticationMessage(relay.key(), relay.secret());

    resolver_.async_resolve(
        relay.host(), std::to_string(relay.port()),
        [this, weak = std::weak_ptr<int>(alive_)](
            const std::error_code& error_code,
            const asio::ip::tcp::resolver::results_type& endpoints) {
            if (!weak.expired())
                onResolved(error_code, endpoints);
        });
}

TcpChannel* RelayPeer::takeChannel()
{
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

    asio::async_connect(socket_, endpoints,
                        [this, weak = std::weak_ptr<int>(alive_)](
                            const std::error_code& error_code, const asio::ip::tcp::endpoint&) {
                            if (error_code == asio::error::operation_aborted)
                            {
                                LOG(ERROR) << "Operation aborted";
                                return;
                            }
                            if (!weak.expired())
                                onConnected(error_code);
                        });
}

void RelayPeer::onConnected(const std::error_code& error_code)
{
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

    const uint32_t size = static_cast<uint32_t>(message_.size());
    length_[0] = static_cast<uint8_t>(size >> 24);
    length_[1] = static_cast<uint8_t>(size >> 16);
    length_[2] = static_cast<uint8_t>(size >> 8);
    length_[3] = static_cast<uint8_t>(size);

    asio::async_write(socket_, asio::buffer(length_, sizeof(length_)),
                      [this, weak = std::weak_ptr<int>(alive_)](const std::error_code& error_code,
                                                                size_t bytes_transferred) {
                          if (error_code == asio::error::operation_aborted)
                          {
                              LOG(ERROR) << "Operation aborted";
                              return;
                          }
                          if (!weak.expired())
                              onLengthWritten(error_code, bytes_transferred);
                      });
}

void RelayPeer::onLengthWritten(const std::error_code& error_code, size_t bytes_transferred)
{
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

    asio::async_write(socket_, asio::buffer(message_.constData(), message_.size()),
                      [this, weak = std::weak_ptr<int>(alive_)](const std::error_code& error_code,
                                                                size_t bytes_transferred) {
                          if (error_code == asio::error::operation_aborted)
                          {
                              LOG(ERROR) << "Operation aborted";
                              return;
                          }
                          if (!weak.expired())
                              onMessageWritten(error_code, bytes_transferred);
                      });
}

void RelayPeer::onMessageWritten(const std::error_code& error_code, size_t bytes_transferred)
{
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

    // The socket and the authenticator leave the peer here; the queued call owns them until the
    // channel takes them over (or frees them if the peer is gone by then).
    auto socket = std::make_shared<asio::ip::tcp::socket>(std::move(socket_));
    Authenticator* authenticator = std::exchange(authenticator_, nullptr);
    const uint64_t host_id = offer_.has_host_data() ? offer_.host_data().host_id() : 0;

    QMetaObject::invokeMethod(
        this,
        [this, weak = std::weak_ptr<int>(alive_), socket, authenticator, host_id]() {
            if (weak.expired())
            {
                delete authenticator;
                return;
            }
            onHandOver(std::move(*socket), authenticator, host_id);
        },
        Qt::QueuedConnection);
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
