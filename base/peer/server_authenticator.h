// The accepting end of the key exchange.
//
// The TCP server gives one to every accepted connection (and the relay peer one to the host side
// of a relayed connection), configured with the shared user list, optionally the server's X25519
// private key, and the anonymous-access policy, all before the channel starts it. It decides the
// cipher, looks the user up, runs the server half of SRP, offers the session types that the
// account (or the anonymous policy) grants and accepts or refuses the one the client asks for.
// Unknown and disabled names get an answer of the same shape as real accounts and then simply
// fail to agree on a key. With a login throttle, the SRP answer to a name or a network that has
// failed too often is held back (see LoginThrottle) and only worked out after the wait, or the
// login is refused at once; a login that ends before its answer gives its place back. Every SRP
// login that got the key-bound session challenge is reported as a success or, when it ends any
// other way, a failure, unless the server itself closed it for load. With a handshake pool, the X25519 agreement and the SRP arithmetic run there and
// the exchange goes on when the result is back; a login the pool refuses fails. Rules and
// threading are those of Authenticator.

#ifndef BASE_PEER_SERVER_AUTHENTICATOR_H
#define BASE_PEER_SERVER_AUTHENTICATOR_H

#include "base/crypto/big_num.h"
#include "base/crypto/key_pair.h"
#include "base/peer/authenticator.h"
#include "base/peer/handshake_pool.h"
#include "base/peer/login_throttle.h"
#include "base/peer/user_list_base.h"

#include <chrono>
#include <functional>
#include <memory>

namespace base {

class ServerAuthenticator final : public Authenticator
{
    Q_OBJECT

public:
    explicit ServerAuthenticator(QObject* parent = nullptr);
    ~ServerAuthenticator() final;

    enum class AnonymousAccess
    {
        ENABLE = 0,
        DISABLE = 1
    };

    // The accounts and the seed key; shared with the TCP server and the other authenticators,
    // which may live on other threads. May be null (every name is then unknown).
    void setUserList(std::shared_ptr<const UserListBase> user_list);

    // The server's raw 32-byte X25519 private key. Only while STOPPED.
    bool setPrivateKey(const QByteArray& private_key);

    // ENABLE needs a private key and a non-zero |session_types| mask. Only while STOPPED.
    bool setAnonymousAccess(AnonymousAccess anonymous_access, uint32_t session_types);

    // The rule above, for the server's settings too: why |anonymous_access| cannot go with the
    // key (present or not) and |session_types|, as the line to log; null when it can.
    static const char* anonymousAccessError(bool has_private_key, AnonymousAccess anonymous_access,
                                            uint32_t session_types);

    // Shared by the server's authenticators; |peer_address| is the connection's source and
    // |network| the network it is counted in (TcpServer::networkOf).
    void setLoginThrottle(std::shared_ptr<LoginThrottle> throttle, const QString& peer_address,
                          const QString& network);
    // Tells the client in the session challenge that nobody is logged on at the host. Only while
    // STOPPED.
    void setNobodyLoggedOn(bool nobody) { nobody_logged_on_ = nobody; }
    // The server closes this login to make room for others: its end is no failed login.
    void setClosedForLoad() { closed_for_load_ = true; }

    // The costly steps run on |pool|, queued under |source| (the peer's network). Without a pool
    // they run on the authenticator's thread. Only while STOPPED.
    bool setHandshakePool(std::shared_ptr<HandshakePool> pool, const QString& source);

protected:
    bool onStarted() final;
    void onReceived(const QByteArray& buffer) final;
    void onWritten() final;

private:
    enum class InternalState
    {
        READ_CLIENT_HELLO = 0,
        SEND_SERVER_HELLO = 1,
        READ_IDENTIFY = 2,
        SEND_SERVER_KEY_EXCHANGE = 3,
        READ_CLIENT_KEY_EXCHANGE = 4,
        SEND_SESSION_CHALLENGE = 5,
        READ_SESSION_RESPONSE = 6
    };

    // After |delay|, runs |work| on the pool (here without one), then |done| here while the
    // exchange is still pending; no further message is taken meanwhile.
    void runCostly(std::chrono::milliseconds delay, std::function<void()> work,
                   std::function<void()> done);

    void onClientHello(const QByteArray& buffer);
    void sendServerHello(uint32_t client_encryption);
    void onIdentify(const QByteArray& buffer);
    void sendServerKeyExchange();
    void onClientKeyExchange(const QByteArray& buffer);
    void onServerKey(const BigNum& key);
    void sendSessionChallenge();
    void onSessionResponse(const QByteArray& buffer);

    std::shared_ptr<const UserListBase> user_list_;
    std::shared_ptr<LoginThrottle> throttle_;
    QString peer_address_;
    QString peer_network_;
    // The login's place in the throttle while its answer waits; 0 when none.
    uint64_t throttle_ticket_ = 0;
    bool closed_for_load_ = false;
    bool nobody_logged_on_ = false;
    std::shared_ptr<HandshakePool> pool_;
    QString pool_source_;
    std::shared_ptr<HandshakePool::Receiver> receiver_;
    // The session challenge, sealed with the SRP key, has gone out: the login proves its password
    // or fails. The outcome is reported once.
    bool proof_pending_ = false;
    bool outcome_reported_ = false;
    AnonymousAccess anonymous_access_ = AnonymousAccess::DISABLE;
    InternalState internal_state_ = InternalState::READ_CLIENT_HELLO;
    uint32_t session_types_ = 0;
    // Shared with the job that uses it, which may outlive the authenticator.
    std::shared_ptr<const KeyPair> key_pair_;

    BigNum N_;
    BigNum g_;
    BigNum v_;
    BigNum s_;
    BigNum b_;
    BigNum B_;
    BigNum A_;
};

} // namespace base

#endif // BASE_PEER_SERVER_AUTHENTICATOR_H
