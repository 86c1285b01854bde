#include "base/crypto/data_cryptor_chacha20_poly1305.h"

#include "base/crypto/cipher_context.h"
#include "base/crypto/random.h"
#include "base/logging.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <limits>

namespace base {

namespace {

constexpr qsizetype kKeySize = 32;
constexpr qsizetype kNonceSize = 12;
constexpr qsizetype kTagSize = 16;
constexpr qsizetype kHeaderSize = kNonceSize + kTagSize;

ScopedCipherContext makeCipher(const QByteArray& key, const uint8_t* nonce, int enc)
{
    if (key.size() != kKeySize)
    {
        LOG(ERROR) << "Wrong key size:" << key.size();
        return nullptr;
    }

    ScopedCipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_new failed";
        return nullptr;
    }

    if (EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, enc) != 1)
    {
        LOG(ERROR) << "EVP_EncryptInit_ex failed";
        return nullptr;
    }

    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr) != 1)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_ctrl failed";
        return nullptr;
    }

    if (EVP_CIPHER_CTX_set_key_length(ctx.get(), kKeySize) != 1)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_set_key_length failed";
        return nullptr;
    }

    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr,
                          reinterpret_cast<const uint8_t*>(key.constData()), nonce, enc) != 1)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_ctrl failed";
        return nullptr;
    }

    return ctx;
}

} // namespace

DataCryptorChaCha20Poly1305::DataCryptorChaCha20Poly1305(const QByteArray& key)
    : key_(key)
{
    // A private copy, so that wiping it cannot touch bytes the caller still shares.
    key_.detach();
}

DataCryptorChaCha20Poly1305::~DataCryptorChaCha20Poly1305()
{
    OPENSSL_cleanse(key_.data(), static_cast<size_t>(key_.size()));
}

bool DataCryptorChaCha20Poly1305::encrypt(QByteArrayView in, QByteArray* out)
{
    if (in.isEmpty())
    {
        LOG(ERROR) << "Empty buffer passed";
        return false;
    }

    if (in.size() > std::numeric_limits<int>::max() - kHeaderSize)
    {
        LOG(ERROR) << "EVP_EncryptUpdate failed";
        return false;
    }

    out->resize(in.size() + kHeaderSize);
    uint8_t* out_bytes = reinterpret_cast<uint8_t*>(out->data());

    if (!Random::fillBuffer(out_bytes, kNonceSize))
    {
        LOG(ERROR) << "Random::fillBuffer failed";
        return false;
    }

    ScopedCipherContext ctx = makeCipher(key_, out_bytes, 1);
    if (!ctx)
    {
        LOG(ERROR) << "Unable to create cipher";
        return false;
    }

    int length = 0;
    if (EVP_EncryptUpdate(ctx.get(), out_bytes + kHeaderSize, &length,
                          reinterpret_cast<const uint8_t*>(in.data()),
                          static_cast<int>(in.size())) != 1)
    {
        LOG(ERROR) << "EVP_EncryptUpdate failed";
        return false;
    }

    int final_length = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), out_bytes + kHeaderSize + length, &final_length) != 1)
    {
        LOG(ERROR) << "EVP_EncryptFinal_ex failed";
        return false;
    }

    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize,
                            out_bytes + kNonceSize) != 1)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_ctrl failed";
        return false;
    }

    return true;
}

bool DataCryptorChaCha20Poly1305::decrypt(QByteArrayView in, QByteArray* out)
{
    if (in.size() <= kHeaderSize)
    {
        LOG(ERROR) << "Header missed";
        return false;
    }

    if (in.size() - kHeaderSize > std::numeric_limits<int>::max())
    {
        LOG(ERROR) << "EVP_DecryptUpdate failed";
        return false;
    }

    const uint8_t* in_bytes = reinterpret_cast<const uint8_t*>(in.data());

    ScopedCipherContext ctx = makeCipher(key_, in_bytes, 0);
    if (!ctx)
    {
        LOG(ERROR) << "Unable to create cipher";
        return false;
    }

    out->resize(in.size() - kHeaderSize);
    uint8_t* out_bytes = reinterpret_cast<uint8_t*>(out->data());

    int length = 0;
    if (EVP_DecryptUpdate(ctx.get(), out_bytes, &length, in_bytes + kHeaderSize,
                          static_cast<int>(in.size() - kHeaderSize)) != 1)
    {
        LOG(ERROR) << "EVP_DecryptUpdate failed";
        return false;
    }

    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize,
                            const_cast<uint8_t*>(in_bytes + kNonceSize)) != 1)
    {
        LOG(ERROR) << "EVP_CIPHER_CTX_ctrl failed";
        return false;
    }

    int final_length = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out_bytes + length, &final_length) <= 0)
    {
        LOG(ERROR) << "EVP_DecryptFinal_ex failed";
        // Plaintext that failed authentication must not be mistaken for content.
        out->clear();
        return false;
    }

    return true;
}

} // namespace base
