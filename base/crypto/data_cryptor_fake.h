// The data cryptor of unencrypted address books: both directions copy the input unchanged.

#ifndef BASE_CRYPTO_DATA_CRYPTOR_FAKE_H
#define BASE_CRYPTO_DATA_CRYPTOR_FAKE_H

#include "base/crypto/data_cryptor.h"

namespace base {

class DataCryptorFake final : public DataCryptor
{
public:
    DataCryptorFake() = default;
    ~DataCryptorFake() final = default;

    bool encrypt(QByteArrayView in, QByteArray* out) final { return copy(in, out); }
    bool decrypt(QByteArrayView in, QByteArray* out) final { return copy(in, out); }

private:
    static bool copy(QByteArrayView in, QByteArray* out)
    {
        *out = in.toByteArray();
        return true;
    }
};

} // namespace base

#endif // BASE_CRYPTO_DATA_CRYPTOR_FAKE_H
