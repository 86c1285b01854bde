#include "router/session_client.h"

#include "base/crypto/random.h"
#include "base/logging.h"
#include "proto/relay.pb.h"
#include "router/session_host.h"
#include "router/session_manager.h"
#include "router/session_relay.h"

namespace router {

namespace {

constexpr size_t kSecretRandomSize = 16;

const char* statusName(proto::router::HostStatus::Status status)
{
    switch (status)
    {
        case proto::router::HostStatus::STATUS_OFFLINE: return "STATUS_OFFLINE";
        case proto::router::HostStatus::STATUS_ONLINE: return "STATUS_ONLINE";
        default: return "STATUS_UNKNOWN";
    }
}

} // namespace

SessionClient::SessionClient(base::TcpChannel* channel, SessionManager* parent)
    : Session(channel, parent),
      connection_requests_(SessionManager::connectionRequestLimit().burst,
                           SessionManager::connectionRequestLimit().interval)
{
    LOG(INFO) << "Ctor";
}

SessionClient::~SessionClient()
{
    LOG(INFO) << "Dtor";
}

// static
SessionHost* SessionClient::findHost(const SessionManager* manager, HostId host_id)
{
    return manager->findHost(host_id);
}

void SessionClient::onSessionMessageReceived(const QByteArray& buffer)
{
    proto::router::PeerToRouter message;
    if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Could not read message from client";
        return;
    }

    if (message.has_connection_request())
        readConnectionRequest(message.connection_request());
    else if (message.has_check_host_status())
        readCheckHostStatus(message.check_host_status());
    else
        LOG(ERROR) << "Unhandled message from client";
}

void SessionClient::readConnectionRequest(const proto::router::ConnectionRequest& request)
{
    const HostId host_id = request.host_id();
    LOG(INFO) << "New connection request (host_id:" << host_id << ")";

    proto::router::RouterToPeer message;
    proto::router::ConnectionOffer* offer = message.mutable_connection_offer();

    SessionHost* host = findHost(sessionManager(), host_id);
    const QString account = tcpChannel() ? tcpChannel()->peerUserName() : QString();
    // The session's own token is taken only once the manager has granted its share.
    const bool allowed =
        connection_requests_.available(0) &&
        (!host || sessionManager()->takeConnectionRequestAllowance(account, host_id));
    if (allowed)
        connection_requests_.take(0);

    if (!allowed)
    {
        // Told as the passing shortage it is: the client may ask again a little later.
        LOG(WARNING) << "Too many connection requests (client" << address() << "account"
                     << account << "host" << host_id << "); refused";
        offer->set_error_code(proto::router::ConnectionOffer::KEY_POOL_EMPTY);
    }
    else if (!host)
    {
        LOG(ERROR) << "Host with id" << host_id << "NOT found!";
        offer->set_error_code(proto::router::ConnectionOffer::PEER_NOT_FOUND);
    }
    else
    {
        LOG(INFO) << "Host with id" << host_id << "found";

        std::optional<KeyPool::Credentials> credentials = relayKeyPool()->takeKey();
        const SessionRelay* relay = nullptr;
        if (!credentials)
        {
            LOG(ERROR) << "Empty key pool";
        }
        else
        {
            relay = qobject_cast<const SessionRelay*>(
                sessionManager()->findSession(credentials->relay_session_id));
            if (!relay)
            {
                LOG(ERROR) << "No relay with session id" << credentials->relay_session_id;
            }
            else if (!relay->peerData())
            {
                LOG(ERROR) << "No peer data for relay with session id"
                           << credentials->relay_session_id;
                relay = nullptr;
            }
        }

        if (!relay)
        {
            offer->set_error_code(proto::router::ConnectionOffer::KEY_POOL_EMPTY);
        }
        else
        {
            proto::relay::PeerToRelay::Secret secret;
            secret.set_random_data(base::Random::string(kSecretRandomSize));
            secret.set_client_address(address().toStdString());
            if (tcpChannel())
                secret.set_client_user_name(tcpChannel()->peerUserName().toStdString());
            secret.set_host_address(host->address().toStdString());
            secret.set_host_id(host_id);

            offer->set_error_code(proto::router::ConnectionOffer::SUCCESS);
            offer->mutable_host_data()->set_host_id(host_id);

            proto::router::RelayCredentials* relay_credentials = offer->mutable_relay();
            relay_credentials->set_host(relay->peerData()->host.toStdString());
            relay_credentials->set_port(relay->peerData()->port);
            *relay_credentials->mutable_key() = std::move(credentials->key);
            relay_credentials->set_secret(secret.SerializeAsString());

            LOG(INFO) << "Sending connection offer to host";
            offer->set_peer_role(proto::router::ConnectionOffer::HOST);
            host->sendConnectionOffer(*offer);
        }
    }

    LOG(INFO) << "Sending connection offer to client";
    offer->clear_host_data();
    offer->set_peer_role(proto::router::ConnectionOffer::CLIENT);
    sendMessage(message);
}

void SessionClient::readCheckHostStatus(const proto::router::CheckHostStatus& request)
{
    const HostId host_id = request.host_id();
    proto::router::RouterToPeer message;
    const proto::router::HostStatus::Status status =
        findHost(sessionManager(), host_id) ? proto::router::HostStatus::STATUS_ONLINE
                                            : proto::router::HostStatus::STATUS_OFFLINE;
    message.mutable_host_status()->set_status(status);

    LOG(INFO) << "Sending host status for host ID" << host_id << ":" << statusName(status);
    sendMessage(message);
}

} // namespace router
