#include "base/crypto/random.h"

#include <gtest/gtest.h>

#include <set>

namespace base {
namespace {

TEST(RandomTest, BuffersHaveTheAskedSizeAndDiffer)
{
    const QByteArray first = Random::byteArray(12);
    const QByteArray second = Random::byteArray(12);
    EXPECT_EQ(first.size(), 12);
    EXPECT_NE(first, second);
    EXPECT_EQ(Random::string(64).size(), 64u);
}

TEST(RandomTest, FillBufferRefusesANullBuffer)
{
    uint8_t buffer[16] = {};
    EXPECT_TRUE(Random::fillBuffer(buffer, sizeof(buffer)));
    EXPECT_FALSE(Random::fillBuffer(nullptr, 16));
}

TEST(RandomTest, UniformStaysBelowTheBoundAndReachesEveryValue)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i)
    {
        const uint32_t value = Random::uniform32(10);
        ASSERT_LT(value, 10u);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(Random::uniform32(1), 0u);
}

} // namespace
} // namespace base
