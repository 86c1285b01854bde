// The session client of a text chat: carries proto::text_chat::TextChat values between the
// window and the host's text-chat session on channel 0. Holds no state of its own.
// Session thread; the window reaches it through queued connections.

#ifndef CLIENT_CHAT_CLIENT_TEXT_CHAT_H
#define CLIENT_CHAT_CLIENT_TEXT_CHAT_H

#include "client/client.h"
#include "proto/text_chat.pb.h"

namespace client {

class ClientTextChat final : public Client
{
    Q_OBJECT

public:
    explicit ClientTextChat(QObject* parent = nullptr);
    ~ClientTextChat() final;

public Q_SLOTS:
    void onTextChatMessage(const proto::text_chat::TextChat& text_chat);

Q_SIGNALS:
    void sig_textChatMessage(const proto::text_chat::TextChat& text_chat);

protected:
    void onSessionStarted() final;
    void onSessionMessageReceived(const QByteArray& buffer) final;
    void onSessionMessageWritten(size_t pending) final;

private:
    Q_DISABLE_COPY_MOVE(ClientTextChat)
};

} // namespace client

#endif // CLIENT_CHAT_CLIENT_TEXT_CHAT_H
