// Seals single messages with AES-256-GCM or ChaCha20-Poly1305.
//
// The TCP channel makes one per key change from the negotiated key and its own IV; the relay
// peer seals its hand-over secret with one. A sealed message is the 16-byte tag followed by the
// ciphertext; no IV travels with it: the IV advances by one after every sealed message, and the
// peer's decryptor advances in step. A failed encrypt() leaves the IV unchanged.
// Used from one thread at a time; allocates nothing per message.

#ifndef BASE_CRYPTO_MESSAGE_ENCRYPTOR_H
#define BASE_CRYPTO_MESSAGE_ENCRYPTOR_H

#include "base/crypto/cipher_context.h"

#include <QByteArray>
#include <QObject>

#include <cstddef>
#include <memory>

namespace base {

class MessageEncryptor
{
    Q_GADGET

public:
    enum class Type
    {
        UNKNOWN = 0,
        FAKE = 1,
        AES256_GCM = 2,
        CHACHA20_POLY1305 = 3
    };
    Q_ENUM(Type)

    ~MessageEncryptor();

    // Null when |key| is not 32 bytes, |iv| not 12 bytes or the cipher cannot be made.
    static std::unique_ptr<MessageEncryptor> createForAes256Gcm(
        const QByteArray& key, const QByteArray& iv);
    static std::unique_ptr<MessageEncryptor> createForChaCha20Poly1305(
        const QByteArray& key, const QByteArray& iv);

    Type type() const { return type_; }
    const QByteArray& iv() const { return iv_; }

    static size_t encryptedDataSize(size_t in_size) { return in_size + kTagSize; }

    // |out| must hold encryptedDataSize(in_size) bytes.
    bool encrypt(const void* in, size_t in_size, void* out);

    static constexpr size_t kTagSize = 16;

private:
    MessageEncryptor(Type type, ScopedCipherContext ctx, const QByteArray& iv);

    const Type type_;
    ScopedCipherContext ctx_;
    QByteArray iv_;

    Q_DISABLE_COPY_MOVE(MessageEncryptor)
};

} // namespace base

#endif // BASE_CRYPTO_MESSAGE_ENCRYPTOR_H
