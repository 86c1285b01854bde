// In-memory account store of a host, filled from its settings and then read by the server
// authenticators. Names are compared case-insensitively. Not locked: fill it before sharing it.

#ifndef BASE_PEER_USER_LIST_H
#define BASE_PEER_USER_LIST_H

#include "base/peer/user_list_base.h"

#include <memory>

namespace base {

class UserList final : public UserListBase
{
public:
    UserList() = default;
    ~UserList() final = default;

    static std::unique_ptr<UserList> createEmpty();

    // Ignores invalid records; overwrites the first account whose name matches, else appends.
    void add(const User& user) final;
    // The last account whose name matches, or an invalid record; memory never fails to read.
    User find(const QString& username, bool* store_failed = nullptr) const final;
    QByteArray seedKey() const final { return seed_key_; }
    void setSeedKey(const QByteArray& seed_key) final { seed_key_ = seed_key; }
    QList<User> list() const final { return list_; }

private:
    QByteArray seed_key_;
    QList<User> list_;
};

} // namespace base

#endif // BASE_PEER_USER_LIST_H
