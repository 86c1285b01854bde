// The router: reads router.json, listens for authenticated channels of administration
// consoles, clients, hosts and relays (SRP against the router's accounts for the first two,
// anonymous against the router's key pair for the others), admits each by its kind's white list
// (and a relay from this machine only when it is this process's own) and gives it a session of
// its kind. Deleting the server stops it: the TCP server, the key
// pool, every session and every channel go with it.
// Threading: the server and everything it owns live on the thread that created it, which must
// run the asio event dispatcher; no locks are taken.

#ifndef ROUTER_SERVER_H
#define ROUTER_SERVER_H

#include "base/shared_pointer.h"
#include "router/database.h"

#include <QObject>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace base {
class TcpChannel;
class TcpServer;
} // namespace base

namespace router {

class KeyFactory;
class SessionManager;

class Server final : public QObject
{
    Q_OBJECT

public:
    explicit Server(QObject* parent = nullptr);
    ~Server() final;

    // False (after logging why) when the server could not start; nothing listens then.
    bool start();
    // Why the last start() failed, when the cause is the router's files (its settings file or
    // its database cannot be used); "" otherwise.
    const QString& startError() const { return start_error_; }
    // True when the last start() failed at its listener (the port could not be bound).
    bool listenFailed() const { return listen_failed_; }

    SessionManager* sessionManager() const { return session_manager_; }

    // True when |peer_address| may connect under |white_list| (nullopt admits everyone). An
    // IPv4 peer on a dual-stack socket (::ffff:a.b.c.d) is compared as a.b.c.d.
    static bool isAddressAllowed(const std::optional<QStringList>& white_list,
                                 const QString& peer_address);

    // The relays admitted: the configured list, or the loopback addresses when none is set (an
    // unset or blank "relay_white_list"). A list whose entries are all invalid admits no one.
    static QStringList relayWhiteList(const std::optional<QStringList>& configured);

    // A relay that logs in from an address of this machine must be this process's own relay
    // (the service's), never another local program nor a client's port forwarding: the white
    // list's loopback entries name the service's relay, not whatever runs on the machine. A
    // relay from elsewhere is left to the white list.
    static bool isRelayOfThisMachineOwn(const base::TcpChannel* channel);

    void onPoolKeyUsed(int64_t session_id, uint32_t key_id);
    void onNewConnection();

private:
    base::SharedPointer<DatabaseFactory> database_factory_;
    QString start_error_;
    bool listen_failed_ = false;
    base::TcpServer* tcp_server_ = nullptr;
    KeyFactory* key_factory_ = nullptr;
    SessionManager* session_manager_ = nullptr;
    // One per kind of peer, in the order of the kinds' table in server.cc.
    std::vector<std::optional<QStringList>> white_lists_;

    Q_DISABLE_COPY_MOVE(Server)
};

} // namespace router

#endif // ROUTER_SERVER_H
