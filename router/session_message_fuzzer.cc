// Feeds arbitrary bytes to the message handler of each router session kind, as a peer could
// send them after logging in. The first byte chooses the kind.

#include "base/logging.h"
#include "router/database.h"
#include "router/key_factory.h"
#include "router/session_admin.h"
#include "router/session_client.h"
#include "router/session_host.h"
#include "router/session_manager.h"
#include "router/session_relay.h"

#include <QMap>

#include <cstddef>
#include <cstdint>

namespace {

// A store in memory, so the fuzzer exercises the handlers rather than the disk.
class MemoryDatabase final : public router::Database
{
public:
    QList<base::User> userList() final { return users_.values(); }
    bool addUser(const base::User& user) final
    {
        if (users_.contains(user.name))
            return false;
        users_.insert(user.name, user);
        return true;
    }
    bool modifyUser(const base::User& user) final { return users_.contains(user.name); }
    bool removeUser(int64_t entry_id) final { return entry_id == 1; }
    base::User findUser(const QString& name, bool* store_failed = nullptr) final
    {
        if (store_failed)
            *store_failed = false;
        return users_.value(name);
    }
    ErrorCode hostId(const QByteArray& key_hash, router::HostId* host_id) final
    {
        if (key_hash.isEmpty() || !host_id)
            return ErrorCode::UNKNOWN;
        auto it = hosts_.find(key_hash);
        if (it == hosts_.end())
            return ErrorCode::NO_HOST_FOUND;
        *host_id = *it;
        return ErrorCode::SUCCESS;
    }
    bool addHost(const QByteArray& key_hash) final
    {
        if (hosts_.contains(key_hash))
            return false;
        hosts_.insert(key_hash, 100000000 + static_cast<router::HostId>(hosts_.size()));
        return true;
    }

private:
    static inline QMap<QString, base::User> users_;
    static inline QMap<QByteArray, router::HostId> hosts_;
};

class MemoryDatabaseFactory final : public router::DatabaseFactory
{
public:
    std::unique_ptr<router::Database> createDatabase() final
    {
        return std::make_unique<MemoryDatabase>();
    }
    std::unique_ptr<router::Database> openDatabase() final
    {
        return std::make_unique<MemoryDatabase>();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /* argc */, char*** /* argv */)
{
    // Every rejected message logs a line; writing them would only slow the search down.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    static router::KeyFactory key_factory;
    static base::SharedPointer<router::DatabaseFactory> database_factory(
        new MemoryDatabaseFactory());

    router::SessionManager manager;
    router::Session* session = nullptr;
    switch (data[0] % 4)
    {
        case 0: session = new router::SessionAdmin(nullptr, &manager); break;
        case 1: session = new router::SessionClient(nullptr, &manager); break;
        case 2: session = new router::SessionHost(nullptr, &manager); break;
        default: session = new router::SessionRelay(nullptr, &manager); break;
    }
    session->setDatabaseFactory(database_factory);
    session->setRelayKeyPool(key_factory.sharedKeyPool());
    manager.addSession(session);

    session->onSessionMessageReceived(
        QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)));
    // Sessions never outlive their manager: the manager's destruction deletes this one.
    return 0;
}
