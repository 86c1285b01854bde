#include "base/crypto/big_endian.h"
#include "base/crypto/message_ciphers.h"
#include "base/crypto/message_decryptor.h"
#include "base/crypto/message_encryptor.h"
#include "base/crypto/random.h"
#include "base/crypto/scoped_log_capture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>

namespace base {
namespace {

enum class Cipher { AES256_GCM, CHACHA20_POLY1305 };

std::unique_ptr<MessageEncryptor> makeEncryptor(Cipher cipher, const QByteArray& key,
                                                const QByteArray& iv)
{
    return cipher == Cipher::AES256_GCM ? MessageEncryptor::createForAes256Gcm(key, iv)
                                        : MessageEncryptor::createForChaCha20Poly1305(key, iv);
}

std::unique_ptr<MessageDecryptor> makeDecryptor(Cipher cipher, const QByteArray& key,
                                                const QByteArray& iv)
{
    return cipher == Cipher::AES256_GCM ? MessageDecryptor::createForAes256Gcm(key, iv)
                                        : MessageDecryptor::createForChaCha20Poly1305(key, iv);
}

QByteArray seal(MessageEncryptor* encryptor, const QByteArray& plain)
{
    QByteArray sealed(static_cast<qsizetype>(MessageEncryptor::encryptedDataSize(
                          static_cast<size_t>(plain.size()))), '\0');
    if (!encryptor->encrypt(plain.constData(), static_cast<size_t>(plain.size()), sealed.data()))
        return QByteArray();
    return sealed;
}

std::optional<QByteArray> open(MessageDecryptor* decryptor, const QByteArray& sealed)
{
    QByteArray plain(sealed.size() >= 16 ? sealed.size() - 16 : 0, '\0');
    if (!decryptor->decrypt(sealed.constData(), static_cast<size_t>(sealed.size()), plain.data()))
        return std::nullopt;
    return plain;
}

// Opens |sealed| (tag, then ciphertext) with a one-shot EVP call of its own, independent of the
// classes under test.
std::optional<QByteArray> openOneShot(Cipher cipher, const QByteArray& key, const QByteArray& iv,
                                      const QByteArray& sealed)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* evp = cipher == Cipher::AES256_GCM ? EVP_aes_256_gcm()
                                                         : EVP_chacha20_poly1305();
    QByteArray plain(sealed.size() - 16, '\0');
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx, evp, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, iv.size(), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr,
                                 reinterpret_cast<const uint8_t*>(key.constData()),
                                 reinterpret_cast<const uint8_t*>(iv.constData())) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<uint8_t*>(plain.data()), &len,
                                reinterpret_cast<const uint8_t*>(sealed.constData()) + 16,
                                static_cast<int>(sealed.size() - 16)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16,
                                  const_cast<char*>(sealed.constData())) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<uint8_t*>(plain.data()) + len, &len) > 0;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    return plain;
}

class MessageCryptorTest : public testing::TestWithParam<Cipher>
{
protected:
    const QByteArray key_ = Random::byteArray(32);
    const QByteArray iv_ = Random::byteArray(12);
};

TEST_P(MessageCryptorTest, RoundTripAdvancesBothIvsInStep)
{
    auto encryptor = makeEncryptor(GetParam(), key_, iv_);
    auto decryptor = makeDecryptor(GetParam(), key_, iv_);
    ASSERT_TRUE(encryptor);
    ASSERT_TRUE(decryptor);

    const QByteArray messages[] = { QByteArray("hello"), QByteArray(), QByteArray(70000, 'z') };
    for (const QByteArray& message : messages)
    {
        const QByteArray sealed = seal(encryptor.get(), message);
        ASSERT_EQ(sealed.size(), message.size() + 16);
        EXPECT_EQ(open(decryptor.get(), sealed), message);
    }

    QByteArray expected_iv = iv_;
    for (int i = 0; i < 3; ++i)
        incrementBigEndian(expected_iv);
    EXPECT_EQ(encryptor->iv(), expected_iv);
    EXPECT_EQ(decryptor->iv(), expected_iv);
}

TEST_P(MessageCryptorTest, SealedMessagesOpenWithAStandardAeadCallAtIvPlusK)
{
    auto encryptor = makeEncryptor(GetParam(), key_, iv_);
    ASSERT_TRUE(encryptor);

    QByteArray iv = iv_;
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        const QByteArray plain = "message " + QByteArray::number(k);
        EXPECT_EQ(openOneShot(GetParam(), key_, iv, seal(encryptor.get(), plain)), plain);
        incrementBigEndian(iv);
    }
}

TEST_P(MessageCryptorTest, SamePlaintextSealsDifferently)
{
    auto encryptor = makeEncryptor(GetParam(), key_, iv_);
    const QByteArray plain("same");
    EXPECT_NE(seal(encryptor.get(), plain), seal(encryptor.get(), plain));
}

TEST_P(MessageCryptorTest, IvWrapsFromAllOnesToZero)
{
    const QByteArray all_ones(12, '\xff');
    auto encryptor = makeEncryptor(GetParam(), key_, all_ones);
    seal(encryptor.get(), QByteArray("first"));
    EXPECT_EQ(encryptor->iv(), QByteArray(12, '\0'));

    const QByteArray sealed = seal(encryptor.get(), QByteArray("second"));
    EXPECT_EQ(openOneShot(GetParam(), key_, QByteArray(12, '\0'), sealed), QByteArray("second"));
}

TEST_P(MessageCryptorTest, TamperingIsDetectedAndKeepsTheIv)
{
    auto encryptor = makeEncryptor(GetParam(), key_, iv_);
    auto decryptor = makeDecryptor(GetParam(), key_, iv_);
    const QByteArray plain("tamper test");
    const QByteArray sealed = seal(encryptor.get(), plain);

    for (qsizetype i = 0; i < sealed.size(); ++i)
    {
        SCOPED_TRACE(i);
        QByteArray broken = sealed;
        broken[i] = static_cast<char>(broken[i] ^ 0x01);
        EXPECT_FALSE(open(decryptor.get(), broken).has_value());
        EXPECT_EQ(decryptor->iv(), iv_);
    }

    for (qsizetype size = 0; size < 16; ++size)
    {
        SCOPED_TRACE(size);
        EXPECT_FALSE(open(decryptor.get(), sealed.left(size)).has_value());
    }

    // The genuine message still opens after the failures.
    EXPECT_EQ(open(decryptor.get(), sealed), plain);
}

TEST_P(MessageCryptorTest, MessagesOutOfOrderDoNotOpen)
{
    auto encryptor = makeEncryptor(GetParam(), key_, iv_);
    auto decryptor = makeDecryptor(GetParam(), key_, iv_);
    const QByteArray first = seal(encryptor.get(), QByteArray("one"));
    const QByteArray second = seal(encryptor.get(), QByteArray("two"));

    EXPECT_FALSE(open(decryptor.get(), second).has_value());
    EXPECT_EQ(open(decryptor.get(), first), QByteArray("one"));
    EXPECT_EQ(open(decryptor.get(), second), QByteArray("two"));
}

TEST_P(MessageCryptorTest, FactoriesRefuseWrongSizes)
{
    struct Case
    {
        int key_size;
        int iv_size;
    } const cases[] = { { 31, 12 }, { 33, 12 }, { 32, 11 }, { 32, 16 }, { 0, 0 } };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.key_size << "/" << c.iv_size);
        const QByteArray key(c.key_size, 'k');
        const QByteArray iv(c.iv_size, 'i');
        ScopedLogCapture log;
        EXPECT_FALSE(makeEncryptor(GetParam(), key, iv));
        EXPECT_FALSE(makeDecryptor(GetParam(), key, iv));
        EXPECT_TRUE(log.contains("Key size:"));
    }
}

TEST_P(MessageCryptorTest, DifferentKeysDoNotOpen)
{
    auto encryptor = makeEncryptor(GetParam(), key_, iv_);
    auto decryptor = makeDecryptor(GetParam(), Random::byteArray(32), iv_);
    EXPECT_FALSE(open(decryptor.get(), seal(encryptor.get(), QByteArray("x"))).has_value());
}

INSTANTIATE_TEST_SUITE_P(Ciphers, MessageCryptorTest,
                         testing::Values(Cipher::AES256_GCM, Cipher::CHACHA20_POLY1305),
                         [](const testing::TestParamInfo<Cipher>& info) {
                             return info.param == Cipher::AES256_GCM ? "Aes256Gcm"
                                                                     : "ChaCha20Poly1305";
                         });

TEST(MessageCryptorTypeTest, FactoriesSetTheType)
{
    const QByteArray key(32, 'k');
    const QByteArray iv(12, 'i');
    EXPECT_EQ(MessageEncryptor::createForAes256Gcm(key, iv)->type(),
              MessageEncryptor::Type::AES256_GCM);
    EXPECT_EQ(MessageEncryptor::createForChaCha20Poly1305(key, iv)->type(),
              MessageEncryptor::Type::CHACHA20_POLY1305);
    EXPECT_EQ(MessageDecryptor::createForAes256Gcm(key, iv)->type(),
              MessageDecryptor::Type::AES256_GCM);
    EXPECT_EQ(MessageDecryptor::createForChaCha20Poly1305(key, iv)->type(),
              MessageDecryptor::Type::CHACHA20_POLY1305);
}

TEST(MessageCiphersTest, BothEndsOpenEachOthersMessagesOrNoPairIsMade)
{
    const QByteArray key(32, 'k');
    const QByteArray iv_a(12, 'a');
    const QByteArray iv_b(12, 'b');
    struct Case
    {
        const char* name;
        MessageEncryptor::Type type;
        QByteArray decrypt_iv;
        bool valid;
    } const cases[] = {
        { "aes", MessageEncryptor::Type::AES256_GCM, iv_b, true },
        { "chacha", MessageEncryptor::Type::CHACHA20_POLY1305, iv_b, true },
        { "no such cipher", MessageEncryptor::Type::FAKE, iv_b, false },
        // One direction failing leaves the other unmade too.
        { "short decrypt iv", MessageEncryptor::Type::CHACHA20_POLY1305, QByteArray(11, 'b'), false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MessageCiphers ours = makeMessageCiphers(c.type, key, iv_a, c.decrypt_iv);
        EXPECT_EQ(ours.isValid(), c.valid);
        if (!c.valid)
        {
            EXPECT_FALSE(ours.encryptor);
            EXPECT_FALSE(ours.decryptor);
            continue;
        }
        EXPECT_EQ(ours.encryptor->type(), c.type);
        EXPECT_EQ(static_cast<int>(ours.decryptor->type()), static_cast<int>(c.type));

        // The peer's pair has the IVs the other way round.
        MessageCiphers theirs = makeMessageCiphers(c.type, key, c.decrypt_iv, iv_a);
        ASSERT_TRUE(theirs.isValid());
        EXPECT_EQ(open(theirs.decryptor.get(), seal(ours.encryptor.get(), "to them")), QByteArray("to them"));
        EXPECT_EQ(open(ours.decryptor.get(), seal(theirs.encryptor.get(), "to us")), QByteArray("to us"));
    }
}

} // namespace
} // namespace base
