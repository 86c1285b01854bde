#include "router/session_admin.h"

#include "base/logging.h"
#include "router/session_host.h"
#include "router/session_manager.h"
#include "router/session_relay.h"

namespace router {

namespace {

const char* sessionRequestTypeName(int type)
{
    switch (type)
    {
        case proto::router::SESSION_REQUEST_UNKNOWN: return "SESSION_REQUEST_UNKNOWN";
        case proto::router::SESSION_REQUEST_DISCONNECT: return "SESSION_REQUEST_DISCONNECT";
        default: return "proto::router::SessionRequestType(UNKNOWN)";
    }
}

const char* userRequestTypeName(int type)
{
    switch (type)
    {
        case proto::router::USER_REQUEST_UNKNOWN: return "USER_REQUEST_UNKNOWN";
        case proto::router::USER_REQUEST_ADD: return "USER_REQUEST_ADD";
        case proto::router::USER_REQUEST_MODIFY: return "USER_REQUEST_MODIFY";
        case proto::router::USER_REQUEST_DELETE: return "USER_REQUEST_DELETE";
        default: return "proto::router::UserRequestType(UNKNOWN)";
    }
}

bool isCompleteUser(const base::User& user)
{
    return !user.name.isEmpty() && !user.group.isEmpty() && !user.salt.isEmpty() &&
           !user.verifier.isEmpty();
}

// The checks shared by addition and modification; SUCCESS when the record may be stored.
proto::router::UserResult::ErrorCode checkUser(const base::User& user)
{
    if (!isCompleteUser(user))
    {
        LOG(ERROR) << "Failed to create user";
        return proto::router::UserResult::INTERNAL_ERROR;
    }
    if (!base::User::isValidUserName(user.name))
    {
        LOG(ERROR) << "Invalid user name:" << user.name;
        return proto::router::UserResult::INVALID_DATA;
    }
    return proto::router::UserResult::SUCCESS;
}

} // namespace

SessionAdmin::SessionAdmin(base::TcpChannel* channel, SessionManager* parent)
    : Session(channel, parent)
{
    LOG(INFO) << "Ctor";
}

SessionAdmin::~SessionAdmin()
{
    LOG(INFO) << "Dtor";
}

void SessionAdmin::onSessionMessageReceived(const QByteArray& buffer)
{
    proto::router::AdminToRouter message;
    if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Could not read message from manager";
        return;
    }

    if (message.has_session_list_request())
        readSessionListRequest();
    else if (message.has_session_request())
        readSessionRequest(message.session_request());
    else if (message.has_user_list_request())
        readUserListRequest();
    else if (message.has_user_request())
        readUserRequest(message.user_request());
    else if (message.has_peer_connection_request())
        readPeerConnectionRequest(message.peer_connection_request());
    else
        LOG(ERROR) << "Unhandled message from manager";
}

void SessionAdmin::readSessionListRequest()
{
    proto::router::RouterToAdmin message;
    proto::router::SessionList* list = message.mutable_session_list();
    // The whole list travels in one frame: sessions past it are left out rather than the list
    // ending the administrator's own session.
    size_t list_bytes = 0;

    for (const Session* session : sessionManager()->sessions())
    {
        proto::router::Session* item = list->add_session();
        item->set_session_id(session->sessionId());
        item->set_session_type(static_cast<proto::router::SessionType>(session->sessionType()));
        item->set_timepoint(static_cast<uint64_t>(session->startTime()));
        item->set_ip_address(session->address().toStdString());

        const base::TcpChannel* channel = session->tcpChannel();
        if (channel)
        {
            // The version as the peer sent it, revision included.
            const QVersionNumber& version = channel->peerFullVersion();
            proto::peer::Version* out_version = item->mutable_version();
            out_version->set_major(static_cast<uint32_t>(version.majorVersion()));
            out_version->set_minor(static_cast<uint32_t>(version.minorVersion()));
            out_version->set_patch(static_cast<uint32_t>(version.microVersion()));
            out_version->set_revision(static_cast<uint32_t>(
                version.segmentCount() > 3 ? version.segmentAt(3) : 0));
            item->set_os_name(channel->peerOsName().toStdString());
            item->set_computer_name(channel->peerComputerName().toStdString());
            item->set_architecture(channel->peerArch().toStdString());
        }

        if (const SessionHost* host = qobject_cast<const SessionHost*>(session))
        {
            proto::router::HostSessionData data;
            for (HostId host_id : host->hostIdList())
                data.add_host_id(host_id);
            item->set_session_data(data.SerializeAsString());
        }
        else if (const SessionRelay* relay = qobject_cast<const SessionRelay*>(session))
        {
            proto::router::RelaySessionData data;
            data.set_pool_size(static_cast<uint64_t>(
                relayKeyPool()->countForRelay(relay->sessionId())));
            if (relay->relayStat())
            {
                proto::router::RelaySessionData::RelayStat* stat = data.mutable_relay_stat();
                stat->set_uptime(relay->relayStat()->uptime());
                *stat->mutable_peer_connection() = relay->relayStat()->peer_connection();
                // A relay's statistics are its own to size: past their share only the uptime
                // and pool size are shown.
                if (data.ByteSizeLong() > kMaxSessionDataBytes)
                    stat->clear_peer_connection();
            }
            item->set_session_data(data.SerializeAsString());
        }

        // The item and its field header.
        list_bytes += item->ByteSizeLong() + 8;
        if (list_bytes > kMaxSessionListBytes)
        {
            list->mutable_session()->RemoveLast();
            LOG(WARNING) << "Session list cut at" << list->session_size() << "of"
                         << sessionManager()->sessions().size() << "sessions to fit one message";
            break;
        }
    }

    list->set_error_code(proto::router::SessionList::SUCCESS);
    sendMessage(message);
}

void SessionAdmin::readSessionRequest(const proto::router::SessionRequest& request)
{
    proto::router::RouterToAdmin message;
    proto::router::SessionResult* result = message.mutable_session_result();
    result->set_type(request.type());

    if (request.type() == proto::router::SESSION_REQUEST_DISCONNECT)
    {
        const int64_t session_id = request.session_id();
        const QString user_name = tcpChannel() ? tcpChannel()->peerUserName() : QString();
        if (sessionManager()->stopSession(session_id))
        {
            LOG(INFO) << "Session '" << session_id << "' disconnected by" << user_name;
            result->set_error_code(proto::router::SessionResult::SUCCESS);
        }
        else
        {
            LOG(ERROR) << "Session not found:" << session_id;
            result->set_error_code(proto::router::SessionResult::INVALID_SESSION_ID);
        }
    }
    else
    {
        LOG(ERROR) << "Unknown session request:" << sessionRequestTypeName(request.type());
        result->set_error_code(proto::router::SessionResult::INVALID_REQUEST);
    }

    sendMessage(message);
}

void SessionAdmin::readUserListRequest()
{
    std::unique_ptr<Database> database = databaseFactory()->openDatabase();
    if (!database)
    {
        LOG(ERROR) << "Failed to connect to database";
        return;
    }

    proto::router::RouterToAdmin message;
    proto::router::UserList* list = message.mutable_user_list();
    for (const base::User& user : database->userList())
        *list->add_user() = user.serialize();
    list->set_error_code(proto::router::UserList::SUCCESS);

    sendMessage(message);
}

void SessionAdmin::readUserRequest(const proto::router::UserRequest& request)
{
    proto::router::UserResult::ErrorCode error_code;
    switch (request.type())
    {
        case proto::router::USER_REQUEST_ADD:
            error_code = addUser(request.user());
            break;
        case proto::router::USER_REQUEST_MODIFY:
            error_code = modifyUser(request.user());
            break;
        case proto::router::USER_REQUEST_DELETE:
            error_code = removeUser(request.user().entry_id());
            break;
        default:
            LOG(ERROR) << "Unknown request type:" << userRequestTypeName(request.type());
            return;
    }

    proto::router::RouterToAdmin message;
    proto::router::UserResult* result = message.mutable_user_result();
    result->set_type(request.type());
    result->set_error_code(error_code);
    sendMessage(message);
}

proto::router::UserResult::ErrorCode SessionAdmin::addUser(const proto::router::User& user)
{
    LOG(INFO) << "User add request:" << QString::fromStdString(user.name());
    return storeUser(user, [](Database* database, const base::User& record) {
        return database->addUser(record);
    });
}

proto::router::UserResult::ErrorCode SessionAdmin::modifyUser(const proto::router::User& user)
{
    LOG(INFO) << "User modify request:" << QString::fromStdString(user.name());

    if (user.entry_id() <= 0)
    {
        LOG(ERROR) << "Invalid user ID:" << user.entry_id();
        return proto::router::UserResult::INVALID_DATA;
    }

    return storeUser(user, [](Database* database, const base::User& record) {
        if (database->modifyUser(record))
            return true;
        LOG(ERROR) << "modifyUser failed";
        return false;
    });
}

proto::router::UserResult::ErrorCode SessionAdmin::storeUser(
    const proto::router::User& user, const std::function<bool(Database*, const base::User&)>& store)
{
    const base::User record = base::User::parseFrom(user);
    const proto::router::UserResult::ErrorCode check = checkUser(record);
    if (check != proto::router::UserResult::SUCCESS)
        return check;

    std::unique_ptr<Database> database = databaseFactory()->openDatabase();
    if (!database)
    {
        LOG(ERROR) << "Failed to connect to database";
        return proto::router::UserResult::INTERNAL_ERROR;
    }

    if (!store(database.get(), record))
        return proto::router::UserResult::INTERNAL_ERROR;

    return proto::router::UserResult::SUCCESS;
}

proto::router::UserResult::ErrorCode SessionAdmin::removeUser(int64_t entry_id)
{
    std::unique_ptr<Database> database = databaseFactory()->openDatabase();
    if (!database)
    {
        LOG(ERROR) << "Failed to connect to database";
        return proto::router::UserResult::INTERNAL_ERROR;
    }

    LOG(INFO) << "User remove request:" << entry_id;
    if (!database->removeUser(entry_id))
    {
        LOG(ERROR) << "removeUser failed";
        return proto::router::UserResult::INTERNAL_ERROR;
    }

    return proto::router::UserResult::SUCCESS;
}

void SessionAdmin::readPeerConnectionRequest(const proto::router::PeerConnectionRequest& request)
{
    SessionRelay* relay =
        qobject_cast<SessionRelay*>(sessionManager()->findSession(request.relay_session_id()));
    if (!relay)
    {
        LOG(ERROR) << "Relay with id" << request.relay_session_id() << "not found";
        return;
    }
    relay->sendPeerConnectionRequest(request);
}

} // namespace router
