#include "router/server.h"

#include "base/crypto/random.h"
#include "base/logging.h"
#include "base/net/own_sockets.h"
#include "base/net/tcp_channel.h"
#include "base/net/tcp_server.h"
#include "base/sequence_checker.h"
#include "base/sys/proc_net.h"
#include "proto/router_common.pb.h"
#include "router/database_sqlite.h"
#include "router/key_factory.h"
#include "router/session_admin.h"
#include "router/session_client.h"
#include "router/session_host.h"
#include "router/session_manager.h"
#include "router/session_relay.h"
#include "router/settings.h"
#include "router/user_list_db.h"

#include <QHostAddress>

namespace router {

namespace {

constexpr size_t kSeedKeySize = 64;

template <typename SessionT>
Session* makeSession(base::TcpChannel* channel, SessionManager* session_manager)
{
    return new SessionT(channel, session_manager);
}

// The kinds of peer the router serves, one row each, in the order their white lists are
// logged at the start. A new kind is one row here and its session class.
struct PeerType
{
    proto::router::SessionType type;
    // In the log line of each new session.
    const char* name;
    // The key of the kind's white list in router.json.
    const char* white_list_key;
    // Logged before the list when one applies.
    const char* listed_text;
    // Logged when no list is configured; unused when |default_list| gives one.
    const char* unlisted_text;
    // The list that applies when none is configured; null: no list, everyone is admitted.
    QStringList (*default_list)(const std::optional<QStringList>& configured);
    // Logs in against the router's key pair instead of an account.
    bool anonymous;
    // A further check after the white list; null when the list decides alone. |refusal| ends
    // the log line of a peer it refuses.
    bool (*admits)(const base::TcpChannel* channel);
    const char* refusal;
    Session* (*make)(base::TcpChannel* channel, SessionManager* session_manager);
};

constexpr PeerType kPeerTypes[] = {
    { proto::router::SESSION_TYPE_CLIENT, "SESSION_TYPE_CLIENT", "client_white_list",
      "Client white list is not empty. Allowed clients:",
      "Empty client white list. Connections from all clients will be allowed", nullptr, false,
      nullptr, nullptr, &makeSession<SessionClient> },
    // Hosts and relays log in anonymously, against the router's key pair.
    { proto::router::SESSION_TYPE_HOST, "SESSION_TYPE_HOST", "host_white_list",
      "Host white list is not empty. Allowed hosts:",
      "Empty host white list. Connections from all hosts will be allowed", nullptr, true, nullptr,
      nullptr, &makeSession<SessionHost> },
    { proto::router::SESSION_TYPE_ADMIN, "SESSION_TYPE_ADMIN", "admin_white_list",
      "Admin white list is not empty. Allowed admins:",
      "Empty admin white list. Connections from all admins will be allowed", nullptr, false,
      nullptr, nullptr, &makeSession<SessionAdmin> },
    // A relay is told where every connection goes, so no list does not mean everyone: the
    // relay of this machine only.
    { proto::router::SESSION_TYPE_RELAY, "SESSION_TYPE_RELAY", "relay_white_list",
      "Allowed relays:", nullptr, &Server::relayWhiteList, true, &Server::isRelayOfThisMachineOwn,
      ": a relay on this machine must be the service's own", &makeSession<SessionRelay> },
};

constexpr uint32_t anonymousSessionTypes()
{
    uint32_t types = 0;
    for (const PeerType& peer_type : kPeerTypes)
    {
        if (peer_type.anonymous)
            types |= peer_type.type;
    }
    return types;
}

constexpr uint32_t kAnonymousSessionTypes = anonymousSessionTypes();

// The row of |type|; null for a type the router does not serve.
const PeerType* findPeerType(uint32_t type)
{
    for (const PeerType& peer_type : kPeerTypes)
    {
        if (static_cast<uint32_t>(peer_type.type) == type)
            return &peer_type;
    }
    return nullptr;
}

// The white list of |peer_type| as router.json sets it (after the kind's default), logged.
std::optional<QStringList> loadWhiteList(const Settings& settings, const PeerType& peer_type)
{
    std::optional<QStringList> list =
        settings.whiteList(QString::fromLatin1(peer_type.white_list_key));
    if (peer_type.default_list)
        list = peer_type.default_list(list);

    if (list)
        LOG(INFO) << peer_type.listed_text << *list;
    else
        LOG(INFO) << peer_type.unlisted_text;
    return list;
}

const char* sessionTypeName(uint32_t type)
{
    if (type == proto::router::SESSION_TYPE_UNKNOWN)
        return "SESSION_TYPE_UNKNOWN";
    if (const PeerType* peer_type = findPeerType(type))
        return peer_type->name;
    return "proto::router::SessionType(UNKNOWN)";
}

} // namespace

Server::Server(QObject* parent)
    : QObject(parent),
      database_factory_(new DatabaseFactorySqlite()),
      session_manager_(new SessionManager(this))
{
    LOG(INFO) << "Ctor";
}

Server::~Server()
{
    LOG(INFO) << "Dtor";
}

bool Server::start()
{
    DCHECK_ON_OWN_THREAD(this);
    if (tcp_server_)
    {
        LOG(ERROR) << "Server already started";
        return false;
    }

    start_error_.clear();
    listen_failed_ = false;
    Settings settings;
    if (!settings.loadError().isEmpty())
    {
        // Never a new identity over it: every host and relay knows the router by its key.
        start_error_ = QStringLiteral("its settings file %1 cannot be used (%2); repair or remove it")
                           .arg(settings.filePath(), settings.loadError());
        LOG(ERROR) << "The router does not start:" << start_error_;
        return false;
    }

    if (const QString damage = DatabaseSqlite::check(); !damage.isEmpty())
    {
        start_error_ = damage;
        LOG(ERROR) << "The router does not start:" << start_error_;
        return false;
    }

    if (!database_factory_->openDatabase())
    {
        LOG(ERROR) << "Failed to open the database";
        return false;
    }

    const QByteArray private_key = settings.privateKey();
    if (private_key.isEmpty())
    {
        LOG(INFO) << "The private key is not specified in the configuration file";
        return false;
    }

    const QString listen_interface = settings.listenInterface();
    if (!base::TcpServer::isValidListenInterface(listen_interface))
    {
        LOG(ERROR) << "Invalid listen interface address";
        return false;
    }

    const uint16_t port = static_cast<uint16_t>(settings.port());
    if (port == 0)
    {
        LOG(ERROR) << "Invalid port specified in configuration file";
        return false;
    }

    std::vector<std::optional<QStringList>> white_lists;
    for (const PeerType& peer_type : kPeerTypes)
        white_lists.push_back(loadWhiteList(settings, peer_type));

    QByteArray seed_key = settings.seedKey();
    if (seed_key.isEmpty())
    {
        LOG(INFO) << "Empty seed key. New key generated";
        seed_key = base::Random::byteArray(kSeedKeySize);
    }

    std::unique_ptr<Database> user_database = database_factory_->openDatabase();
    if (!user_database)
    {
        LOG(ERROR) << "Unable to open database";
        return false;
    }
    auto user_list = std::make_shared<UserListDb>(std::move(user_database));
    user_list->setSeedKey(seed_key);

    auto* tcp_server = new base::TcpServer(this);
    connect(tcp_server, &base::TcpServer::sig_newConnection, this, &Server::onNewConnection);
    tcp_server->setPrivateKey(private_key);
    tcp_server->setUserList(std::move(user_list));
    tcp_server->setAnonymousAccess(base::TcpServer::AnonymousAccess::ENABLE,
                                   kAnonymousSessionTypes);

    // A router that listens nowhere is not a running router.
    if (!tcp_server->start(port, listen_interface))
    {
        LOG(ERROR) << "Unable to listen on port" << port;
        listen_failed_ = true;
        delete tcp_server;
        return false;
    }

    white_lists_ = std::move(white_lists);

    key_factory_ = new KeyFactory(this);
    connect(key_factory_, &KeyFactory::sig_keyUsed, this, &Server::onPoolKeyUsed);
    tcp_server_ = tcp_server;

    LOG(INFO) << "Server started";
    return true;
}

// static
QStringList Server::relayWhiteList(const std::optional<QStringList>& configured)
{
    if (configured)
        return *configured;
    return { QStringLiteral("127.0.0.1"), QStringLiteral("::1") };
}

// static
bool Server::isAddressAllowed(const std::optional<QStringList>& white_list,
                              const QString& peer_address)
{
    if (!white_list)
        return true;

    if (white_list->contains(peer_address))
        return true;

    // An IPv4 client of a dual-stack listener may be reported in its mapped IPv6 form.
    const QHostAddress address(peer_address);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
    {
        bool is_v4 = false;
        const quint32 v4 = address.toIPv4Address(&is_v4);
        if (is_v4)
            return white_list->contains(QHostAddress(v4).toString());
    }
    return false;
}

// static
bool Server::isRelayOfThisMachineOwn(const base::TcpChannel* channel)
{
    asio::ip::tcp::endpoint local;
    asio::ip::tcp::endpoint peer;
    if (!channel->endpoints(&local, &peer))
        return false;
    if (base::own_sockets::isForwardingPeer(peer))
        return false;
    // A relay elsewhere is admitted by its address alone.
    if (!base::own_sockets::isThisMachine(peer.address()))
        return true;

    const auto v4 = [](const asio::ip::address& address) -> std::optional<uint32_t> {
        if (address.is_v4())
            return address.to_v4().to_uint();
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_uint();
        return std::nullopt;
    };
    const std::optional<uint32_t> local_address = v4(local.address());
    const std::optional<uint32_t> peer_address = v4(peer.address());
    // The service's relay reaches this router over IPv4 ("127.0.0.1").
    if (!local_address || !peer_address)
        return false;
    return base::sys::isTcpPeerInThisProcess(*local_address, local.port(), *peer_address, peer.port());
}

void Server::onNewConnection()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!tcp_server_)
    {
        LOG(ERROR) << "No TCP server instance";
        return;
    }

    while (tcp_server_->hasPendingConnections())
    {
        base::TcpChannel* channel = tcp_server_->nextPendingConnection();
        if (!channel)
            break;

        const QString address = channel->peerAddress();
        LOG(INFO) << "New connection:" << address;

        const uint32_t session_type = channel->peerSessionType();
        LOG(INFO) << "New session:" << sessionTypeName(session_type) << "(" << address << ")";

        const PeerType* peer_type = findPeerType(session_type);
        if (!peer_type)
            LOG(ERROR) << "Unsupported session type:" << session_type;

        if (!peer_type || !isAddressAllowed(white_lists_[peer_type - kPeerTypes], address))
        {
            LOG(ERROR) << "Connection rejected for" << address;
            channel->deleteLater();
            continue;
        }

        if (peer_type->admits && !peer_type->admits(channel))
        {
            LOG(ERROR) << "Connection rejected for" << address << peer_type->refusal;
            channel->deleteLater();
            continue;
        }

        Session* session = peer_type->make(channel, session_manager_);

        session->setDatabaseFactory(database_factory_);
        session->setRelayKeyPool(key_factory_->sharedKeyPool());
        session_manager_->addSession(session);
        connect(session, &Session::sig_sessionFinished, session_manager_,
                &SessionManager::onSessionFinished);
        session->start();
    }
}

void Server::onPoolKeyUsed(int64_t session_id, uint32_t key_id)
{
    DCHECK_ON_OWN_THREAD(this);
    // Nothing is sent when the relay's session has already finished.
    if (SessionRelay* relay = qobject_cast<SessionRelay*>(session_manager_->findSession(session_id)))
        relay->sendKeyUsed(key_id);
}

} // namespace router
