#include "router/key_pool.h"

#include "base/logging.h"
#include "router/key_factory.h"

namespace router {

KeyPool::KeyPool(KeyFactory* factory)
    : factory_(factory)
{
    // Nothing else.
}

bool KeyPool::addKey(SessionId relay_session_id, const proto::router::RelayKey& key)
{
    auto it = pool_.find(relay_session_id);
    if (it == pool_.end())
    {
        LOG(INFO) << "Host not found in pool. It will be added";
        it = pool_.insert(relay_session_id, QList<proto::router::RelayKey>());
    }
    else if (it->size() >= kMaxKeysPerRelay)
    {
        LOG(WARNING) << "Relay" << relay_session_id << "already has" << it->size()
                     << "keys in the pool; key" << key.key_id() << "is dropped";
        return false;
    }

    it->append(key);
    return true;
}

std::optional<KeyPool::Credentials> KeyPool::takeKey()
{
    if (pool_.isEmpty())
    {
        LOG(ERROR) << "Empty key pool";
        return std::nullopt;
    }

    auto preferred = pool_.end();
    qsizetype max_count = 0;
    for (auto it = pool_.begin(); it != pool_.end(); ++it)
    {
        if (it->size() > max_count)
        {
            max_count = it->size();
            preferred = it;
        }
    }

    if (preferred == pool_.end())
    {
        LOG(ERROR) << "Empty key pool";
        return std::nullopt;
    }

    const SessionId relay_session_id = preferred.key();
    LOG(INFO) << "Preffered relay:" << relay_session_id;

    Credentials credentials;
    credentials.relay_session_id = relay_session_id;
    credentials.key = preferred->takeLast();

    if (preferred->isEmpty())
    {
        LOG(INFO) << "Last key in the pool for relay. The relay will be removed from the pool";
        pool_.erase(preferred);
    }

    if (factory_)
        factory_->onKeyUsed(relay_session_id, credentials.key.key_id());

    return credentials;
}

void KeyPool::removeKeysForRelay(SessionId relay_session_id)
{
    LOG(INFO) << "All keys for relay" << relay_session_id << "removed";
    pool_.remove(relay_session_id);
}

int KeyPool::countForRelay(SessionId relay_session_id) const
{
    auto it = pool_.find(relay_session_id);
    return it == pool_.end() ? 0 : static_cast<int>(it->size());
}

} // namespace router
