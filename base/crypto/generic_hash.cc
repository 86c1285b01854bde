#include "base/crypto/generic_hash.h"

#include "base/logging.h"

#include <openssl/evp.h>

namespace base {

namespace {

const EVP_MD* digestByType(GenericHash::Type type)
{
    switch (type)
    {
        case GenericHash::SHA1: return EVP_sha1();
        case GenericHash::BLAKE2b512: return EVP_blake2b512();
        case GenericHash::BLAKE2s256: return EVP_blake2s256();
        case GenericHash::SHA224: return EVP_sha224();
        case GenericHash::SHA256: return EVP_sha256();
        case GenericHash::SHA384: return EVP_sha384();
        case GenericHash::SHA512: return EVP_sha512();
    }
    return nullptr;
}

} // namespace

GenericHash::GenericHash(Type type)
    : ctxt_(EVP_MD_CTX_new())
{
    CHECK(ctxt_) << "EVP_MD_CTX_new failed";

    type_ = digestByType(type);
    if (!type_)
    {
        LOG(ERROR) << "Unknown hashing algorithm";
        return;
    }

    reset();
}

GenericHash::~GenericHash()
{
    EVP_MD_CTX_free(ctxt_);
}

// static
QByteArray GenericHash::hash(Type type, const QByteArray& data)
{
    return hash(type, data.constData(), static_cast<size_t>(data.size()));
}

// static
QByteArray GenericHash::hash(Type type, const void* data, size_t size)
{
    GenericHash hash(type);
    hash.addData(data, size);
    return hash.result();
}

void GenericHash::reset()
{
    int ret = EVP_DigestInit_ex(ctxt_, type_, nullptr);
    CHECK(ret == 1);
}

void GenericHash::addData(const void* data, size_t size)
{
    int ret = EVP_DigestUpdate(ctxt_, data, size);
    CHECK(ret == 1);
}

void GenericHash::addData(const QByteArray& data)
{
    addData(data.constData(), static_cast<size_t>(data.size()));
}

QByteArray GenericHash::result()
{
    int len = EVP_MD_CTX_get_size(ctxt_);
    CHECK(len > 0);

    QByteArray result;
    result.resize(len);

    int ret = EVP_DigestFinal_ex(ctxt_, reinterpret_cast<uint8_t*>(result.data()), nullptr);
    CHECK(ret == 1);
    return result;
}

} // namespace base
