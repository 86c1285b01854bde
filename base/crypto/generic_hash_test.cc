#include "base/crypto/generic_hash.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(GenericHashTest, PublishedDigests)
{
    struct Case
    {
        GenericHash::Type type;
        const char* input;
        const char* digest;
    } const cases[] = {
        { GenericHash::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { GenericHash::SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7" },
        { GenericHash::SHA256, "abc",
          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { GenericHash::SHA384, "abc",
          "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
          "8086072ba1e7cc2358baeca134c825a7" },
        { GenericHash::SHA512, "abc",
          "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
          "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
        // RFC 7693, Appendix B.
        { GenericHash::BLAKE2b512, "abc",
          "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
          "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923" },
        // RFC 7693, Appendix C.
        { GenericHash::BLAKE2s256, "abc",
          "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982" },
        { GenericHash::BLAKE2b512, "",
          "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
          "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " input '" << c.input << "'");
        EXPECT_EQ(GenericHash::hash(c.type, QByteArray(c.input)).toHex(), QByteArray(c.digest));
    }
}

TEST(GenericHashTest, PiecewiseFeedingAndResetGiveTheDigestOfTheNewInputAlone)
{
    GenericHash hash(GenericHash::BLAKE2s256);
    hash.addData("a", 1);
    hash.addData(QByteArray());
    hash.addData(QByteArray("bc"));
    EXPECT_EQ(hash.result(), GenericHash::hash(GenericHash::BLAKE2s256, QByteArray("abc")));

    hash.reset();
    hash.addData(QByteArray("xyz"));
    EXPECT_EQ(hash.result(), GenericHash::hash(GenericHash::BLAKE2s256, QByteArray("xyz")));
}

} // namespace
} // namespace base
