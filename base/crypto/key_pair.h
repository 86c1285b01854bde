// An X25519 key pair and its key agreement.
//
// Used by the authenticators and the relay peer. Move-only; a default-constructed pair, a moved-
// from pair and the result of a failed create() hold no key and are invalid. Raw keys and the
// agreed secret are 32 bytes. Not shared between threads.

#ifndef BASE_CRYPTO_KEY_PAIR_H
#define BASE_CRYPTO_KEY_PAIR_H

#include <QByteArray>

struct evp_pkey_st;

namespace base {

class KeyPair
{
public:
    enum class Type { X25519 = 0 };

    KeyPair() = default;
    KeyPair(KeyPair&& other) noexcept;
    KeyPair& operator=(KeyPair&& other) noexcept;
    ~KeyPair();

    // A fresh key; an invalid pair (with an ERROR line) when generation fails.
    static KeyPair create(Type type);

    // The pair of a raw 32-byte private key; invalid when the bytes make no key.
    static KeyPair fromPrivateKey(const QByteArray& private_key);

    bool isValid() const;

    QByteArray privateKey() const;
    QByteArray publicKey() const;

    // Raw X25519 shared secret of this private key and the peer's raw public key, unhashed.
    // Empty (with an ERROR line) on any failure.
    QByteArray sessionKey(const QByteArray& peer_public_key) const;

private:
    explicit KeyPair(evp_pkey_st* pkey);

    evp_pkey_st* pkey_ = nullptr;

    Q_DISABLE_COPY(KeyPair)
};

} // namespace base

#endif // BASE_CRYPTO_KEY_PAIR_H
