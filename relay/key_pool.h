// The relay's one-time keys that are published and not yet used, expired or cleared, by id.
//
// The one object of the relay that two threads use: the controller's thread adds, expires and
// clears keys (through the key factory and its expiry timers); the sessions worker's thread looks
// keys up for hand-overs and removes a key when a pair has used it. Every operation takes the
// pool's mutex once. Held by std::shared_ptr; the last holder deletes it. Expiry is signalled
// through the factory (queued to the controller) until the factory detaches.

#ifndef RELAY_KEY_POOL_H
#define RELAY_KEY_POOL_H

#include "relay/session_key.h"

#include <QByteArray>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace relay {

class KeyFactory;

class KeyPool
{
public:
    explicit KeyPool(KeyFactory* factory);
    ~KeyPool();

    // Files |key| under the next id (0 for the first key of a pool) and returns the id.
    uint32_t addKey(SessionKey&& key);

    // The session key for a peer with |peer_public_key| and the key's IV; nothing when the id is
    // unknown. The session key is empty when the derivation failed. The key stays in the pool.
    std::optional<std::pair<QByteArray, QByteArray>> sessionKey(
        uint32_t key_id, const std::string& peer_public_key) const;

    // True when the key was present.
    bool removeKey(uint32_t key_id);
    // Removes the key if no pair used it and then tells the factory (sig_keyExpired).
    void expireKey(uint32_t key_id);
    // Drops every key; ids keep counting.
    void clear();
    // Called by the factory's destructor: no more expiry signals.
    void detach();

    size_t count() const;
    bool contains(uint32_t key_id) const;

private:
    mutable std::mutex mutex_;
    KeyFactory* factory_;
    std::unordered_map<uint32_t, SessionKey> keys_;
    uint32_t next_key_id_ = 0;

    Q_DISABLE_COPY_MOVE(KeyPool)
};

} // namespace relay

#endif // RELAY_KEY_POOL_H
