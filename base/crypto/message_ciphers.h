// The two cryptors of one connection after a key change: the encryptor of what this end sends
// and the decryptor of what it receives, made from the one session key and the IV of each
// direction. The TCP channel makes a pair each time its key exchange hands it new keys.

#ifndef BASE_CRYPTO_MESSAGE_CIPHERS_H
#define BASE_CRYPTO_MESSAGE_CIPHERS_H

#include "base/crypto/message_decryptor.h"
#include "base/crypto/message_encryptor.h"

#include <QByteArray>

#include <memory>

namespace base {

struct MessageCiphers
{
    std::unique_ptr<MessageEncryptor> encryptor;
    std::unique_ptr<MessageDecryptor> decryptor;

    // Both directions or neither: a connection must not send sealed and read in clear.
    bool isValid() const { return encryptor && decryptor; }
};

// |type| is AES256_GCM or CHACHA20_POLY1305. The pair is invalid (both null) when the type is
// another or either cryptor cannot be made (a key of the wrong size, an IV that is not 12 bytes).
MessageCiphers makeMessageCiphers(MessageEncryptor::Type type, const QByteArray& key,
                                  const QByteArray& encrypt_iv, const QByteArray& decrypt_iv);

} // namespace base

#endif // BASE_CRYPTO_MESSAGE_CIPHERS_H
