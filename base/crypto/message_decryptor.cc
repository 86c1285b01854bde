#include "base/crypto/message_decryptor.h"

#include "base/crypto/big_endian.h"
#include "base/logging.h"

#include <openssl/evp.h>

#include <limits>

namespace base {

namespace {

// The enums go into Qt's type registry at program start under their qualified names, so that
// queued signals and lookups by name find them before any object of the class exists.
void registerDecryptorMetaTypes()
{
    qRegisterMetaType<MessageDecryptor::Type>();
}
Q_CONSTRUCTOR_FUNCTION(registerDecryptorMetaTypes)

} // namespace

namespace {

constexpr qsizetype kKeySize = 32;
constexpr qsizetype kIvSize = 12;

ScopedCipherContext createDecryptorCipher(int cipher, const QByteArray& key, const QByteArray& iv)
{
    if (key.size() != kKeySize || iv.size() != kIvSize)
    {
        LOG(ERROR) << "Key size:" << key.size() << "IV size:" << iv.size();
        return nullptr;
    }

    ScopedCipherContext ctx = createCipher(cipher, 1, key);
    if (!ctx)
        LOG(ERROR) << "createCipher failed";
    return ctx;
}

} // namespace

MessageDecryptor::MessageDecryptor(Type type, ScopedCipherContext ctx, const QByteArray& iv)
    : type_(type),
      ctx_(std::move(ctx)),
      iv_(iv)
{
    iv_.detach();
}

MessageDecryptor::~MessageDecryptor() = default;

// static
std::unique_ptr<MessageDecryptor> MessageDecryptor::createForAes256Gcm(
    const QByteArray& key, const QByteArray& iv)
{
    ScopedCipherContext ctx = createDecryptorCipher(0, key, iv);
    if (!ctx)
        return nullptr;
    return std::unique_ptr<MessageDecryptor>(
        new MessageDecryptor(Type::AES256_GCM, std::move(ctx), iv));
}

// static
std::unique_ptr<MessageDecryptor> MessageDecryptor::createForChaCha20Poly1305(
    const QByteArray& key, const QByteArray& iv)
{
    ScopedCipherContext ctx = createDecryptorCipher(1, key, iv);
    if (!ctx)
        return nullptr;
    return std::unique_ptr<MessageDecryptor>(
        new MessageDecryptor(Type::CHACHA20_POLY1305, std::move(ctx), iv));
}

bool MessageDecryptor::decrypt(const void* in, size_t in_size, void* out)
{
    if (in_size < kTagSize)
        return false;

    if (in_size - kTagSize > static_cast<size_t>(std::numeric_limits<int>::max()))
    {
        LOG(ERROR) << "EVP_DecryptUpdate failed";
        return false;
    }

    if (EVP_DecryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr,
                           reinterpret_cast<const uint8_t*>(iv_.constData())) != 1)
    {
        LOG(ERROR) << "EVP_DecryptInit_ex failed";
        return false;
    }

    const uint8_t* in_bytes = static_cast<const uint8_t*>(in);
    uint8_t* out_bytes = static_cast<uint8_t*>(out);
    int length = 0;

    if (EVP_DecryptUpdate(ctx_.get(), out_bytes, &length, in_bytes + kTagSize,
                          static_cast<int>(in_size - kTagSize)) != 1)
    {
        LOG(ERROR) << "EVP_DecryptUpdate failed";
        return false;
    }

    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize,
                            const_cast<uint8_t*>(in_bytes)) != 1)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_ctrl failed";
        return false;
    }

    int final_length = 0;
    if (EVP_DecryptFinal_ex(ctx_.get(), out_bytes + length, &final_length) <= 0)
    {
        LOG(ERROR) << "EVP_DecryptFinal_ex failed";
        return false;
    }

    incrementBigEndian(iv_);
    return true;
}

} // namespace base
