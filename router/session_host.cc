#include "router/session_host.h"

#include "base/crypto/generic_hash.h"
#include "base/crypto/random.h"
#include "base/logging.h"
#include "router/session_manager.h"

#include <QSet>

namespace router {

namespace {

const char* requestTypeName(int type)
{
    switch (type)
    {
        case proto::router::HostIdRequest::UNKNOWN: return "UNKNOWN";
        case proto::router::HostIdRequest::NEW_ID: return "NEW_ID";
        case proto::router::HostIdRequest::EXISTING_ID: return "EXISTING_ID";
        default: return "proto::router::HostIdRequest::Type(UNKNOWN)";
    }
}

} // namespace

SessionHost::SessionHost(base::TcpChannel* channel, SessionManager* parent)
    : Session(channel, parent)
{
    LOG(INFO) << "Ctor";
}

SessionHost::~SessionHost()
{
    LOG(INFO) << "Dtor";
}

void SessionHost::sendConnectionOffer(const proto::router::ConnectionOffer& offer)
{
    proto::router::RouterToPeer message;
    *message.mutable_connection_offer() = offer;
    sendMessage(message);
}

void SessionHost::onSessionMessageReceived(const QByteArray& buffer)
{
    proto::router::PeerToRouter message;
    if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Could not read message from host";
        return;
    }

    if (message.has_host_id_request())
        readHostIdRequest(message.host_id_request());
    else if (message.has_reset_host_id())
        readResetHostId(message.reset_host_id());
    else
        LOG(ERROR) << "Unhandled message from host";
}

void SessionHost::readHostIdRequest(const proto::router::HostIdRequest& request)
{
    proto::router::RouterToPeer message;
    proto::router::HostIdResponse* response = message.mutable_host_id_response();

    // A host left without an answer waits for good; told UNKNOWN, it asks again later.
    std::unique_ptr<Database> database = databaseFactory()->openDatabase();
    if (!database)
    {
        LOG(ERROR) << "Failed to connect to database";
        response->set_error_code(proto::router::HostIdResponse::UNKNOWN);
        sendMessage(message);
        return;
    }

    QByteArray key_hash;
    switch (request.type())
    {
        case proto::router::HostIdRequest::NEW_ID:
        {
            // Every new ID stays in the database for good: one session, and one address, get
            // only a few.
            if (new_ids_ >= kMaxHostIds || host_id_list_.size() >= kMaxHostIds)
            {
                LOG(WARNING) << "Host session" << sessionId() << "(" << address()
                             << ") asked for more than" << kMaxHostIds << "host IDs; refused";
                response->set_error_code(proto::router::HostIdResponse::UNKNOWN);
                sendMessage(message);
                return;
            }
            if (!sessionManager()->takeNewHostIdAllowance(address()))
            {
                LOG(WARNING) << "Too many new host IDs for" << address() << "; refused";
                response->set_error_code(proto::router::HostIdResponse::UNKNOWN);
                sendMessage(message);
                return;
            }
            ++new_ids_;

            const QByteArray key = base::Random::byteArray(kHostKeySize);
            key_hash = base::GenericHash::hash(base::GenericHash::BLAKE2b512, key);
            if (!database->addHost(key_hash))
            {
                LOG(ERROR) << "Unable to add host";
                response->set_error_code(proto::router::HostIdResponse::UNKNOWN);
                sendMessage(message);
                return;
            }
            response->set_key(key.constData(), static_cast<size_t>(key.size()));
        }
        break;

        case proto::router::HostIdRequest::EXISTING_ID:
            key_hash = base::GenericHash::hash(
                base::GenericHash::BLAKE2b512,
                QByteArray::fromStdString(request.key()));
            break;

        default:
            LOG(ERROR) << "Unknown request type:" << requestTypeName(request.type());
            return;
    }

    HostId host_id = 0;
    switch (database->hostId(key_hash, &host_id))
    {
        case Database::ErrorCode::NO_HOST_FOUND:
            response->set_error_code(proto::router::HostIdResponse::NO_HOST_FOUND);
            break;

        case Database::ErrorCode::SUCCESS:
            if (host_id == 0)
            {
                LOG(ERROR) << "Invalid host id";
                response->set_error_code(proto::router::HostIdResponse::UNKNOWN);
                break;
            }
            if (!host_id_list_.contains(host_id) && host_id_list_.size() >= kMaxHostIds)
            {
                LOG(WARNING) << "Host session" << sessionId() << "already carries"
                             << kMaxHostIds << "host IDs; refused";
                response->set_error_code(proto::router::HostIdResponse::UNKNOWN);
                break;
            }
            response->set_error_code(proto::router::HostIdResponse::SUCCESS);
            response->set_host_id(host_id);
            if (!host_id_list_.contains(host_id))
            {
                host_id_list_.append(host_id);
                sessionManager()->addHostId(host_id, this);
            }
            dropPreviousConnections();
            break;

        default:
            response->set_error_code(proto::router::HostIdResponse::UNKNOWN);
            break;
    }

    sendMessage(message);
}

void SessionHost::readResetHostId(const proto::router::ResetHostId& reset)
{
    const HostId host_id = reset.host_id();
    if (host_id == 0)
    {
        LOG(ERROR) << "Invalid host ID";
        return;
    }
    if (host_id_list_.isEmpty())
    {
        LOG(ERROR) << "Empty host ID list";
        return;
    }
    if (host_id_list_.removeOne(host_id))
    {
        sessionManager()->removeHostId(host_id, this);
        LOG(INFO) << "Host ID" << host_id << "remove from list";
    }
    else
        LOG(ERROR) << "Host ID" << host_id << "NOT found in list";
}

void SessionHost::dropPreviousConnections()
{
    // Every other live host session that shares an ID with this one, each noted once.
    QList<SessionId> previous;
    for (HostId host_id : std::as_const(host_id_list_))
    {
        for (const SessionHost* other : sessionManager()->hostsWithId(host_id))
        {
            if (other == this || previous.contains(other->sessionId()))
                continue;
            LOG(INFO) << "Detected previous connection with ID" << host_id;
            previous.append(other->sessionId());
        }
    }

    for (SessionId session_id : std::as_const(previous))
        sessionManager()->stopSession(session_id);
}

} // namespace router
