// The account store that a server authenticator asks for an account by name.
//
// UserList is the in-memory store of hosts; the router has a database-backed one. Holders share
// one store through a std::shared_ptr (an atomic count), because the TCP server and the
// authenticators that read the store may live on different threads; the store itself is filled
// first and then only read.

#ifndef BASE_PEER_USER_LIST_BASE_H
#define BASE_PEER_USER_LIST_BASE_H

#include "base/peer/user.h"

#include <QByteArray>
#include <QList>

namespace base {

class UserListBase
{
public:
    virtual ~UserListBase() = default;

    // Inserts |user| or replaces the account of the same name.
    virtual void add(const User& user) = 0;
    // The account named |username|, or an invalid record. |store_failed|, when given, tells
    // whether the store could not be read: the account may then well exist, and a login refused
    // for it is the server's failure, not a wrong name or password.
    virtual User find(const QString& username, bool* store_failed = nullptr) const = 0;
    // The key that makes the answers for unknown names look like real accounts.
    virtual QByteArray seedKey() const = 0;
    virtual void setSeedKey(const QByteArray& seed_key) = 0;
    virtual QList<User> list() const = 0;
};

} // namespace base

#endif // BASE_PEER_USER_LIST_BASE_H
