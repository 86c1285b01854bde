#include "relay/session_key.h"

#include "base/crypto/generic_hash.h"
#include "base/crypto/random.h"

#include <utility>

namespace relay {

namespace {

constexpr qsizetype kIvSize = 12;
constexpr size_t kPublicKeySize = 32;

} // namespace

SessionKey::SessionKey(base::KeyPair key_pair, QByteArray iv)
    : key_pair_(std::move(key_pair)),
      iv_(std::move(iv))
{
    // Nothing else.
}

// static
SessionKey SessionKey::create()
{
    base::KeyPair key_pair = base::KeyPair::create(base::KeyPair::Type::X25519);
    if (!key_pair.isValid())
        return SessionKey();

    QByteArray iv(kIvSize, 0);
    if (!base::Random::fillBuffer(iv.data(), static_cast<size_t>(iv.size())))
        return SessionKey();

    return SessionKey(std::move(key_pair), std::move(iv));
}

bool SessionKey::isValid() const
{
    return key_pair_.isValid() && !iv_.isEmpty();
}

QByteArray SessionKey::publicKey() const
{
    return key_pair_.publicKey();
}

QByteArray SessionKey::sessionKey(const std::string& peer_public_key) const
{
    // Outside input: anything but a raw X25519 key is refused here rather than handed to the
    // crypto library, which would log an error line per stranger.
    if (!key_pair_.isValid() || peer_public_key.size() != kPublicKeySize)
        return QByteArray();

    const QByteArray shared = key_pair_.sessionKey(QByteArray::fromStdString(peer_public_key));
    if (shared.isEmpty())
        return QByteArray();
    return base::GenericHash::hash(base::GenericHash::BLAKE2s256, shared);
}

} // namespace relay
