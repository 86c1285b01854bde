#include "relay/key_factory.h"

namespace relay {

KeyFactory::KeyFactory(QObject* parent)
    : QObject(parent),
      pool_(std::make_shared<KeyPool>(this))
{
    // Nothing else.
}

KeyFactory::~KeyFactory()
{
    pool_->detach();
    pool_.reset();
}

uint32_t KeyFactory::addKey(SessionKey&& key)
{
    return pool_->addKey(std::move(key));
}

void KeyFactory::clear()
{
    pool_->clear();
}

} // namespace relay
