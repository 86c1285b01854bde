#include "base/crypto/key_pair.h"

#include "base/crypto/scoped_log_capture.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(KeyPairTest, AgreementMatchesTheRfc7748Vector)
{
    // RFC 7748, section 6.1.
    const QByteArray alice_private = QByteArray::fromHex(
        "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const QByteArray alice_public = QByteArray::fromHex(
        "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const QByteArray bob_private = QByteArray::fromHex(
        "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const QByteArray bob_public = QByteArray::fromHex(
        "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const QByteArray shared = QByteArray::fromHex(
        "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

    KeyPair alice = KeyPair::fromPrivateKey(alice_private);
    KeyPair bob = KeyPair::fromPrivateKey(bob_private);
    ASSERT_TRUE(alice.isValid());
    ASSERT_TRUE(bob.isValid());

    EXPECT_EQ(alice.publicKey(), alice_public);
    EXPECT_EQ(alice.privateKey(), alice_private);
    EXPECT_EQ(bob.publicKey(), bob_public);
    EXPECT_EQ(alice.sessionKey(bob_public), shared);
    EXPECT_EQ(bob.sessionKey(alice_public), shared);
}

TEST(KeyPairTest, FreshPairsAgreeOnA32ByteSecret)
{
    KeyPair first = KeyPair::create(KeyPair::Type::X25519);
    KeyPair second = KeyPair::create(KeyPair::Type::X25519);
    ASSERT_TRUE(first.isValid());
    ASSERT_TRUE(second.isValid());

    EXPECT_EQ(first.publicKey().size(), 32);
    EXPECT_NE(first.publicKey(), second.publicKey());

    const QByteArray key = first.sessionKey(second.publicKey());
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(key, second.sessionKey(first.publicKey()));
}

TEST(KeyPairTest, MovedAndDefaultPairsHoldNothing)
{
    KeyPair source = KeyPair::create(KeyPair::Type::X25519);
    const QByteArray public_key = source.publicKey();

    KeyPair target(std::move(source));
    EXPECT_FALSE(source.isValid());
    EXPECT_TRUE(source.publicKey().isEmpty());
    EXPECT_EQ(target.publicKey(), public_key);

    KeyPair empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_TRUE(empty.privateKey().isEmpty());
}

TEST(KeyPairTest, BadPeerKeysGiveNoSecret)
{
    KeyPair pair = KeyPair::create(KeyPair::Type::X25519);

    {
        ScopedLogCapture log;
        EXPECT_TRUE(pair.sessionKey(QByteArray()).isEmpty());
        EXPECT_TRUE(log.contains("Empty peer public key"));
    }

    EXPECT_TRUE(pair.sessionKey(QByteArray(31, 'x')).isEmpty());
    EXPECT_TRUE(pair.sessionKey(QByteArray(33, 'x')).isEmpty());
    // A point of small order gives an all-zero secret, which the agreement refuses.
    EXPECT_TRUE(pair.sessionKey(QByteArray(32, '\0')).isEmpty());
}

} // namespace
} // namespace base
