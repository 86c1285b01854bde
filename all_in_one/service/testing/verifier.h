// For tests of the router accounts the service makes: whether an account's stored verifier is
// the one of |password|.

#ifndef ALL_IN_ONE_SERVICE_TESTING_VERIFIER_H
#define ALL_IN_ONE_SERVICE_TESTING_VERIFIER_H

#include "base/crypto/big_num.h"
#include "base/crypto/srp_constants.h"
#include "base/crypto/srp_math.h"
#include "base/peer/user.h"

#include <QString>

#include <string_view>

namespace all_in_one::testing {

inline bool verifierMatches(const base::User& user, const QString& password)
{
    const base::SrpNgPair pair = base::pairByGroup(user.group);
    const QByteArray utf8 = password.toUtf8();
    const base::BigNum v = base::SrpMath::calc_v(
        user.name, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())),
        base::BigNum::fromByteArray(user.salt), base::BigNum::fromBytes(pair.N),
        base::BigNum::fromBytes(pair.g));
    return v.toByteArray() == user.verifier;
}

} // namespace all_in_one::testing

#endif // ALL_IN_ONE_SERVICE_TESTING_VERIFIER_H
