// A digest of a selectable algorithm over OpenSSL's EVP interface.
//
// Used for session keys (BLAKE2s-256), the SRP hash (BLAKE2b-512) and salts. One owner feeds it
// from one thread. After result() the digest is finished: call reset() before feeding it again.
// Failures of the digest library itself stop the program through a CHECK.

#ifndef BASE_CRYPTO_GENERIC_HASH_H
#define BASE_CRYPTO_GENERIC_HASH_H

#include <QByteArray>

#include <cstddef>

struct evp_md_ctx_st;
struct evp_md_st;

namespace base {

class GenericHash
{
public:
    enum Type
    {
        SHA1 = 1,
        BLAKE2b512 = 2,
        BLAKE2s256 = 3,
        SHA224 = 4,
        SHA256 = 5,
        SHA384 = 6,
        SHA512 = 7
    };

    // A |type| outside the table logs "Unknown hashing algorithm"; such an object must not be fed.
    explicit GenericHash(Type type);
    ~GenericHash();

    static QByteArray hash(Type type, const QByteArray& data);
    static QByteArray hash(Type type, const void* data, size_t size);

    void reset();
    void addData(const void* data, size_t size);
    void addData(const QByteArray& data);
    QByteArray result();

private:
    evp_md_ctx_st* ctxt_ = nullptr;
    const evp_md_st* type_ = nullptr;

    Q_DISABLE_COPY_MOVE(GenericHash)
};

} // namespace base

#endif // BASE_CRYPTO_GENERIC_HASH_H
