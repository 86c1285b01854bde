// Opens single messages sealed by a MessageEncryptor of the same type, key and initial IV.
//
// The TCP channel makes one per key change from the negotiated key and the peer's IV; the relay
// server opens hand-over secrets with one. The IV advances by one after every opened message; a
// failed decrypt() (tampered, truncated or out of order) leaves it unchanged, so the next correct
// message still opens. Used from one thread at a time; allocates nothing per message.

#ifndef BASE_CRYPTO_MESSAGE_DECRYPTOR_H
#define BASE_CRYPTO_MESSAGE_DECRYPTOR_H

#include "base/crypto/cipher_context.h"

#include <QByteArray>
#include <QObject>

#include <cstddef>
#include <memory>

namespace base {

class MessageDecryptor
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

    ~MessageDecryptor();

    // Null when |key| is not 32 bytes, |iv| not 12 bytes or the cipher cannot be made.
    static std::unique_ptr<MessageDecryptor> createForAes256Gcm(
        const QByteArray& key, const QByteArray& iv);
    static std::unique_ptr<MessageDecryptor> createForChaCha20Poly1305(
        const QByteArray& key, const QByteArray& iv);

    Type type() const { return type_; }
    const QByteArray& iv() const { return iv_; }

    // Callers check that |in_size| is at least kTagSize before sizing a buffer with it.
    static size_t decryptedDataSize(size_t in_size) { return in_size - kTagSize; }

    // |out| must hold decryptedDataSize(in_size) bytes. False for inputs shorter than the tag.
    bool decrypt(const void* in, size_t in_size, void* out);

    static constexpr size_t kTagSize = 16;

private:
    MessageDecryptor(Type type, ScopedCipherContext ctx, const QByteArray& iv);

    const Type type_;
    ScopedCipherContext ctx_;
    QByteArray iv_;

    Q_DISABLE_COPY_MOVE(MessageDecryptor)
};

} // namespace base

#endif // BASE_CRYPTO_MESSAGE_DECRYPTOR_H
