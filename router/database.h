// The router's storage interfaces: a Database is one open connection to the accounts and the
// host registrations; a DatabaseFactory makes them. The server and its sessions see only these,
// so tests and other stores can stand in for SQLite.
// Threading: a Database is used only on the thread that opened it.

#ifndef ROUTER_DATABASE_H
#define ROUTER_DATABASE_H

#include "base/peer/user.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace router {

using HostId = uint64_t;

class Database
{
public:
    // The same values as the error code of the host-ID answer, into which callers copy it.
    enum class ErrorCode
    {
        SUCCESS = 0,
        UNKNOWN = 1,       // The store failed; the host may well exist.
        NO_HOST_FOUND = 2  // No host has this key hash.
    };

    virtual ~Database() = default;

    // Every account that reads back completely; empty on failure.
    virtual QList<base::User> userList() = 0;
    virtual bool addUser(const base::User& user) = 0;
    // True only when exactly one account (the one with |user.entry_id|) was changed.
    virtual bool modifyUser(const base::User& user) = 0;
    // True only when exactly one account was removed.
    virtual bool removeUser(int64_t entry_id) = 0;
    // The account named exactly |name| (letter case counts), else an empty record.
    // |store_failed|, when given, is set when the store could not be read or the account's row
    // is damaged (the account may exist), as opposed to no account of that name.
    virtual base::User findUser(const QString& name, bool* store_failed = nullptr) = 0;
    // On SUCCESS |host_id| holds the ID registered for |key_hash|.
    virtual ErrorCode hostId(const QByteArray& key_hash, HostId* host_id) = 0;
    // Registers |key_hash| under a fresh random nine-digit ID; read it back with hostId().
    virtual bool addHost(const QByteArray& key_hash) = 0;
};

class DatabaseFactory
{
public:
    virtual ~DatabaseFactory() = default;

    // Null on failure (the reason is logged).
    virtual std::unique_ptr<Database> createDatabase() = 0;
    virtual std::unique_ptr<Database> openDatabase() = 0;
};

} // namespace router

#endif // ROUTER_DATABASE_H
