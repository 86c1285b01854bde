#include "base/crypto/srp_math.h"

#include "base/crypto/generic_hash.h"
#include "base/logging.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <vector>

namespace base {

namespace {

// A buffer that is wiped before it is released: it holds material derived from passwords.
class SecureBuffer
{
public:
    explicit SecureBuffer(size_t size) : data_(size, 0) {}
    ~SecureBuffer() { OPENSSL_cleanse(data_.data(), data_.size()); }

    uint8_t* data() { return data_.data(); }
    size_t size() const { return data_.size(); }

private:
    std::vector<uint8_t> data_;
};

BigNum digestToNumber(const QByteArray& digest)
{
    return BigNum::fromByteArray(digest);
}

} // namespace

// static
BigNum SrpMath::calc_xy(const BigNum& x, const BigNum& y, const BigNum& N)
{
    if (!x || !y || !N)
    {
        LOG(ERROR) << "Invalid arguments (x=" << x.isValid() << "y=" << y.isValid()
                   << "N=" << N.isValid() << ")";
        return BigNum();
    }

    if (x.get() != N.get() && BN_ucmp(N.get(), x.get()) <= 0)
        return BigNum();

    if (y.get() != N.get() && BN_ucmp(N.get(), y.get()) <= 0)
        return BigNum();

    const int N_bytes = BN_num_bytes(N.get());
    if (N_bytes <= 0)
        return BigNum();

    SecureBuffer buffer(static_cast<size_t>(N_bytes) * 2);

    if (BN_bn2binpad(x.get(), buffer.data(), N_bytes) < 0 ||
        BN_bn2binpad(y.get(), buffer.data() + N_bytes, N_bytes) < 0)
    {
        return BigNum();
    }

    return digestToNumber(GenericHash::hash(GenericHash::BLAKE2b512, buffer.data(), buffer.size()));
}

// static
BigNum SrpMath::calc_k(const BigNum& N, const BigNum& g)
{
    if (!N || !g)
    {
        LOG(ERROR) << "Invalid arguments (N=" << N.isValid() << "g=" << g.isValid() << ")";
        return BigNum();
    }

    return calc_xy(N, g, N);
}

// static
BigNum SrpMath::calc_u(const BigNum& A, const BigNum& B, const BigNum& N)
{
    if (!A || !B || !N)
    {
        LOG(ERROR) << "Invalid arguments (A=" << A.isValid() << "B=" << B.isValid()
                   << "N=" << N.isValid() << ")";
        return BigNum();
    }

    return calc_xy(A, B, N);
}

// static
BigNum SrpMath::calc_x(const BigNum& s, const QString& I, const QString& p)
{
    const QByteArray password = p.toUtf8();
    BigNum x = calc_x(s, I, std::string_view(password.constData(), static_cast<size_t>(password.size())));
    return x;
}

// static
BigNum SrpMath::calc_x(const BigNum& s, const QString& I, std::string_view p)
{
    if (!s || I.isEmpty() || p.empty())
    {
        LOG(ERROR) << "Invalid arguments (s=" << s.isValid() << "I=" << I.isEmpty()
                   << "p=" << p.empty() << ")";
        return BigNum();
    }

    const QByteArray user_name = I.toLower().toUtf8();

    GenericHash hash(GenericHash::BLAKE2b512);
    hash.addData(user_name);
    hash.addData(":", 1);
    hash.addData(p.data(), p.size());
    QByteArray h = hash.result();

    hash.reset();
    hash.addData(s.toByteArray());
    hash.addData(h);
    OPENSSL_cleanse(h.data(), static_cast<size_t>(h.size()));

    QByteArray digest = hash.result();
    BigNum x = digestToNumber(digest);
    OPENSSL_cleanse(digest.data(), static_cast<size_t>(digest.size()));
    return x;
}

// static
BigNum SrpMath::calc_v(const QString& I, std::string_view p, const BigNum& s,
                       const BigNum& N, const BigNum& g)
{
    if (I.isEmpty() || p.empty() || !N || !g || !s)
    {
        LOG(ERROR) << "Invalid arguments (I=" << I.isEmpty() << "p=" << p.empty()
                   << "N=" << N.isValid() << "g=" << g.isValid() << "s=" << s.isValid() << ")";
        return BigNum();
    }

    BigNum::Context ctx = BigNum::Context::create();
    BigNum v = BigNum::create();
    if (!ctx.isValid() || !v)
    {
        LOG(ERROR) << "BigNum::Context::create or BigNum::create failed";
        return BigNum();
    }

    BigNum x = calc_x(s, I, p);
    if (!x)
    {
        LOG(ERROR) << "calc_x failed";
        return BigNum();
    }

    if (!BN_mod_exp(v.get(), g.get(), x.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_exp failed";
        return BigNum();
    }

    return v;
}

// static
BigNum SrpMath::calc_A(const BigNum& a, const BigNum& N, const BigNum& g)
{
    if (!a || !N || !g)
    {
        LOG(ERROR) << "Invalid arguments (a=" << a.isValid() << "N=" << N.isValid()
                   << "g=" << g.isValid() << ")";
        return BigNum();
    }

    BigNum::Context ctx = BigNum::Context::create();
    BigNum A = BigNum::create();
    if (!ctx.isValid() || !A)
    {
        LOG(ERROR) << "BigNum::Context::create or BigNum::create failed";
        return BigNum();
    }

    if (!BN_mod_exp(A.get(), g.get(), a.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_exp failed";
        return BigNum();
    }

    return A;
}

// static
BigNum SrpMath::calc_B(const BigNum& b, const BigNum& N, const BigNum& g, const BigNum& v)
{
    if (!b || !N || !g || !v)
    {
        LOG(ERROR) << "Invalid arguments (b=" << b.isValid() << "N=" << N.isValid()
                   << "g=" << g.isValid() << "v=" << v.isValid() << ")";
        return BigNum();
    }

    BigNum::Context ctx = BigNum::Context::create();
    BigNum gb = BigNum::create();
    BigNum kv = BigNum::create();
    BigNum B = BigNum::create();
    if (!ctx.isValid() || !gb || !kv || !B)
    {
        LOG(ERROR) << "BigNum::Context::create or BigNum::create failed";
        return BigNum();
    }

    if (!BN_mod_exp(gb.get(), g.get(), b.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_exp failed";
        return BigNum();
    }

    BigNum k = calc_k(N, g);
    if (!k)
    {
        LOG(ERROR) << "Invalid k";
        return BigNum();
    }

    if (!BN_mod_mul(kv.get(), v.get(), k.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_mul failed";
        return BigNum();
    }

    if (!BN_mod_add(B.get(), gb.get(), kv.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_add failed";
        return BigNum();
    }

    return B;
}

// static
BigNum SrpMath::calc_client_key(const BigNum& N, const BigNum& B, const BigNum& g,
                                const BigNum& x, const BigNum& a, const BigNum& u)
{
    if (!N || !B || !g || !x || !a || !u)
    {
        LOG(ERROR) << "Invalid arguments (N=" << N.isValid() << "B=" << B.isValid()
                   << "g=" << g.isValid() << "x=" << x.isValid() << "a=" << a.isValid()
                   << "u=" << u.isValid() << ")";
        return BigNum();
    }

    BigNum::Context ctx = BigNum::Context::create();
    if (!ctx.isValid())
    {
        LOG(ERROR) << "BigNum::Context::create failed";
        return BigNum();
    }

    BigNum tmp1 = BigNum::create();
    BigNum tmp2 = BigNum::create();
    BigNum tmp3 = BigNum::create();
    if (!tmp1 || !tmp2 || !tmp3)
    {
        LOG(ERROR) << "BigNum::create failed (tmp=" << tmp1.isValid() << tmp2.isValid()
                   << tmp3.isValid() << ")";
        return BigNum();
    }

    if (!BN_mod_exp(tmp1.get(), g.get(), x.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_exp failed";
        return BigNum();
    }

    BigNum k = calc_k(N, g);
    if (!k)
    {
        LOG(ERROR) << "calc_k failed";
        return BigNum();
    }

    if (!BN_mod_mul(tmp2.get(), tmp1.get(), k.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_mul failed";
        return BigNum();
    }

    if (!BN_mod_sub(tmp1.get(), B.get(), tmp2.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_sub failed";
        return BigNum();
    }

    if (!BN_mul(tmp3.get(), u.get(), x.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mul failed";
        return BigNum();
    }

    if (!BN_add(tmp2.get(), a.get(), tmp3.get()))
    {
        LOG(ERROR) << "BN_add failed";
        return BigNum();
    }

    BigNum S = BigNum::create();
    if (!S)
        return BigNum();

    if (!BN_mod_exp(S.get(), tmp1.get(), tmp2.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_exp failed";
        return BigNum();
    }

    return S;
}

// static
BigNum SrpMath::calc_server_key(const BigNum& A, const BigNum& v, const BigNum& u,
                                const BigNum& b, const BigNum& N)
{
    if (!A || !v || !u || !b || !N)
    {
        LOG(ERROR) << "Invalid arguments (A=" << A.isValid() << "v=" << v.isValid()
                   << "u=" << u.isValid() << "b=" << b.isValid() << "N=" << N.isValid() << ")";
        return BigNum();
    }

    BigNum::Context ctx = BigNum::Context::create();
    BigNum tmp = BigNum::create();
    BigNum S = BigNum::create();
    if (!ctx.isValid() || !tmp || !S)
    {
        LOG(ERROR) << "BigNum::Context::create or BigNum::create failed";
        return BigNum();
    }

    if (!BN_mod_exp(tmp.get(), v.get(), u.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_exp failed";
        return BigNum();
    }

    if (!BN_mod_mul(tmp.get(), A.get(), tmp.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_mul failed";
        return BigNum();
    }

    if (!BN_mod_exp(S.get(), tmp.get(), b.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_mod_exp failed";
        return BigNum();
    }

    return S;
}

// static
bool SrpMath::verify_B_mod_N(const BigNum& B, const BigNum& N)
{
    if (!B || !N)
    {
        LOG(ERROR) << "Invalid arguments (B=" << B.isValid() << "N=" << N.isValid() << ")";
        return false;
    }

    BigNum::Context ctx = BigNum::Context::create();
    BigNum result = BigNum::create();
    if (!ctx.isValid() || !result)
    {
        LOG(ERROR) << "BigNum::Context::create or BigNum::create failed";
        return false;
    }

    if (!BN_nnmod(result.get(), B.get(), N.get(), ctx.get()))
    {
        LOG(ERROR) << "BN_nnmod failed";
        return false;
    }

    return !BN_is_zero(result.get());
}

// static
bool SrpMath::verify_A_mod_N(const BigNum& A, const BigNum& N)
{
    return verify_B_mod_N(A, N);
}

} // namespace base
