#include "router/user_list_db.h"

#include "base/logging.h"

namespace router {

UserListDb::UserListDb(std::unique_ptr<Database> database)
    : database_(std::move(database))
{
    CHECK(database_);
}

UserListDb::~UserListDb() = default;

void UserListDb::add(const base::User& user)
{
    database_->addUser(user);
}

base::User UserListDb::find(const QString& username, bool* store_failed) const
{
    return database_->findUser(username, store_failed);
}

QList<base::User> UserListDb::list() const
{
    return database_->userList();
}

} // namespace router
