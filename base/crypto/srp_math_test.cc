#include "base/crypto/srp_math.h"

#include "base/crypto/random.h"
#include "base/crypto/scoped_log_capture.h"
#include "base/crypto/srp_constants.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

namespace base {
namespace {

BigNum number(QByteArrayView bytes)
{
    return BigNum::fromBytes(bytes);
}

TEST(SrpConstantsTest, GroupTable)
{
    struct Case
    {
        const char* name;
        qsizetype bytes;
        char g;
    } const cases[] = {
        { "1024", 128, 2 }, { "1536", 192, 2 }, { "2048", 256, 2 }, { "3072", 384, 5 },
        { "4096", 512, 5 }, { "6144", 768, 5 }, { "8192", 1024, 19 },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SrpNgPair pair = pairByGroup(QString::fromLatin1(c.name));
        ASSERT_TRUE(pair.is_valid);
        EXPECT_EQ(pair.N.size(), c.bytes);
        ASSERT_EQ(pair.g.size(), 1);
        EXPECT_EQ(pair.g[0], c.g);

        // A damaged table fails a Fermat test with base g.
        BigNum N = number(pair.N);
        BigNum g = number(pair.g);
        BigNum N_minus_1 = number(pair.N);
        BN_sub_word(N_minus_1.get(), 1);
        BigNum result = BigNum::create();
        BN_CTX* ctx = BN_CTX_new();
        ASSERT_TRUE(BN_mod_exp(result.get(), g.get(), N_minus_1.get(), N.get(), ctx));
        BN_CTX_free(ctx);
        EXPECT_TRUE(BN_is_one(result.get()));
    }

    // The larger groups are also the standard MODP primes that OpenSSL carries.
    struct Modp
    {
        const char* name;
        BIGNUM* (*prime)(BIGNUM*);
    } const modp[] = { { "3072", BN_get_rfc3526_prime_3072 },
                       { "4096", BN_get_rfc3526_prime_4096 },
                       { "6144", BN_get_rfc3526_prime_6144 },
                       { "8192", BN_get_rfc3526_prime_8192 } };
    for (const Modp& m : modp)
    {
        SCOPED_TRACE(m.name);
        BIGNUM* reference = m.prime(nullptr);
        BigNum N = number(pairByGroup(m.name).N);
        EXPECT_EQ(BN_cmp(N.get(), reference), 0);
        BN_free(reference);
    }

    const SrpNgPair pair = pairByGroup("4096");
    EXPECT_EQ(QByteArray(pair.N.data(), 8), QByteArray(8, '\xff'));

    for (const char* name : { "512", "4096 ", "", "8192a" })
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(pairByGroup(QString::fromLatin1(name)).is_valid);
    }
}

TEST(BigNumTest, BytesRoundTripInShortestForm)
{
    EXPECT_FALSE(BigNum::fromByteArray(QByteArray()).isValid());
    EXPECT_TRUE(BigNum::fromByteArray(QByteArray(1, '\0')).isValid());
    EXPECT_TRUE(BigNum::fromByteArray(QByteArray(1, '\0')).toByteArray().isEmpty());
    EXPECT_TRUE(BigNum().toByteArray().isEmpty());
    EXPECT_EQ(BigNum::fromByteArray(QByteArray::fromHex("0000abcd")).toByteArray().toHex(),
              QByteArray("abcd"));
    EXPECT_EQ(BigNum::fromStdString(std::string("\x01\x02", 2)).toStdString(),
              std::string("\x01\x02", 2));
}

TEST(SrpMathTest, UserNameCaseAndSaltLeadingZeros)
{
    const QByteArray salt_bytes = QByteArray::fromHex("00") + Random::byteArray(63);
    BigNum salt = number(salt_bytes);
    BigNum salt_without_zero = number(salt_bytes.mid(1));

    const QByteArray x = SrpMath::calc_x(salt, "Alice", QString("secret")).toByteArray();
    EXPECT_FALSE(x.isEmpty());
    EXPECT_EQ(SrpMath::calc_x(salt, "alice", QString("secret")).toByteArray(), x);
    EXPECT_EQ(SrpMath::calc_x(salt, QString::fromUtf8("ALICE"), QString("secret")).toByteArray(), x);
    EXPECT_EQ(SrpMath::calc_x(salt_without_zero, "alice", QString("secret")).toByteArray(), x);
    EXPECT_NE(SrpMath::calc_x(salt, "alice", QString("Secret")).toByteArray(), x);
    EXPECT_NE(SrpMath::calc_x(salt, "bob", QString("secret")).toByteArray(), x);

    // Non-ASCII names are lower-cased too.
    EXPECT_EQ(SrpMath::calc_x(salt, QString::fromUtf8("ÉMILIE"), QString("pw")).toByteArray(),
              SrpMath::calc_x(salt, QString::fromUtf8("émilie"), QString("pw")).toByteArray());
}

class SrpAgreementTest : public testing::TestWithParam<const char*>
{
};

TEST_P(SrpAgreementTest, ClientAndServerComputeTheSameKey)
{
    const SrpNgPair pair = pairByGroup(GetParam());
    ASSERT_TRUE(pair.is_valid);
    BigNum N = number(pair.N);
    BigNum g = number(pair.g);

    const QString user = "Operator";
    const QByteArray password = "correct horse";
    BigNum s = number(Random::byteArray(64));
    BigNum v = SrpMath::calc_v(user, std::string_view(password.constData(), password.size()), s, N, g);
    ASSERT_TRUE(v);

    BigNum a = number(Random::byteArray(128));
    BigNum b = number(Random::byteArray(128));
    BigNum A = SrpMath::calc_A(a, N, g);
    BigNum B = SrpMath::calc_B(b, N, g, v);
    ASSERT_TRUE(A);
    ASSERT_TRUE(B);
    EXPECT_TRUE(SrpMath::verify_A_mod_N(A, N));
    EXPECT_TRUE(SrpMath::verify_B_mod_N(B, N));

    BigNum u = SrpMath::calc_u(A, B, N);
    ASSERT_TRUE(u);

    // The user logs in with a differently cased name; the verifier still matches.
    BigNum x = SrpMath::calc_x(s, "operator", QString::fromLatin1(password));
    BigNum client_key = SrpMath::calc_client_key(N, B, g, x, a, u);
    BigNum server_key = SrpMath::calc_server_key(A, v, u, b, N);
    ASSERT_TRUE(client_key);
    ASSERT_TRUE(server_key);
    EXPECT_EQ(client_key.toByteArray(), server_key.toByteArray());

    BigNum wrong_x = SrpMath::calc_x(s, user, QString("wrong"));
    EXPECT_NE(SrpMath::calc_client_key(N, B, g, wrong_x, a, u).toByteArray(),
              server_key.toByteArray());
}

INSTANTIATE_TEST_SUITE_P(Groups, SrpAgreementTest,
                         testing::Values("1024", "1536", "2048", "3072", "4096", "6144", "8192"));

TEST(SrpMathTest, ZeroModuloNIsRefused)
{
    const SrpNgPair pair = pairByGroup("4096");
    BigNum N = number(pair.N);
    BigNum also_N = number(pair.N);
    BigNum zero = number(QByteArray(1, '\0'));
    BigNum one = number(QByteArray(1, '\1'));
    BigNum N_minus_1 = number(pair.N);
    BN_sub_word(N_minus_1.get(), 1);
    BigNum two_N = number(pair.N);
    BN_lshift1(two_N.get(), two_N.get());

    EXPECT_FALSE(SrpMath::verify_A_mod_N(also_N, N));
    EXPECT_FALSE(SrpMath::verify_A_mod_N(zero, N));
    EXPECT_FALSE(SrpMath::verify_B_mod_N(two_N, N));
    EXPECT_TRUE(SrpMath::verify_A_mod_N(one, N));
    EXPECT_TRUE(SrpMath::verify_B_mod_N(N_minus_1, N));
}

TEST(SrpMathTest, OperandsAtOrAboveNGiveNoHash)
{
    const SrpNgPair pair = pairByGroup("4096");
    BigNum N = number(pair.N);
    BigNum also_N = number(pair.N);
    BigNum one = number(QByteArray(1, '\1'));

    ScopedLogCapture log;
    EXPECT_FALSE(SrpMath::calc_u(one, also_N, N));
    EXPECT_FALSE(SrpMath::calc_xy(also_N, one, N));
    EXPECT_TRUE(log.lines().isEmpty());

    // N itself (the same object) is allowed, as calc_k uses it.
    EXPECT_TRUE(SrpMath::calc_xy(N, one, N));
}

TEST(SrpMathTest, MissingArgumentsAreLogged)
{
    const SrpNgPair pair = pairByGroup("4096");
    BigNum N = number(pair.N);
    BigNum g = number(pair.g);
    BigNum s = number(Random::byteArray(64));
    BigNum none;

    struct Case
    {
        const char* line;
        std::function<bool()> call;
    } const cases[] = {
        { "Invalid arguments (s=", [&] { return SrpMath::calc_x(s, "user", QString()).isValid(); } },
        { "Invalid arguments (s=", [&] { return SrpMath::calc_x(none, "user", QString("p")).isValid(); } },
        { "Invalid arguments (I=", [&] { return SrpMath::calc_v(QString(), "p", s, N, g).isValid(); } },
        { "Invalid arguments (x=", [&] { return SrpMath::calc_xy(none, g, N).isValid(); } },
        { "Invalid arguments (N=", [&] { return SrpMath::calc_k(N, none).isValid(); } },
        { "Invalid arguments (A=", [&] { return SrpMath::calc_u(none, g, N).isValid(); } },
        { "Invalid arguments (a=", [&] { return SrpMath::calc_A(none, N, g).isValid(); } },
        { "Invalid arguments (b=", [&] { return SrpMath::calc_B(s, N, g, none).isValid(); } },
        { "Invalid arguments (N=", [&] { return SrpMath::calc_client_key(N, g, g, none, s, s).isValid(); } },
        { "Invalid arguments (A=", [&] { return SrpMath::calc_server_key(g, none, s, s, N).isValid(); } },
        { "Invalid arguments (B=", [&] { return SrpMath::verify_B_mod_N(none, N); } },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        ScopedLogCapture log;
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(log.contains(c.line));
    }

    // The password flag is true when the password is empty.
    ScopedLogCapture log;
    SrpMath::calc_x(s, "user", QString());
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_TRUE(log.lines().first().contains("p= true")) << log.lines().first().toStdString();
}

} // namespace
} // namespace base
