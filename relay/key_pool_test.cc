#include "relay/key_factory.h"
#include "relay/key_pool.h"

#include "base/crypto/generic_hash.h"
#include "base/crypto/key_pair.h"


#include <gtest/gtest.h>

namespace relay {
namespace {

TEST(RelayKeyPoolTest, IdsCountFromZeroAndSurviveClear)
{
    KeyFactory factory;
    EXPECT_EQ(factory.addKey(SessionKey::create()), 0u);
    EXPECT_EQ(factory.addKey(SessionKey::create()), 1u);
    factory.clear();
    EXPECT_EQ(factory.sharedKeyPool()->count(), 0u);
    EXPECT_EQ(factory.addKey(SessionKey::create()), 2u);
}

TEST(RelayKeyPoolTest, LookupGivesThePeersKeyAndKeepsTheKey)
{
    KeyFactory factory;
    SessionKey key = SessionKey::create();
    ASSERT_TRUE(key.isValid());
    const QByteArray public_key = key.publicKey();
    const QByteArray iv = key.iv();
    EXPECT_EQ(public_key.size(), 32);
    EXPECT_EQ(iv.size(), 12);
    const uint32_t id = factory.addKey(std::move(key));

    // Each peer derives the same key from its own pair and the relay key's public half.
    const base::KeyPair peer = base::KeyPair::create(base::KeyPair::Type::X25519);
    const QByteArray expected =
        base::GenericHash::hash(base::GenericHash::BLAKE2s256, peer.sessionKey(public_key));

    std::shared_ptr<KeyPool> pool = factory.sharedKeyPool();
    for (int i = 0; i < 2; ++i)
    {
        auto found = pool->sessionKey(id, peer.publicKey().toStdString());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->first, expected);
        EXPECT_EQ(found->second, iv);
    }

    // A public key of the wrong size finds the key but derives nothing.
    auto wrong = pool->sessionKey(id, std::string(31, 'x'));
    ASSERT_TRUE(wrong.has_value());
    EXPECT_TRUE(wrong->first.isEmpty());

    EXPECT_FALSE(pool->sessionKey(id + 1, peer.publicKey().toStdString()).has_value());

    EXPECT_TRUE(pool->removeKey(id));
    EXPECT_FALSE(pool->sessionKey(id, peer.publicKey().toStdString()).has_value());
    EXPECT_FALSE(pool->removeKey(id));
}

TEST(RelayKeyPoolTest, OnlyUnusedKeysExpireAndSignal)
{
    KeyFactory factory;
    QList<uint32_t> expired;
    QObject::connect(&factory, &KeyFactory::sig_keyExpired,
                     [&](uint32_t key_id) { expired.append(key_id); });
    const uint32_t used = factory.addKey(SessionKey::create());
    const uint32_t unused = factory.addKey(SessionKey::create());
    std::shared_ptr<KeyPool> pool = factory.sharedKeyPool();

    ASSERT_TRUE(pool->removeKey(used));
    pool->expireKey(used);
    EXPECT_TRUE(expired.isEmpty());

    pool->expireKey(unused);
    EXPECT_EQ(expired, QList<uint32_t>{ unused });
    pool->expireKey(unused);
    EXPECT_EQ(expired, QList<uint32_t>{ unused });
}

TEST(RelayKeyPoolTest, DetachedPoolStillExpiresWithoutSignal)
{
    std::shared_ptr<KeyPool> pool;
    uint32_t id = 0;
    {
        KeyFactory factory;
        id = factory.addKey(SessionKey::create());
        pool = factory.sharedKeyPool();
    }
    ASSERT_EQ(pool->count(), 1u);
    pool->expireKey(id);
    EXPECT_EQ(pool->count(), 0u);
}

} // namespace
} // namespace relay
