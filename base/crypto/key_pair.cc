#include "base/crypto/key_pair.h"

#include "base/logging.h"

#include <openssl/evp.h>

#include <utility>

namespace base {

namespace {

struct PkeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct PkeyDeleter
{
    void operator()(EVP_PKEY* pkey) const { EVP_PKEY_free(pkey); }
};

using ScopedPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using ScopedPkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

} // namespace

KeyPair::KeyPair(EVP_PKEY* pkey)
    : pkey_(pkey)
{
}

KeyPair::KeyPair(KeyPair&& other) noexcept
    : pkey_(std::exchange(other.pkey_, nullptr))
{
}

KeyPair& KeyPair::operator=(KeyPair&& other) noexcept
{
    if (this != &other)
    {
        EVP_PKEY_free(pkey_);
        pkey_ = std::exchange(other.pkey_, nullptr);
    }
    return *this;
}

KeyPair::~KeyPair()
{
    EVP_PKEY_free(pkey_);
}

// static
KeyPair KeyPair::create(Type /* type */)
{
    ScopedPkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    if (!ctx)
    {
        LOG(ERROR) << "EVP_PKEY_CTX_new_id failed";
        return KeyPair();
    }

    if (EVP_PKEY_keygen_init(ctx.get()) != 1)
    {
        LOG(ERROR) << "EVP_PKEY_keygen_init failed";
        return KeyPair();
    }

    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &pkey) != 1)
    {
        LOG(ERROR) << "EVP_PKEY_keygen failed";
        return KeyPair();
    }

    return KeyPair(pkey);
}

// static
KeyPair KeyPair::fromPrivateKey(const QByteArray& private_key)
{
    if (private_key.isEmpty())
        return KeyPair();

    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const uint8_t*>(private_key.constData()),
        static_cast<size_t>(private_key.size()));
    if (!pkey)
    {
        LOG(ERROR) << "EVP_PKEY_new_raw_private_key failed";
        return KeyPair();
    }

    return KeyPair(pkey);
}

bool KeyPair::isValid() const
{
    return pkey_ != nullptr;
}

QByteArray KeyPair::privateKey() const
{
    if (!pkey_)
        return QByteArray();

    size_t private_key_length = 0;
    if (EVP_PKEY_get_raw_private_key(pkey_, nullptr, &private_key_length) != 1)
    {
        LOG(ERROR) << "EVP_PKEY_get_raw_private_key failed";
        return QByteArray();
    }

    if (!private_key_length)
    {
        LOG(ERROR) << "Invalid private key size";
        return QByteArray();
    }

    QByteArray private_key;
    private_key.resize(static_cast<qsizetype>(private_key_length));

    size_t written = private_key_length;
    if (EVP_PKEY_get_raw_private_key(
            pkey_, reinterpret_cast<uint8_t*>(private_key.data()), &written) != 1)
    {
        LOG(ERROR) << "EVP_PKEY_get_raw_private_key failed";
        return QByteArray();
    }

    if (written != private_key_length)
    {
        LOG(ERROR) << "Invalid private key size";
        return QByteArray();
    }

    return private_key;
}

QByteArray KeyPair::publicKey() const
{
    if (!pkey_)
        return QByteArray();

    size_t public_key_length = 0;
    if (EVP_PKEY_get_raw_public_key(pkey_, nullptr, &public_key_length) != 1)
    {
        LOG(ERROR) << "EVP_PKEY_get_raw_public_key failed";
        return QByteArray();
    }

    if (!public_key_length)
    {
        LOG(ERROR) << "Invalid public key size";
        return QByteArray();
    }

    QByteArray public_key;
    public_key.resize(static_cast<qsizetype>(public_key_length));

    size_t written = public_key_length;
    if (EVP_PKEY_get_raw_public_key(
            pkey_, reinterpret_cast<uint8_t*>(public_key.data()), &written) != 1)
    {
        LOG(ERROR) << "EVP_PKEY_get_raw_public_key failed";
        return QByteArray();
    }

    if (written != public_key_length)
    {
        LOG(ERROR) << "Invalid public key size";
        return QByteArray();
    }

    return public_key;
}

QByteArray KeyPair::sessionKey(const QByteArray& peer_public_key) const
{
    if (peer_public_key.isEmpty())
    {
        LOG(ERROR) << "Empty peer public key";
        return QByteArray();
    }

    if (!pkey_)
    {
        LOG(ERROR) << "EVP_PKEY_CTX_new failed";
        return QByteArray();
    }

    ScopedPkey public_key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const uint8_t*>(peer_public_key.constData()),
        static_cast<size_t>(peer_public_key.size())));
    if (!public_key)
    {
        LOG(ERROR) << "EVP_PKEY_new_raw_public_key failed";
        return QByteArray();
    }

    ScopedPkeyCtx ctx(EVP_PKEY_CTX_new(pkey_, nullptr));
    if (!ctx)
    {
        LOG(ERROR) << "EVP_PKEY_CTX_new failed";
        return QByteArray();
    }

    if (EVP_PKEY_derive_init(ctx.get()) != 1)
    {
        LOG(ERROR) << "EVP_PKEY_derive_init failed";
        return QByteArray();
    }

    if (EVP_PKEY_derive_set_peer(ctx.get(), public_key.get()) != 1)
    {
        LOG(ERROR) << "EVP_PKEY_derive_set_pee failed";
        return QByteArray();
    }

    size_t session_key_length = 0;
    if (EVP_PKEY_derive(ctx.get(), nullptr, &session_key_length) != 1)
    {
        LOG(ERROR) << "EVP_PKEY_derive failed";
        return QByteArray();
    }

    if (!session_key_length)
    {
        LOG(ERROR) << "Invalid session key size";
        return QByteArray();
    }

    QByteArray session_key;
    session_key.resize(static_cast<qsizetype>(session_key_length));

    size_t written = session_key_length;
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<uint8_t*>(session_key.data()), &written) != 1)
    {
        LOG(ERROR) << "EVP_PKEY_derive failed";
        return QByteArray();
    }

    if (written != session_key_length)
    {
        LOG(ERROR) << "Invalid session key size";
        return QByteArray();
    }

    return session_key;
}

} // namespace base
