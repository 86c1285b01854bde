// The router's accounts as the server authenticator sees them: a user list that asks the
// router database for each name, so account changes count from the next login on.
// Owns its open database for its whole life. The seed key is set by the server after
// construction.
// Threading: used on the router's thread only, like the database it owns.

#ifndef ROUTER_USER_LIST_DB_H
#define ROUTER_USER_LIST_DB_H

#include "base/peer/user_list_base.h"
#include "router/database.h"

#include <memory>

namespace router {

class UserListDb final : public base::UserListBase
{
public:
    explicit UserListDb(std::unique_ptr<Database> database);
    ~UserListDb() final;

    // base::UserListBase implementation.
    void add(const base::User& user) final;
    base::User find(const QString& username, bool* store_failed = nullptr) const final;
    QByteArray seedKey() const final { return seed_key_; }
    void setSeedKey(const QByteArray& seed_key) final { seed_key_ = seed_key; }
    QList<base::User> list() const final;

private:
    std::unique_ptr<Database> database_;
    QByteArray seed_key_;

    Q_DISABLE_COPY_MOVE(UserListDb)
};

} // namespace router

#endif // ROUTER_USER_LIST_DB_H
