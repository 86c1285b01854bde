#include "base/crypto/cipher_context.h"

#include "base/logging.h"

#include <openssl/evp.h>

namespace base {

namespace {

constexpr int kKeySize = 32;
constexpr int kIvSize = 12;

} // namespace

void CipherContextDeleter::operator()(evp_cipher_ctx_st* ctx) const
{
    EVP_CIPHER_CTX_reset(ctx);
    EVP_CIPHER_CTX_free(ctx);
}

ScopedCipherContext createCipher(int cipher, int direction, const QByteArray& key)
{
    ScopedCipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_new failed";
        return nullptr;
    }

    const EVP_CIPHER* evp_cipher = nullptr;
    if (cipher == 0)
        evp_cipher = EVP_aes_256_gcm();
    else if (cipher == 1)
        evp_cipher = EVP_chacha20_poly1305();

    const int enc = (direction == 0) ? 1 : 0;

    if (EVP_CipherInit_ex(ctx.get(), evp_cipher, nullptr, nullptr, nullptr, enc) != 1)
    {
        LOG(ERROR) << "EVP_EncryptInit_ex failed";
        return nullptr;
    }

    if (EVP_CIPHER_CTX_set_key_length(ctx.get(), kKeySize) != 1)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_set_key_length failed";
        return nullptr;
    }

    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kIvSize, nullptr) != 1)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_ctrl failed";
        return nullptr;
    }

    if (key.size() != kKeySize ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr,
                          reinterpret_cast<const uint8_t*>(key.constData()), nullptr, enc) != 1)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_ctrl failed";
        return nullptr;
    }

    return ctx;
}

} // namespace base
