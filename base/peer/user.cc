#include "base/peer/user.h"

#include "base/crypto/big_num.h"
#include "base/crypto/random.h"
#include "base/crypto/srp_constants.h"
#include "base/crypto/srp_math.h"
#include "base/logging.h"
#include "proto/router_admin.pb.h"

namespace base {

namespace {

constexpr qsizetype kMaxUserNameLength = 64;
constexpr qsizetype kMinPasswordLength = 8;
constexpr size_t kSaltSize = 64;

bool isValidUserNameChar(QChar ch)
{
    if (ch.isLetterOrNumber())
        return true;
    return ch == u'.' || ch == u'-' || ch == u'_' || ch == u'@';
}

} // namespace

// static
bool User::isValidUserName(const QString& username)
{
    if (username.isEmpty() || username.length() > kMaxUserNameLength)
        return false;

    for (QChar ch : username)
    {
        if (!isValidUserNameChar(ch))
            return false;
    }

    return true;
}

// static
bool User::isSafePassword(const QString& password)
{
    if (password.length() < kMinPasswordLength)
        return false;

    bool has_upper = false;
    bool has_lower = false;
    bool has_digit = false;

    for (QChar ch : password)
    {
        has_upper |= ch.isUpper();
        has_lower |= ch.isLower();
        has_digit |= ch.isDigit();
    }

    return has_upper && has_lower && has_digit;
}

// static
User User::create(const QString& name, const QString& password)
{
    if (name.isEmpty() || password.isEmpty())
    {
        LOG(ERROR) << "Empty user name or password";
        return User();
    }

    const SrpNgPair pair = pairByGroup(kDefaultGroup);
    if (!pair.is_valid)
    {
        LOG(ERROR) << "Pair not found for group:" << kDefaultGroup;
        return User();
    }

    User user;
    user.name = name;
    user.group = kDefaultGroup;
    user.salt = Random::byteArray(kSaltSize);

    const QByteArray password_utf8 = password.toUtf8();
    BigNum s = BigNum::fromByteArray(user.salt);
    BigNum N = BigNum::fromBytes(pair.N);
    BigNum g = BigNum::fromBytes(pair.g);
    BigNum v = SrpMath::calc_v(
        name, std::string_view(password_utf8.constData(), static_cast<size_t>(password_utf8.size())),
        s, N, g);

    user.verifier = v.toByteArray();
    if (user.verifier.isEmpty())
    {
        LOG(ERROR) << "Empty verifier";
        return User();
    }

    return user;
}

// static
User User::parseFrom(const proto::router::User& serialized_user)
{
    User user;
    user.entry_id = serialized_user.entry_id();
    user.name = QString::fromStdString(serialized_user.name());
    user.group = QString::fromStdString(serialized_user.group());
    user.salt = QByteArray::fromStdString(serialized_user.salt());
    user.verifier = QByteArray::fromStdString(serialized_user.verifier());
    user.sessions = serialized_user.sessions();
    user.flags = serialized_user.flags();
    return user;
}

proto::router::User User::serialize() const
{
    proto::router::User user;
    user.set_entry_id(entry_id);
    user.set_name(name.toStdString());
    user.set_group(group.toStdString());
    user.set_salt(salt.toStdString());
    user.set_verifier(verifier.toStdString());
    user.set_sessions(sessions);
    user.set_flags(flags);
    return user;
}

bool User::isValid() const
{
    return !name.isEmpty() && !group.isEmpty() && !salt.isEmpty() && !verifier.isEmpty();
}

} // namespace base
