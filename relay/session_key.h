// One of the relay's one-time keys: an X25519 key pair and the 12-byte IV that goes with it.
// The relay controller makes keys and publishes their public halves to the router; the key pool
// keeps the private halves until a pair of peers uses the key. Move-only.

#ifndef RELAY_SESSION_KEY_H
#define RELAY_SESSION_KEY_H

#include "base/crypto/key_pair.h"

#include <QByteArray>

#include <string>

namespace relay {

class SessionKey
{
public:
    SessionKey() = default;
    SessionKey(SessionKey&& other) noexcept = default;
    SessionKey& operator=(SessionKey&& other) noexcept = default;
    ~SessionKey() = default;

    // A fresh key; an invalid one when the key pair or the IV could not be made.
    static SessionKey create();

    bool isValid() const;
    // The raw 32-byte X25519 public key.
    QByteArray publicKey() const;
    QByteArray iv() const { return iv_; }

    // The 32-byte key under which a peer with |peer_public_key| sealed its secret: the BLAKE2s-256
    // digest of the X25519 shared secret. Empty when the agreement fails (a public key of the
    // wrong size, for example).
    QByteArray sessionKey(const std::string& peer_public_key) const;

private:
    SessionKey(base::KeyPair key_pair, QByteArray iv);

    base::KeyPair key_pair_;
    QByteArray iv_;

    Q_DISABLE_COPY(SessionKey)
};

} // namespace relay

#endif // RELAY_SESSION_KEY_H
