#include "base/crypto/big_endian.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(BigEndianTest, IncrementCarriesTowardTheFirstByte)
{
    struct Case
    {
        const char* before;
        const char* after;
    } const cases[] = {
        { "000000000000000000000000", "000000000000000000000001" },
        { "0000000000000000000000ff", "000000000000000000000100" },
        { "00000000000000000000ffff", "000000000000000000010000" },
        { "00ffffffffffffffffffffff", "010000000000000000000000" },
        { "ffffffffffffffffffffffff", "000000000000000000000000" },
        { "12345678", "12345679" },
        { "ff", "00" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.before);
        QByteArray value = QByteArray::fromHex(c.before);
        incrementBigEndian(value);
        EXPECT_EQ(value.toHex(), QByteArray(c.after));
    }
}

} // namespace
} // namespace base
