// Test and benchmark helper: a client and a server authenticator wired back to back through an
// in-memory channel on the calling thread. Messages cross by queued calls; each side installs
// the keys its authenticator announces, so messages after a key change really travel sealed,
// and a message that fails to open ends that side with a crypto error, as the TCP channel does.
// An optional hook may rewrite a side's outgoing messages (plaintext, before sealing).

#ifndef BASE_PEER_HANDSHAKE_HARNESS_H
#define BASE_PEER_HANDSHAKE_HARNESS_H

#include "base/crypto/message_decryptor.h"
#include "base/crypto/message_encryptor.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/server_authenticator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace base::testing {

class HarnessChannel
{
public:
    // One message as it crossed: the authenticator's plaintext and the bytes on the wire.
    struct WireMessage
    {
        QByteArray plain;
        QByteArray wire;
        bool sealed = false;
    };

    using Rewriter = std::function<void(int index, QByteArray* message)>;

    explicit HarnessChannel(Authenticator* authenticator)
        : authenticator_(authenticator)
    {
        QObject::connect(authenticator, &Authenticator::sig_outgoingMessage, &context_,
                         [this](const QByteArray& data) { onOutgoing(data); });
        QObject::connect(authenticator, &Authenticator::sig_keyChanged, &context_,
                         [this]() { onKeyChanged(); });
        QObject::connect(authenticator, &Authenticator::sig_finished, &context_,
                         [this](Authenticator::ErrorCode code) { result_ = code; });
    }

    void setPeer(HarnessChannel* peer) { peer_ = peer; }
    void setRewriter(Rewriter rewriter) { rewriter_ = std::move(rewriter); }

    const std::optional<Authenticator::ErrorCode>& result() const { return result_; }
    bool cryptoError() const { return crypto_error_; }
    bool done() const { return crypto_error_ || result_.has_value(); }
    const std::vector<WireMessage>& sent() const { return sent_; }

private:
    void onOutgoing(const QByteArray& data)
    {
        WireMessage message;
        message.plain = data;
        if (rewriter_)
            rewriter_(static_cast<int>(sent_.size()), &message.plain);

        message.wire = message.plain;
        if (encryptor_)
        {
            message.wire.resize(static_cast<qsizetype>(
                MessageEncryptor::encryptedDataSize(static_cast<size_t>(message.plain.size()))));
            if (!encryptor_->encrypt(message.plain.constData(),
                                     static_cast<size_t>(message.plain.size()),
                                     message.wire.data()))
            {
                crypto_error_ = true;
                return;
            }
            message.sealed = true;
        }
        sent_.push_back(message);

        QByteArray wire = message.wire;
        HarnessChannel* peer = peer_;
        QMetaObject::invokeMethod(&peer->context_, [peer, wire]() { peer->onDelivered(wire); },
                                  Qt::QueuedConnection);
        QPointer<Authenticator> self(authenticator_);
        QMetaObject::invokeMethod(&context_, [self]() {
            if (self)
                self->onMessageWritten();
        }, Qt::QueuedConnection);
    }

    void onDelivered(const QByteArray& wire)
    {
        if (crypto_error_)
            return;

        QByteArray plain = wire;
        if (decryptor_)
        {
            if (wire.size() < static_cast<qsizetype>(MessageDecryptor::kTagSize))
            {
                crypto_error_ = true;
                return;
            }
            plain.resize(static_cast<qsizetype>(
                MessageDecryptor::decryptedDataSize(static_cast<size_t>(wire.size()))));
            if (!decryptor_->decrypt(wire.constData(), static_cast<size_t>(wire.size()),
                                     plain.data()))
            {
                crypto_error_ = true;
                return;
            }
        }

        authenticator_->onIncomingMessage(plain);
    }

    void onKeyChanged()
    {
        const QByteArray& key = authenticator_->sessionKey();
        if (authenticator_->encryption() == proto::key_exchange::ENCRYPTION_AES256_GCM)
        {
            encryptor_ = MessageEncryptor::createForAes256Gcm(key, authenticator_->encryptIv());
            decryptor_ = MessageDecryptor::createForAes256Gcm(key, authenticator_->decryptIv());
        }
        else
        {
            encryptor_ = MessageEncryptor::createForChaCha20Poly1305(
                key, authenticator_->encryptIv());
            decryptor_ = MessageDecryptor::createForChaCha20Poly1305(
                key, authenticator_->decryptIv());
        }

        if (!encryptor_ || !decryptor_)
            crypto_error_ = true;
    }

    Authenticator* authenticator_;
    HarnessChannel* peer_ = nullptr;
    Rewriter rewriter_;
    QObject context_;
    std::unique_ptr<MessageEncryptor> encryptor_;
    std::unique_ptr<MessageDecryptor> decryptor_;
    std::optional<Authenticator::ErrorCode> result_;
    bool crypto_error_ = false;
    std::vector<WireMessage> sent_;
};

// Starts both authenticators and runs the event loop until both have finished, one side has
// failed (the other then waits for nothing), or |timeout_ms| passes.
class HandshakeHarness
{
public:
    HandshakeHarness(ClientAuthenticator* client, ServerAuthenticator* server)
        : client_(client), server_(server), client_channel_(client), server_channel_(server)
    {
        client_channel_.setPeer(&server_channel_);
        server_channel_.setPeer(&client_channel_);
    }

    HarnessChannel& client() { return client_channel_; }
    HarnessChannel& server() { return server_channel_; }

    void run(int timeout_ms = 20000)
    {
        QMetaObject::invokeMethod(server_, "start", Qt::QueuedConnection);
        QMetaObject::invokeMethod(client_, "start", Qt::QueuedConnection);

        QElapsedTimer timer;
        timer.start();
        while (!finished() && timer.elapsed() < timeout_ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

        // Deliver whatever is still queued, so that nothing outlives the authenticators.
        QCoreApplication::processEvents();
    }

private:
    bool failed(const HarnessChannel& channel) const
    {
        return channel.cryptoError() ||
               (channel.result().has_value() && *channel.result() != Authenticator::ErrorCode::SUCCESS);
    }

    bool finished() const
    {
        if (failed(client_channel_) || failed(server_channel_))
            return true;
        return client_channel_.result().has_value() && server_channel_.result().has_value();
    }

    ClientAuthenticator* client_;
    ServerAuthenticator* server_;
    HarnessChannel client_channel_;
    HarnessChannel server_channel_;
};

} // namespace base::testing

#endif // BASE_PEER_HANDSHAKE_HARNESS_H
