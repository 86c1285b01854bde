#include "common/update/testing/package_signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace common::testing {

PackageSigner::PackageSigner()
{
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
}

PackageSigner::~PackageSigner()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

QByteArray PackageSigner::publicKeyPem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, static_cast<EVP_PKEY*>(key_));
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, static_cast<qsizetype>(length));
    BIO_free(bio);
    return pem;
}

QByteArray PackageSigner::sign(const QByteArray& data) const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    size_t length = static_cast<size_t>(signature.size());
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<size_t>(data.size())) != 1)
    {
        signature.clear();
    }
    EVP_MD_CTX_free(ctx);
    signature.resize(static_cast<qsizetype>(length));
    return signature;
}

} // namespace common::testing
