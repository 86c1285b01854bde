#include "base/crypto/message_ciphers.h"

namespace base {

MessageCiphers makeMessageCiphers(MessageEncryptor::Type type, const QByteArray& key,
                                  const QByteArray& encrypt_iv, const QByteArray& decrypt_iv)
{
    MessageCiphers ciphers;
    switch (type)
    {
        case MessageEncryptor::Type::AES256_GCM:
            ciphers.encryptor = MessageEncryptor::createForAes256Gcm(key, encrypt_iv);
            ciphers.decryptor = MessageDecryptor::createForAes256Gcm(key, decrypt_iv);
            break;
        case MessageEncryptor::Type::CHACHA20_POLY1305:
            ciphers.encryptor = MessageEncryptor::createForChaCha20Poly1305(key, encrypt_iv);
            ciphers.decryptor = MessageDecryptor::createForChaCha20Poly1305(key, decrypt_iv);
            break;
        default:
            break;
    }
    if (!ciphers.isValid())
        return {};
    return ciphers;
}

} // namespace base
