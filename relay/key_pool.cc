#include "relay/key_pool.h"

#include "base/logging.h"
#include "relay/key_factory.h"

namespace relay {

KeyPool::KeyPool(KeyFactory* factory)
    : factory_(factory)
{
    LOG(INFO) << "Ctor";
}

KeyPool::~KeyPool()
{
    LOG(INFO) << "Dtor";
}

uint32_t KeyPool::addKey(SessionKey&& key)
{
    uint32_t key_id;
    {
        std::lock_guard lock(mutex_);
        key_id = next_key_id_++;
        keys_.try_emplace(key_id, std::move(key));
    }
    return key_id;
}

std::optional<std::pair<QByteArray, QByteArray>> KeyPool::sessionKey(
    uint32_t key_id, const std::string& peer_public_key) const
{
    std::lock_guard lock(mutex_);
    auto it = keys_.find(key_id);
    if (it == keys_.end())
        return std::nullopt;
    return std::make_pair(it->second.sessionKey(peer_public_key), it->second.iv());
}

bool KeyPool::removeKey(uint32_t key_id)
{
    size_t erased;
    {
        std::lock_guard lock(mutex_);
        erased = keys_.erase(key_id);
    }
    if (!erased)
        return false;
    LOG(INFO) << "Key with id" << key_id << "removed from pool";
    return true;
}

void KeyPool::expireKey(uint32_t key_id)
{
    if (!removeKey(key_id))
        return;

    LOG(INFO) << "Key with ID" << key_id << "expired. It has been removed";

    std::lock_guard lock(mutex_);
    if (factory_)
        Q_EMIT factory_->sig_keyExpired(key_id);
}

void KeyPool::clear()
{
    LOG(INFO) << "Key pool cleared";
    std::lock_guard lock(mutex_);
    keys_.clear();
}

void KeyPool::detach()
{
    LOG(INFO) << "Pool is dettached";
    std::lock_guard lock(mutex_);
    factory_ = nullptr;
}

size_t KeyPool::count() const
{
    std::lock_guard lock(mutex_);
    return keys_.size();
}

bool KeyPool::contains(uint32_t key_id) const
{
    std::lock_guard lock(mutex_);
    return keys_.count(key_id) != 0;
}

} // namespace relay
