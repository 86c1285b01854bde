#include "host/chat/client_session_text_chat.h"

#include "base/logging.h"
#include "base/proto_helpers.h"
#include "base/sequence_checker.h"
#include "base/win/windows_version.h"

namespace host {

ClientSessionTextChat::ClientSessionTextChat(base::TcpChannel* channel)
    : ClientSession(channel)
{
    LOG(INFO) << "Ctor";
}

ClientSessionTextChat::~ClientSessionTextChat()
{
    LOG(INFO) << "Dtor";
}

void ClientSessionTextChat::onStarted()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Session started";
}

void ClientSessionTextChat::onReceived(const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    proto::text_chat::TextChat text_chat;
    if (!text_chat.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Unable to parse text chat message";
        return;
    }

    if (has_user_)
    {
        Q_EMIT sig_clientSessionTextChat(id(), text_chat);
        return;
    }

    // Nobody can read it: say so. A bare status (typing, for example) needs no answer.
    if (text_chat.has_chat_message())
        sendStatus(proto::text_chat::Status::CODE_USER_DISCONNECTED);
}

void ClientSessionTextChat::sendStatus(proto::text_chat::Status::Code code)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Send text chat status";
    proto::text_chat::TextChat text_chat;
    proto::text_chat::Status* status = text_chat.mutable_chat_status();
    status->set_code(code);
    status->set_source(base::computerName().toStdString());
    sendMessage(base::protoToBytes(text_chat));
}

void ClientSessionTextChat::setHasUser(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Has user changed (has_user=" << enable << ")";
    has_user_ = enable;
}

} // namespace host
