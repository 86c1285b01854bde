// Turns a password into a 32-byte key with scrypt (settings passwords, address-book keys).
// Stateless; callable from any thread. A failure of the key derivation stops the program.

#ifndef BASE_CRYPTO_PASSWORD_HASH_H
#define BASE_CRYPTO_PASSWORD_HASH_H

#include <QByteArray>
#include <QString>

#include <string_view>

namespace base {

class PasswordHash
{
public:
    enum Type { SCRYPT = 0 };

    static constexpr size_t kBytesSize = 32;

    // scrypt (N = 16384, r = 8, p = 2, 32 MiB memory limit) over the UTF-8 bytes of |password|.
    static QByteArray hash(Type type, const QString& password, const QByteArray& salt);

private:
    PasswordHash() = delete;
};

} // namespace base

#endif // BASE_CRYPTO_PASSWORD_HASH_H
