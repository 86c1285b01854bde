#include "base/crypto/data_cryptor_chacha20_poly1305.h"
#include "base/crypto/data_cryptor_fake.h"
#include "base/crypto/password_hash.h"
#include "base/crypto/random.h"
#include "base/crypto/scoped_log_capture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace base {
namespace {

class DataCryptorTest : public testing::Test
{
protected:
    DataCryptorChaCha20Poly1305 cryptor_{ Random::byteArray(32) };
};

TEST_F(DataCryptorTest, RoundTripAddsTheHeaderAndAFreshNonce)
{
    for (const QByteArray& plain : { QByteArray("x"), QByteArray(100000, 'q') })
    {
        QByteArray first, second, opened;
        ASSERT_TRUE(cryptor_.encrypt(plain, &first));
        ASSERT_TRUE(cryptor_.encrypt(plain, &second));
        EXPECT_EQ(first.size(), plain.size() + 28);
        EXPECT_NE(first.left(12), second.left(12));

        ASSERT_TRUE(cryptor_.decrypt(first, &opened));
        EXPECT_EQ(opened, plain);
        ASSERT_TRUE(cryptor_.decrypt(second, &opened));
        EXPECT_EQ(opened, plain);
    }
}

TEST(DataCryptorLayoutTest, NonceTagCiphertextOpenWithAStandardCall)
{
    const QByteArray key = Random::byteArray(32);
    DataCryptorChaCha20Poly1305 cryptor(key);
    const QByteArray plain("stored contents");
    QByteArray sealed;
    ASSERT_TRUE(cryptor.encrypt(plain, &sealed));

    // Nonce at 0, tag at 12, ciphertext from 28; no associated data.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray opened(plain.size(), '\0');
    int len = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(sealed.constData());
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr,
                           reinterpret_cast<const uint8_t*>(key.constData()), bytes) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<uint8_t*>(opened.data()), &len, bytes + 28,
                          static_cast<int>(sealed.size() - 28)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t*>(bytes + 12)) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<uint8_t*>(opened.data()) + len, &len) > 0;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    EXPECT_EQ(opened, plain);
}

TEST_F(DataCryptorTest, AnyFlippedBitFailsAndLeavesNoPlaintext)
{
    QByteArray sealed;
    ASSERT_TRUE(cryptor_.encrypt(QByteArray("address book"), &sealed));

    for (qsizetype i = 0; i < sealed.size(); ++i)
    {
        SCOPED_TRACE(i);
        QByteArray broken = sealed;
        broken[i] = static_cast<char>(broken[i] ^ 0x80);
        QByteArray out;
        ScopedLogCapture log;
        EXPECT_FALSE(cryptor_.decrypt(broken, &out));
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(log.contains("EVP_DecryptFinal_ex failed"));
    }
}

TEST_F(DataCryptorTest, ShortOrEmptyInputsAreRefused)
{
    QByteArray out;
    {
        ScopedLogCapture log;
        EXPECT_FALSE(cryptor_.encrypt(QByteArray(), &out));
        EXPECT_TRUE(log.contains("Empty buffer passed"));
    }
    for (qsizetype size : { 0, 1, 27, 28 })
    {
        SCOPED_TRACE(size);
        ScopedLogCapture log;
        EXPECT_FALSE(cryptor_.decrypt(QByteArray(size, 'a'), &out));
        EXPECT_TRUE(log.contains("Header missed"));
    }
}

TEST(DataCryptorKeyTest, WrongKeySizeOrWrongKeyFails)
{
    DataCryptorChaCha20Poly1305 short_key(QByteArray(31, 'k'));
    QByteArray out;
    {
        ScopedLogCapture log;
        EXPECT_FALSE(short_key.encrypt(QByteArray("data"), &out));
        EXPECT_TRUE(log.contains("Wrong key size:"));
        EXPECT_TRUE(log.contains("Unable to create cipher"));
    }

    // Address books are keyed by a password hash; another password must not open them.
    const QByteArray salt = Random::byteArray(16);
    DataCryptorChaCha20Poly1305 right(PasswordHash::hash(PasswordHash::SCRYPT, "right", salt));
    DataCryptorChaCha20Poly1305 wrong(PasswordHash::hash(PasswordHash::SCRYPT, "wrong", salt));
    QByteArray sealed;
    ASSERT_TRUE(right.encrypt(QByteArray("data"), &sealed));
    EXPECT_FALSE(wrong.decrypt(sealed, &out));
    EXPECT_TRUE(right.decrypt(sealed, &out));
    EXPECT_EQ(out, QByteArray("data"));
}

TEST(DataCryptorFakeTest, CopiesInBothDirections)
{
    DataCryptorFake fake;
    for (const QByteArray& input : { QByteArray(), QByteArray("plain\0text", 10) })
    {
        QByteArray out("stale");
        EXPECT_TRUE(fake.encrypt(input, &out));
        EXPECT_EQ(out, input);
        out = "stale";
        EXPECT_TRUE(fake.decrypt(input, &out));
        EXPECT_EQ(out, input);
    }
}

} // namespace
} // namespace base
