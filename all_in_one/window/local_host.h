// The host side of this computer as the main window shows it: the host server the window may run
// in its own process (with its in-process user-session agent), the window that lists the clients
// connected to this computer, and the chat window of their text-chat sessions. The list and the
// chat come from whichever agent the window holds; what the person does in those windows (end a
// session, lock input, pause, chat) comes out as signals for that agent.
//
// GUI thread only: the server, its agent and the windows live on it.

#ifndef ALL_IN_ONE_WINDOW_LOCAL_HOST_H
#define ALL_IN_ONE_WINDOW_LOCAL_HOST_H

#include "base/sequence_checker.h"
#include "host/user_session/user_session_agent_interface.h"
#include "proto/internal_ui.pb.h"
#include "proto/text_chat.pb.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class AllInOneSettings;

namespace common {
class TextChatWidget;
} // namespace common

namespace host {
class LocalUserSessionAgent;
class NotifierWindow;
class Server;
} // namespace host

namespace kelto {

class LocalHost final : public QObject
{
    Q_OBJECT

public:
    explicit LocalHost(QObject* parent = nullptr);
    // Closes the windows and stops the server.
    ~LocalHost() final;

    // Writes the host's part of |settings| into the machine's settings file and starts a server
    // in this process, listening on |listen_interface| (every interface when empty). Throws what
    // the server's start throws, after stopping again.
    void start(const AllInOneSettings& settings, const QString& listen_interface);
    void stop();

    // The in-process server and its agent while they run.
    host::Server* server() const;
    host::LocalUserSessionAgent* agent() const;
    // The connected-clients window and the chat window while they exist.
    host::NotifierWindow* notifierWindow() const;
    common::TextChatWidget* textChatWidget() const;

public Q_SLOTS:
    // The clients an agent lists: the notifier opens with the first and closes with the last;
    // the chat window opens while a text-chat session runs, unless the person closed it.
    void onClientListChanged(const host::UserSessionAgentInterface::ClientList& clients);
    void onTextChat(const proto::text_chat::TextChat& text_chat);
    // The pause and locks in force, shown by the notifier now and when it opens.
    void onHoldsChanged(const proto::internal::DesktopHolds& holds);

Q_SIGNALS:
    // The in-process agent was made; it connects once the slots connected here return.
    void sig_agentStarted(host::UserSessionAgentInterface* agent);
    void sig_routerStateChanged(const proto::internal::RouterState& router_state);
    // Requests for the agent in use.
    void sig_killClient(uint32_t id);
    void sig_mouseLock(bool enable);
    void sig_keyboardLock(bool enable);
    void sig_pause(bool enable);
    void sig_textChat(const proto::text_chat::TextChat& text_chat);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openChat();
    void closeChat();

    base::SequenceChecker sequence_checker_;
    QPointer<host::Server> server_;
    QPointer<host::LocalUserSessionAgent> agent_;
    QPointer<host::NotifierWindow> notifier_window_;
    QPointer<common::TextChatWidget> text_chat_widget_;
    // The person closed the chat window while chat sessions ran: none opens again until the
    // list holds no chat session.
    bool text_chat_user_closed_ = false;
    proto::internal::DesktopHolds holds_;
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_LOCAL_HOST_H
