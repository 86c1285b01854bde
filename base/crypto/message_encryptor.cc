#include "base/crypto/message_encryptor.h"

#include "base/crypto/big_endian.h"
#include "base/logging.h"

#include <openssl/evp.h>

#include <limits>

namespace base {

namespace {

// The enums go into Qt's type registry at program start under their qualified names, so that
// queued signals and lookups by name find them before any object of the class exists.
void registerEncryptorMetaTypes()
{
    qRegisterMetaType<MessageEncryptor::Type>();
}
Q_CONSTRUCTOR_FUNCTION(registerEncryptorMetaTypes)

} // namespace

namespace {

constexpr qsizetype kKeySize = 32;
constexpr qsizetype kIvSize = 12;

ScopedCipherContext createEncryptorCipher(int cipher, const QByteArray& key, const QByteArray& iv)
{
    if (key.size() != kKeySize || iv.size() != kIvSize)
    {
        LOG(ERROR) << "Key size:" << key.size() << "IV size:" << iv.size();
        return nullptr;
    }

    ScopedCipherContext ctx = createCipher(cipher, 0, key);
    if (!ctx)
        LOG(ERROR) << "createCipher failed";
    return ctx;
}

} // namespace

MessageEncryptor::MessageEncryptor(Type type, ScopedCipherContext ctx, const QByteArray& iv)
    : type_(type),
      ctx_(std::move(ctx)),
      iv_(iv)
{
    iv_.detach();
}

MessageEncryptor::~MessageEncryptor() = default;

// static
std::unique_ptr<MessageEncryptor> MessageEncryptor::createForAes256Gcm(
    const QByteArray& key, const QByteArray& iv)
{
    ScopedCipherContext ctx = createEncryptorCipher(0, key, iv);
    if (!ctx)
        return nullptr;
    return std::unique_ptr<MessageEncryptor>(
        new MessageEncryptor(Type::AES256_GCM, std::move(ctx), iv));
}

// static
std::unique_ptr<MessageEncryptor> MessageEncryptor::createForChaCha20Poly1305(
    const QByteArray& key, const QByteArray& iv)
{
    ScopedCipherContext ctx = createEncryptorCipher(1, key, iv);
    if (!ctx)
        return nullptr;
    return std::unique_ptr<MessageEncryptor>(
        new MessageEncryptor(Type::CHACHA20_POLY1305, std::move(ctx), iv));
}

bool MessageEncryptor::encrypt(const void* in, size_t in_size, void* out)
{
    if (in_size > static_cast<size_t>(std::numeric_limits<int>::max()))
    {
        LOG(ERROR) << "EVP_EncryptUpdate failed";
        return false;
    }

    if (EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr,
                           reinterpret_cast<const uint8_t*>(iv_.constData())) != 1)
    {
        LOG(ERROR) << "EVP_EncryptInit_ex failed";
        return false;
    }

    uint8_t* out_bytes = static_cast<uint8_t*>(out);
    int length = 0;

    if (EVP_EncryptUpdate(ctx_.get(), out_bytes + kTagSize, &length,
                          static_cast<const uint8_t*>(in), static_cast<int>(in_size)) != 1)
    {
        LOG(ERROR) << "EVP_EncryptUpdate failed";
        return false;
    }

    int final_length = 0;
    if (EVP_EncryptFinal_ex(ctx_.get(), out_bytes + kTagSize + length, &final_length) != 1)
    {
        LOG(ERROR) << "EVP_EncryptFinal_ex failed";
        return false;
    }

    if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, out_bytes) != 1)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_ctrl failed";
        return false;
    }

    incrementBigEndian(iv_);
    return true;
}

} // namespace base
