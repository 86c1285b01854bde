// An account that the server side of the SRP exchange checks: name, SRP group, salt and
// verifier (never the password), the session types it may open and its flags.
//
// Hosts keep them in a UserList filled from their settings; the router stores them in its
// database. Plain value; a record is valid when name, group, salt and verifier are all set.

#ifndef BASE_PEER_USER_H
#define BASE_PEER_USER_H

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace proto::router {
class User;
} // namespace proto::router

namespace base {

class User
{
public:
    enum Flags : uint32_t
    {
        FLAG_ENABLED = 1
    };

    static bool isValidUserName(const QString& username);
    static bool isSafePassword(const QString& password);

    // The SRP group of every record that create() makes. The server answers names without an
    // account in it too, so the answer does not tell whether an account exists.
    static constexpr const char* kDefaultGroup = "4096";

    // A record in group kDefaultGroup with a fresh 64-byte salt and the verifier of |password|;
    // sessions and flags are 0. Invalid (with an ERROR line) when name or password is empty.
    static User create(const QString& name, const QString& password);

    static User parseFrom(const proto::router::User& serialized_user);
    proto::router::User serialize() const;

    bool isValid() const;

    int64_t entry_id = 0;
    QString name;
    QString group;
    QByteArray salt;
    QByteArray verifier;
    uint32_t sessions = 0;
    uint32_t flags = 0;
};

} // namespace base

#endif // BASE_PEER_USER_H
