#include "host/user_session/chat_hub.h"

#include "base/logging.h"
#include "host/chat/client_session_text_chat.h"
#include "host/client_session.h"

namespace host {

ChatHub::ChatHub(const QList<AcceptedClient>& clients) : clients_(clients) {}

// static
proto::text_chat::TextChat ChatHub::status(const AcceptedClient& client, proto::text_chat::Status::Code code)
{
    proto::text_chat::TextChat text_chat;
    proto::text_chat::Status* status = text_chat.mutable_chat_status();
    status->set_code(code);
    const QString source = client.display_name.isEmpty() ? client.computer_name : client.display_name;
    status->set_source(source.toStdString());
    return text_chat;
}

void ChatHub::forward(const QByteArray& buffer, uint32_t except_id) const
{
    for (const AcceptedClient& client : std::as_const(clients_))
    {
        if (client.type != proto::peer::SESSION_TYPE_TEXT_CHAT || client.id == except_id || client.finished)
            continue;
        ClientSession* session = client.session;
        // The channel belongs to the session's thread; it is looked at there.
        QMetaObject::invokeMethod(session, [session, buffer]() { session->sendMessage(buffer); },
                                  Qt::QueuedConnection);
    }
}

// static
void ChatHub::setHasUser(ClientSession* session, bool has_user)
{
    if (auto* text_chat = qobject_cast<ClientSessionTextChat*>(session))
    {
        QMetaObject::invokeMethod(text_chat, [text_chat, has_user]() { text_chat->setHasUser(has_user); },
                                  Qt::QueuedConnection);
    }
}

void ChatHub::setHasUser(bool has_user) const
{
    for (const AcceptedClient& client : std::as_const(clients_))
    {
        if (client.type != proto::peer::SESSION_TYPE_TEXT_CHAT || client.finished)
            continue;
        setHasUser(client.session, has_user);
    }
}

void ChatHub::onUserPresence(bool has_user) const
{
    const proto::text_chat::Status::Code code =
        has_user ? proto::text_chat::Status::CODE_USER_CONNECTED : proto::text_chat::Status::CODE_USER_DISCONNECTED;
    for (const AcceptedClient& client : std::as_const(clients_))
    {
        if (client.type != proto::peer::SESSION_TYPE_TEXT_CHAT)
            continue;
        if (client.finished)
        {
            LOG(ERROR) << "TCP channel is unavailable";
            continue;
        }
        auto* text_chat = qobject_cast<ClientSessionTextChat*>(client.session);
        if (!text_chat)
            continue;
        QMetaObject::invokeMethod(text_chat, [text_chat, has_user, code]() {
            text_chat->setHasUser(has_user);
            text_chat->sendStatus(code);
        }, Qt::QueuedConnection);
    }
}

} // namespace host
