#include "router/key_factory.h"

#include "base/logging.h"

namespace router {

KeyFactory::KeyFactory(QObject* parent)
    : QObject(parent),
      pool_(new KeyPool(this))
{
    LOG(INFO) << "Ctor";
}

KeyFactory::~KeyFactory()
{
    LOG(INFO) << "Dtor";
    // Sessions may still hold the pool for a moment; they must not signal through us.
    pool_->detachFactory();
}

} // namespace router
