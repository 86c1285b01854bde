#include "base/crypto/password_generator.h"
#include "base/crypto/password_hash.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <QSet>

namespace base {
namespace {

// scrypt through OpenSSL's KDF interface, a path apart from the one under test.
QByteArray referenceScrypt(const QByteArray& password, const QByteArray& salt,
                           uint64_t n, uint32_t r, uint32_t p)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          const_cast<char*>(password.constData()),
                                          static_cast<size_t>(password.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.constData()),
                                          static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(32, '\0');
    const int ret = EVP_KDF_derive(ctx, reinterpret_cast<uint8_t*>(out.data()), 32, params);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return ret == 1 ? out : QByteArray();
}

TEST(PasswordHashTest, ScryptWithTheStoredParameters)
{
    const QString password = QString::fromUtf8("pässword");
    const QByteArray salt("0123456789abcdef");

    const QByteArray result = PasswordHash::hash(PasswordHash::SCRYPT, password, salt);
    ASSERT_EQ(result.size(), 32);
    EXPECT_EQ(result, referenceScrypt(password.toUtf8(), salt, 16384, 8, 2));
    EXPECT_NE(result, referenceScrypt(password.toUtf8(), salt, 16384, 8, 1));

    EXPECT_EQ(PasswordHash::hash(PasswordHash::SCRYPT, password, salt), result);
    EXPECT_NE(PasswordHash::hash(PasswordHash::SCRYPT, password, QByteArray("other salt")), result);
}

TEST(PasswordGeneratorTest, DrawsOnlyAndAllOfTheSelectedSets)
{
    // Without the characters that look alike: 0 and O, 1, l and I.
    const QString lower = "abcdefghijkmnopqrstuvwxyz";
    const QString upper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    const QString digits = "23456789";

    struct Case
    {
        int32_t characters;
        QString alphabet;
    } const cases[] = {
        { PasswordGenerator::DIGITS, digits },
        { PasswordGenerator::LOWER_CASE, lower },
        { PasswordGenerator::UPPER_CASE | PasswordGenerator::DIGITS, upper + digits },
        { PasswordGenerator::kDefaultCharacters, lower + upper + digits },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.characters);
        PasswordGenerator generator;
        generator.setCharacters(c.characters);
        generator.setLength(4000);

        const QString password = generator.result();
        ASSERT_GE(password.size(), 4000);

        QSet<QChar> seen;
        for (QChar ch : password)
        {
            ASSERT_TRUE(c.alphabet.contains(ch)) << QString(ch).toStdString();
            seen.insert(ch);
        }
        // 4000 draws from at most 62 characters miss one with negligible probability.
        EXPECT_EQ(seen.size(), c.alphabet.size());
    }
}

// A password without the look-alikes is as hard to guess as one of the asked length drawn from
// the whole sets: one character more at the usual lengths, never shorter.
TEST(PasswordGeneratorTest, LengthKeepsTheStrengthOfTheWholeSets)
{
    struct Case
    {
        int32_t characters;
        int length;
        int expected;
    } const cases[] = {
        { PasswordGenerator::kDefaultCharacters, 8, 9 },   // 57^9 >= 62^8 > 57^8
        { PasswordGenerator::kDefaultCharacters, 6, 7 },
        { PasswordGenerator::kDefaultCharacters, 14, 15 },
        { PasswordGenerator::kDefaultCharacters, 16, 17 },
        { PasswordGenerator::DIGITS, 6, 7 },                // 8^7 >= 10^6
        { PasswordGenerator::DIGITS, 8, 9 },
        { PasswordGenerator::UPPER_CASE, 8, 9 },
        { PasswordGenerator::LOWER_CASE, 8, 9 },
        { PasswordGenerator::LOWER_CASE, 1, 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.characters) + " x " + std::to_string(c.length));
        PasswordGenerator generator;
        generator.setCharacters(c.characters);
        generator.setLength(c.length);
        EXPECT_EQ(generator.result().size(), c.expected);
    }
}

TEST(PasswordGeneratorTest, LengthAndEmptySelections)
{
    PasswordGenerator generator;
    generator.setCharacters(PasswordGenerator::DIGITS);
    generator.setLength(6);
    EXPECT_EQ(generator.result().size(), 7);

    generator.setLength(0);
    EXPECT_TRUE(generator.result().isEmpty());

    generator.setLength(8);
    generator.setCharacters(0);
    EXPECT_TRUE(generator.result().isEmpty());

    PasswordGenerator defaults;
    EXPECT_NE(defaults.result(), defaults.result());
}

} // namespace
} // namespace base
