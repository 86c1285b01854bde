// Owns the router's relay key pool and reports each key taken from it, so the server can tell
// the relay that issued the key. A child of the router server.
// Threading: the router's thread only; sig_keyUsed is delivered directly.

#ifndef ROUTER_KEY_FACTORY_H
#define ROUTER_KEY_FACTORY_H

#include "base/shared_pointer.h"
#include "router/key_pool.h"

#include <QObject>

#include <cstdint>

namespace router {

class KeyFactory final : public QObject
{
    Q_OBJECT

public:
    explicit KeyFactory(QObject* parent = nullptr);
    ~KeyFactory() final;

    base::SharedPointer<KeyPool> sharedKeyPool() const { return pool_; }

Q_SIGNALS:
    void sig_keyUsed(int64_t session_id, uint32_t key_id);

private:
    friend class KeyPool;
    void onKeyUsed(int64_t session_id, uint32_t key_id) { Q_EMIT sig_keyUsed(session_id, key_id); }

    base::SharedPointer<KeyPool> pool_;

    Q_DISABLE_COPY_MOVE(KeyFactory)
};

} // namespace router

#endif // ROUTER_KEY_FACTORY_H
