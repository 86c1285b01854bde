#include "router/key_factory.h"

#include "base/crypto/scoped_log_capture.h"
#include "base/logging.h"
#include "router/testing/scoped_info_logging.h"

#include <QList>
#include <QPair>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace router {
namespace {

proto::router::RelayKey key(uint32_t key_id)
{
    proto::router::RelayKey result;
    result.set_key_id(key_id);
    result.set_type(proto::router::RelayKey::TYPE_X25519);
    result.set_public_key(std::string(32, static_cast<char>(key_id)));
    return result;
}

using testing::ScopedInfoLogging;

class KeyPoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&factory_, &KeyFactory::sig_keyUsed, &factory_,
                         [this](int64_t session_id, uint32_t key_id) {
                             used_.append({ session_id, key_id });
                         });
    }

    KeyPool& pool() { return *factory_.sharedKeyPool(); }

    KeyFactory factory_;
    QList<QPair<int64_t, uint32_t>> used_;
};

TEST_F(KeyPoolTest, TakesTheNewestKeyOfTheRelayWithTheMostKeys)
{
    pool().addKey(5, key(50));
    pool().addKey(5, key(51));
    pool().addKey(3, key(30));
    pool().addKey(3, key(31));

    // Equal counts: the lower session id wins; then the other relay has more keys.
    const std::pair<int64_t, uint32_t> expected[] = { { 3, 31 }, { 5, 51 }, { 3, 30 }, { 5, 50 } };
    for (const auto& [relay, key_id] : expected)
    {
        SCOPED_TRACE(key_id);
        std::optional<KeyPool::Credentials> taken = pool().takeKey();
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->relay_session_id, relay);
        EXPECT_EQ(taken->key.key_id(), key_id);
        EXPECT_EQ(taken->key.public_key(), std::string(32, static_cast<char>(key_id)));
        // The relay hears of the use before the caller gets the key.
        ASSERT_FALSE(used_.isEmpty());
        EXPECT_EQ(used_.last(), qMakePair(relay, key_id));
    }

    EXPECT_EQ(used_.size(), 4);
    EXPECT_EQ(pool().countForRelay(3), 0);
    EXPECT_FALSE(pool().takeKey());
    EXPECT_EQ(used_.size(), 4);
}

TEST_F(KeyPoolTest, KeysOfAMessageAreNotLoggedOneByOne)
{
    ScopedInfoLogging logging;
    base::ScopedLogCapture log;
    for (uint32_t id = 0; id < 100; ++id)
        ASSERT_TRUE(pool().addKey(9, key(id)));
    for (uint32_t id = 100; id < 200; ++id)
        ASSERT_TRUE(pool().addKey(9, key(id)));
    // The relay's first key opens its entry; the rest say nothing.
    EXPECT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(pool().countForRelay(9), 200);
}

TEST_F(KeyPoolTest, KeysPerRelayAreCapped)
{
    int added = 0;
    for (uint32_t id = 0; id < KeyPool::kMaxKeysPerRelay + 100; ++id)
        added += pool().addKey(7, key(id)) ? 1 : 0;
    EXPECT_EQ(added, KeyPool::kMaxKeysPerRelay);
    EXPECT_EQ(pool().countForRelay(7), KeyPool::kMaxKeysPerRelay);

    // Another relay has a cap of its own, and a relay below its cap takes keys again.
    EXPECT_TRUE(pool().addKey(8, key(1)));
    ASSERT_TRUE(pool().takeKey());
    EXPECT_TRUE(pool().addKey(7, key(5000)));
}

TEST_F(KeyPoolTest, RemovingARelayLeavesOnlyTheOthers)
{
    pool().addKey(7, key(70));
    pool().addKey(7, key(71));
    pool().addKey(7, key(72));
    pool().addKey(8, key(80));
    EXPECT_EQ(pool().countForRelay(7), 3);

    pool().removeKeysForRelay(7);
    pool().removeKeysForRelay(99);
    EXPECT_EQ(pool().countForRelay(7), 0);

    std::optional<KeyPool::Credentials> taken = pool().takeKey();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->relay_session_id, 8);
    EXPECT_FALSE(pool().takeKey());
}

} // namespace
} // namespace router
