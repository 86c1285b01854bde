// The text chat among the client sessions of one user session: a message or a status from one
// chat session, or from the user interface, goes to every other running chat session, and each
// learns whether a person at the host reads it. The user session passes the same news on to its
// user interface.
//
// Threading: a member of its user session; used on that session's thread only. The chat
// sessions live on threads of their own and are reached only through queued invocations.

#ifndef HOST_USER_SESSION_CHAT_HUB_H
#define HOST_USER_SESSION_CHAT_HUB_H

#include "host/user_session/accepted_client.h"
#include "proto/text_chat.pb.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace host {

class ChatHub
{
public:
    // |clients| is the user session's list of accepted sessions, read at each call.
    explicit ChatHub(const QList<AcceptedClient>& clients);

    // The status a chat session's start or end sends: its source is the client's display name,
    // else its computer name.
    static proto::text_chat::TextChat status(const AcceptedClient& client, proto::text_chat::Status::Code code);

    // Sends |buffer| (a serialized TextChat) to every running chat session but |except_id|.
    void forward(const QByteArray& buffer, uint32_t except_id) const;
    // Tells |session|, if it is a chat session, whether a person reads its chat.
    static void setHasUser(ClientSession* session, bool has_user);
    // Tells every running chat session whether a person reads its chat.
    void setHasUser(bool has_user) const;
    // A person came to the host's screen or left it: every chat session is told and sends its
    // client the matching status.
    void onUserPresence(bool has_user) const;

private:
    const QList<AcceptedClient>& clients_;
};

} // namespace host

#endif // HOST_USER_SESSION_CHAT_HUB_H
