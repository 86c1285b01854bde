// The host's side of a text-chat connection. What the client writes goes to the user session
// (sig_clientSessionTextChat), which shows it to the people at the host; while nobody is there
// (no user interface linked to the login session) a chat message is answered with the status
// "user disconnected". Messages written at the host reach the client through the user session,
// not through this class.
//
// Threading: lives on its session's thread; the user session calls setHasUser() and sendStatus()
// through queued invocations.

#ifndef HOST_CHAT_CLIENT_SESSION_TEXT_CHAT_H
#define HOST_CHAT_CLIENT_SESSION_TEXT_CHAT_H

#include "host/client_session.h"

namespace host {

class ClientSessionTextChat final : public ClientSession
{
    Q_OBJECT

public:
    explicit ClientSessionTextChat(base::TcpChannel* channel);
    ~ClientSessionTextChat() final;

    Q_INVOKABLE void sendStatus(proto::text_chat::Status::Code code);
    Q_INVOKABLE bool hasUser() const { return has_user_; }
    Q_INVOKABLE void setHasUser(bool enable);

protected:
    void onStarted() final;
    void onReceived(const QByteArray& buffer) final;

private:
    // True while a user interface is linked to the user session of this login session.
    bool has_user_ = false;

    Q_DISABLE_COPY_MOVE(ClientSessionTextChat)
};

} // namespace host

#endif // HOST_CHAT_CLIENT_SESSION_TEXT_CHAT_H
