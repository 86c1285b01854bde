#include "router/session_relay.h"

#include "base/logging.h"

namespace router {

SessionRelay::SessionRelay(base::TcpChannel* channel, SessionManager* parent)
    : Session(channel, parent)
{
    LOG(INFO) << "Ctor";
}

SessionRelay::~SessionRelay()
{
    LOG(INFO) << "Dtor";
    if (KeyPool* pool = relayKeyPool())
        pool->removeKeysForRelay(sessionId());
}

void SessionRelay::sendKeyUsed(uint32_t key_id)
{
    outgoing_message_.Clear();
    outgoing_message_.mutable_key_used()->set_key_id(key_id);
    sendMessage(outgoing_message_);
}

void SessionRelay::sendPeerConnectionRequest(const proto::router::PeerConnectionRequest& request)
{
    outgoing_message_.Clear();
    *outgoing_message_.mutable_peer_connection_request() = request;
    sendMessage(outgoing_message_);
}

void SessionRelay::onSessionMessageReceived(const QByteArray& buffer)
{
    incoming_message_.Clear();
    if (!incoming_message_.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Could not read message from relay server";
        return;
    }

    if (incoming_message_.has_key_pool())
    {
        const proto::router::RelayKeyPool& key_pool = incoming_message_.key_pool();
        LOG(INFO) << "Received key pool:" << key_pool.key_size() << "(" << address() << ")";

        PeerData peer_data;
        peer_data.host = QByteArray::fromStdString(key_pool.peer_host());
        peer_data.port = static_cast<uint16_t>(key_pool.peer_port());
        peer_data_ = peer_data;

        KeyPool* pool = relayKeyPool();
        if (pool)
        {
            for (const proto::router::RelayKey& key : key_pool.key())
            {
                if (!pool->addKey(sessionId(), key))
                    break;
            }
        }
    }
    else if (incoming_message_.has_relay_stat())
    {
        relay_stat_ = incoming_message_.relay_stat();
    }
    else
    {
        LOG(ERROR) << "Unhandled message from relay server";
    }
}

} // namespace router
