// OpenSSL cipher contexts for the AEAD message cryptors: an owning pointer that resets and frees
// the context, and the factory that installs a key.

#ifndef BASE_CRYPTO_CIPHER_CONTEXT_H
#define BASE_CRYPTO_CIPHER_CONTEXT_H

#include <QByteArray>

#include <memory>

struct evp_cipher_ctx_st;

namespace base {

struct CipherContextDeleter
{
    void operator()(evp_cipher_ctx_st* ctx) const;
};

using ScopedCipherContext = std::unique_ptr<evp_cipher_ctx_st, CipherContextDeleter>;

// |cipher| 0 selects AES-256-GCM, 1 ChaCha20-Poly1305; |direction| 0 encrypts, 1 decrypts. The
// context comes back with |key| installed and a 12-byte IV length, but without an IV; null (with
// an ERROR line) on failure.
ScopedCipherContext createCipher(int cipher, int direction, const QByteArray& key);

} // namespace base

#endif // BASE_CRYPTO_CIPHER_CONTEXT_H
