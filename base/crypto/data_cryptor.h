// Encrypts and decrypts a whole buffer at rest (address-book contents), apart from any channel.
// Implementations report every failure by false; |out| then holds nothing usable.

#ifndef BASE_CRYPTO_DATA_CRYPTOR_H
#define BASE_CRYPTO_DATA_CRYPTOR_H

#include <QByteArray>
#include <QByteArrayView>

namespace base {

class DataCryptor
{
public:
    virtual ~DataCryptor() = default;

    virtual bool encrypt(QByteArrayView in, QByteArray* out) = 0;
    virtual bool decrypt(QByteArrayView in, QByteArray* out) = 0;
};

} // namespace base

#endif // BASE_CRYPTO_DATA_CRYPTOR_H
