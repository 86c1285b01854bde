#include "client/chat/client_text_chat.h"

#include "base/logging.h"
#include "base/proto_helpers.h"
#include "base/sequence_checker.h"

namespace client {

ClientTextChat::ClientTextChat(QObject* parent)
    : Client(parent)
{
    LOG(INFO) << "Ctor";
}

ClientTextChat::~ClientTextChat()
{
    LOG(INFO) << "Dtor";
}

void ClientTextChat::onTextChatMessage(const proto::text_chat::TextChat& text_chat)
{
    DCHECK_ON_OWN_THREAD(this);
    sendMessage(base::protoToBytes(text_chat));
}

void ClientTextChat::onSessionStarted()
{
    LOG(INFO) << "Text chat session started";
    // The chat is open: the people at the host may never write, and an end by the host is the
    // end of the chat.
    setSessionBegun();
}

void ClientTextChat::onSessionMessageReceived(const QByteArray& buffer)
{
    proto::text_chat::TextChat text_chat;
    if (!text_chat.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Unable to parse text chat message";
        return;
    }
    Q_EMIT sig_textChatMessage(text_chat);
}

void ClientTextChat::onSessionMessageWritten(size_t /* pending */)
{
    // Nothing to do.
}

} // namespace client
