// ChaCha20-Poly1305 data cryptor of encrypted address books.
//
// Output layout: a 12-byte random nonce, the 16-byte tag, then the ciphertext (n + 28 bytes for
// n plaintext bytes). The key (32 bytes, made from the user's password) is the only state kept
// between calls; it is wiped when the object is destroyed. Not shared between threads.

#ifndef BASE_CRYPTO_DATA_CRYPTOR_CHACHA20_POLY1305_H
#define BASE_CRYPTO_DATA_CRYPTOR_CHACHA20_POLY1305_H

#include "base/crypto/data_cryptor.h"

namespace base {

class DataCryptorChaCha20Poly1305 final : public DataCryptor
{
public:
    explicit DataCryptorChaCha20Poly1305(const QByteArray& key);
    ~DataCryptorChaCha20Poly1305() final;

    bool encrypt(QByteArrayView in, QByteArray* out) final;
    bool decrypt(QByteArrayView in, QByteArray* out) final;

private:
    QByteArray key_;

    Q_DISABLE_COPY_MOVE(DataCryptorChaCha20Poly1305)
};

} // namespace base

#endif // BASE_CRYPTO_DATA_CRYPTOR_CHACHA20_POLY1305_H
