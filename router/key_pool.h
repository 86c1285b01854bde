// The one-time relay keys that the router hands out with connection offers, grouped by the
// session id of the relay that sent them. Every router session shares the pool through a
// base::SharedPointer; the key factory owns the first reference and is told of every key taken,
// so that the relay learns at once that the key is in use.
// Threading: the router's thread only; no locks.

#ifndef ROUTER_KEY_POOL_H
#define ROUTER_KEY_POOL_H

#include "proto/router_common.pb.h"

#include <QList>
#include <QMap>

#include <cstdint>
#include <optional>

namespace router {

class KeyFactory;

class KeyPool
{
public:
    using SessionId = int64_t;

    struct Credentials
    {
        SessionId relay_session_id = 0;
        proto::router::RelayKey key;
    };

    explicit KeyPool(KeyFactory* factory);

    // False (the key is dropped) when the relay already has kMaxKeysPerRelay keys here.
    bool addKey(SessionId relay_session_id, const proto::router::RelayKey& key);
    // The newest key of the relay with the most keys (ties: the lowest session id); the factory
    // signals its use before this returns. nullopt when no relay has a key.
    std::optional<Credentials> takeKey();
    void removeKeysForRelay(SessionId relay_session_id);
    int countForRelay(SessionId relay_session_id) const;

    // Far above any relay's peer limit; it bounds what one relay session can make the router hold.
    static constexpr int kMaxKeysPerRelay = 1024;

    // The factory is going away; later takes signal nothing.
    void detachFactory() { factory_ = nullptr; }

private:
    QMap<SessionId, QList<proto::router::RelayKey>> pool_;
    KeyFactory* factory_;

    Q_DISABLE_COPY_MOVE(KeyPool)
};

} // namespace router

#endif // ROUTER_KEY_POOL_H
