// SRP-6a arithmetic with BLAKE2b-512 as the hash, over the groups of pairByGroup().
//
// User records make verifiers with it, the client authenticator computes A and its key, the
// server authenticator B and its key. Pure static functions, callable from any thread. Inputs
// that are missing (null) or empty are refused with one ERROR line and a null result (false for
// the two tests). Temporaries are cleared when freed.

#ifndef BASE_CRYPTO_SRP_MATH_H
#define BASE_CRYPTO_SRP_MATH_H

#include "base/crypto/big_num.h"

#include <QString>

#include <string_view>

namespace base {

class SrpMath
{
public:
    // BLAKE2b512(PAD(x) || PAD(y)); x and y must each be below N or be N itself.
    static BigNum calc_xy(const BigNum& x, const BigNum& y, const BigNum& N);

    // k = BLAKE2b512(N || PAD(g)).
    static BigNum calc_k(const BigNum& N, const BigNum& g);

    // u = BLAKE2b512(PAD(A) || PAD(B)).
    static BigNum calc_u(const BigNum& A, const BigNum& B, const BigNum& N);

    // x = BLAKE2b512(BYTES(s) || BLAKE2b512(lower(I) || ":" || p)).
    static BigNum calc_x(const BigNum& s, const QString& I, const QString& p);
    static BigNum calc_x(const BigNum& s, const QString& I, std::string_view p);

    // v = g^x mod N.
    static BigNum calc_v(const QString& I, std::string_view p, const BigNum& s,
                         const BigNum& N, const BigNum& g);

    // A = g^a mod N.
    static BigNum calc_A(const BigNum& a, const BigNum& N, const BigNum& g);

    // B = (g^b + k·v) mod N.
    static BigNum calc_B(const BigNum& b, const BigNum& N, const BigNum& g, const BigNum& v);

    // S = (B − k·g^x)^(a + u·x) mod N.
    static BigNum calc_client_key(const BigNum& N, const BigNum& B, const BigNum& g,
                                  const BigNum& x, const BigNum& a, const BigNum& u);

    // S = (A·v^u)^b mod N.
    static BigNum calc_server_key(const BigNum& A, const BigNum& v, const BigNum& u,
                                  const BigNum& b, const BigNum& N);

    // True when B mod N is not zero.
    static bool verify_B_mod_N(const BigNum& B, const BigNum& N);
    // True when A mod N is not zero.
    static bool verify_A_mod_N(const BigNum& A, const BigNum& N);

private:
    SrpMath() = delete;
};

} // namespace base

#endif // BASE_CRYPTO_SRP_MATH_H
