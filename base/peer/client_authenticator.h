// The connecting end of the key exchange: SRP with name and password, anonymous X25519 with the
// server's known public key, or SRP under an X25519 key.
//
// Client sessions, the online checker, hosts and relays (towards a router) and the relay peer
// configure one with the setters below before the channel starts it. Rules of the exchange and
// the threading contract are those of Authenticator.

#ifndef BASE_PEER_CLIENT_AUTHENTICATOR_H
#define BASE_PEER_CLIENT_AUTHENTICATOR_H

#include "base/crypto/big_num.h"
#include "base/peer/authenticator.h"

namespace base {

class ClientAuthenticator final : public Authenticator
{
    Q_OBJECT

public:
    explicit ClientAuthenticator(QObject* parent = nullptr);
    ~ClientAuthenticator() final;

    // The server's raw X25519 public key (32 bytes); empty for plain SRP.
    void setPeerPublicKey(const QByteArray& public_key);
    void setIdentify(proto::key_exchange::Identify identify);
    void setUserName(const QString& username);
    void setPassword(const QString& password);
    // One session-type bit that the server must grant.
    void setSessionType(uint32_t session_type);
    void setDisplayName(const QString& display_name);

protected:
    bool onStarted() final;
    void onReceived(const QByteArray& buffer) final;
    void onWritten() final;

private:
    enum class InternalState
    {
        SEND_CLIENT_HELLO = 0,
        READ_SERVER_HELLO = 1,
        SEND_IDENTIFY = 2,
        READ_SERVER_KEY_EXCHANGE = 3,
        SEND_CLIENT_KEY_EXCHANGE = 4,
        READ_SESSION_CHALLENGE = 5,
        SEND_SESSION_RESPONSE = 6
    };

    void sendClientHello();
    bool readServerHello(const QByteArray& buffer);
    void sendIdentify();
    bool readServerKeyExchange(const QByteArray& buffer);
    void sendClientKeyExchange();
    bool readSessionChallenge(const QByteArray& buffer);
    void sendSessionResponse();

    InternalState internal_state_ = InternalState::SEND_CLIENT_HELLO;

    QByteArray peer_public_key_;
    QString username_;
    QString password_;
    QString display_name_;

    BigNum N_;
    BigNum g_;
    BigNum s_;
    BigNum B_;
    BigNum a_;
    BigNum A_;
};

} // namespace base

#endif // BASE_PEER_CLIENT_AUTHENTICATOR_H
