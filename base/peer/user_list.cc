#include "base/peer/user_list.h"

namespace base {

// static
std::unique_ptr<UserList> UserList::createEmpty()
{
    return std::make_unique<UserList>();
}

void UserList::add(const User& user)
{
    if (!user.isValid())
        return;

    for (User& stored : list_)
    {
        if (stored.name.compare(user.name, Qt::CaseInsensitive) == 0)
        {
            stored = user;
            return;
        }
    }

    list_.append(user);
}

User UserList::find(const QString& username, bool* store_failed) const
{
    if (store_failed)
        *store_failed = false;

    User result;

    for (const User& stored : list_)
    {
        if (stored.name.compare(username, Qt::CaseInsensitive) == 0)
            result = stored;
    }

    return result;
}

} // namespace base
