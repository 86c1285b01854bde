// Owner of the relay's key pool on the controller's thread, and the carrier of its expiry
// signal. Connect sig_keyExpired queued: it is emitted while the pool's mutex is held.

#ifndef RELAY_KEY_FACTORY_H
#define RELAY_KEY_FACTORY_H

#include "relay/key_pool.h"

#include <QObject>

#include <cstdint>
#include <memory>

namespace relay {

class KeyFactory final : public QObject
{
    Q_OBJECT

public:
    explicit KeyFactory(QObject* parent = nullptr);
    ~KeyFactory() final;

    uint32_t addKey(SessionKey&& key);
    std::shared_ptr<KeyPool> sharedKeyPool() const { return pool_; }
    void clear();

Q_SIGNALS:
    void sig_keyExpired(uint32_t key_id);

private:
    std::shared_ptr<KeyPool> pool_;

    Q_DISABLE_COPY_MOVE(KeyFactory)
};

} // namespace relay

#endif // RELAY_KEY_FACTORY_H
