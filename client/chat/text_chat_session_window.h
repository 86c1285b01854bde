// The window of a text chat session: the shared chat panel, whose messages, statuses and
// closing go to the host as proto::text_chat::TextChat values through ClientTextChat, and
// whose incoming messages activate the window while another application has the focus.
// GUI thread; the client lives on the session thread and is reached by queued connections.

#ifndef CLIENT_CHAT_TEXT_CHAT_SESSION_WINDOW_H
#define CLIENT_CHAT_TEXT_CHAT_SESSION_WINDOW_H

#include "client/session_window.h"
#include "proto/text_chat.pb.h"

namespace common {
class TextChatWidget;
} // namespace common

namespace client {

class TextChatSessionWindow final : public SessionWindow
{
    Q_OBJECT

public:
    explicit TextChatSessionWindow(QWidget* parent = nullptr);
    ~TextChatSessionWindow() final;

    common::TextChatWidget* chatWidget() const { return text_chat_widget_; }

public Q_SLOTS:
    void onShowWindow();
    void onTextChatMessage(const proto::text_chat::TextChat& text_chat);

Q_SIGNALS:
    void sig_textChatMessage(const proto::text_chat::TextChat& text_chat);

protected:
    Client* createClient() final;
    void onInternalReset() final;

private:
    QString configDisplayName() const;

    common::TextChatWidget* text_chat_widget_;

    Q_DISABLE_COPY_MOVE(TextChatSessionWindow)
};

} // namespace client

#endif // CLIENT_CHAT_TEXT_CHAT_SESSION_WINDOW_H
