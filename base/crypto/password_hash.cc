#include "base/crypto/password_hash.h"

#include "base/logging.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace base {

namespace {

constexpr uint64_t kScryptN = 16384;
constexpr uint64_t kScryptR = 8;
constexpr uint64_t kScryptP = 2;
constexpr uint64_t kScryptMaxMemory = 32 * 1024 * 1024;

template <typename T>
T hashT(std::string_view password, std::string_view salt)
{
    T result;
    result.resize(PasswordHash::kBytesSize);

    int ret = EVP_PBE_scrypt(password.data(), password.size(),
                             reinterpret_cast<const uint8_t*>(salt.data()), salt.size(),
                             kScryptN, kScryptR, kScryptP, kScryptMaxMemory,
                             reinterpret_cast<uint8_t*>(result.data()),
                             static_cast<size_t>(result.size()));
    CHECK(ret == 1) << "EVP_PBE_scrypt failed";
    return result;
}

} // namespace

// static
QByteArray PasswordHash::hash(Type /* type */, const QString& password, const QByteArray& salt)
{
    QByteArray password_utf8 = password.toUtf8();
    QByteArray result = hashT<QByteArray>(
        std::string_view(password_utf8.constData(), static_cast<size_t>(password_utf8.size())),
        std::string_view(salt.constData(), static_cast<size_t>(salt.size())));
    OPENSSL_cleanse(password_utf8.data(), static_cast<size_t>(password_utf8.size()));
    return result;
}

} // namespace base
