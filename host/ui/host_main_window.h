// The window of the host-only interface: a small window with a tray icon that shows this
// computer's ID and password, the router link's state and a status log. It confirms incoming
// connections, shows the notifier while sessions are connected, opens the text chat for
// text-chat sessions, lets the user choose the session types the one-time password allows and
// opens the host configuration dialog.
//
// It reaches the service only through a host::UserSessionAgent that it creates without a parent
// on the application's I/O thread and drives by queued signals; the agent deletes itself
// (deferred) on sig_disconnectFromService. Closing the window only hides it to the tray; the
// application ends through realClose() (Exit, a lost service link, or the notifier finishing
// after Exit). GUI thread.

#ifndef HOST_UI_HOST_MAIN_WINDOW_H
#define HOST_UI_HOST_MAIN_WINDOW_H

#include "host/user_session/user_session_agent.h"
#include "proto/internal_ui.pb.h"
#include "proto/text_chat.pb.h"

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QMenu;
class QProcess;
class QTimer;

namespace Ui {
class HostMainWindow;
} // namespace Ui

namespace common {
class StatusDialog;
class TextChatWidget;
} // namespace common

namespace host {

class NotifierWindow;

class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() final;

public Q_SLOTS:
    void connectToService();
    void activateHost();
    void hideToTray();

Q_SIGNALS:
    void sig_connectToService();
    void sig_disconnectFromService();
    void sig_updateCredentials(proto::internal::CredentialsRequest::Type request_type);
    void sig_oneTimeSessions(uint32_t sessions);
    void sig_killClient(uint32_t id);
    void sig_connectConfirmation(uint32_t id, bool accept);
    void sig_mouseLock(bool enable);
    void sig_keyboardLock(bool enable);
    void sig_pause(bool enable);
    void sig_textChat(const proto::text_chat::TextChat& text_chat);

protected:
    void closeEvent(QCloseEvent* event) final;

private Q_SLOTS:
    void onStatusChanged(host::UserSessionAgent::Status status);
    void onClientListChanged(const host::UserSessionAgent::ClientList& clients);
    void onHoldsChanged(const proto::internal::DesktopHolds& holds);
    void onCredentialsChanged(const proto::internal::Credentials& credentials);
    void onRouterStateChanged(const proto::internal::RouterState& state);
    void onConnectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request);
    void onVideoRecordingStateChanged(const QString& computer_name, const QString& user_name, bool started);
    void onTextChat(const proto::text_chat::TextChat& text_chat);
    void realClose();
    void onLanguageChanged(QAction* action);
    void onThemeChanged();
    void onSettings();
    void onShowHide();
    void onAbout();
    void onExit();
    void onSettingsChanged();
    void onKillSession(uint32_t session_id);
    void onOneTimeSessionsChanged();

private:
    void createLanguageMenu(const QString& current_locale);
    void updateStatusBar();
    void updateTrayIconTooltip();
    uint32_t oneTimeSessionsMask() const;
    // The Access menu's actions with their session-type bits, in the menu's order.
    QList<std::pair<QAction*, uint32_t>> accessActions() const;

    std::unique_ptr<Ui::HostMainWindow> ui_;

    bool should_be_quit_ = false;
    bool connected_to_service_ = false;

    QSystemTrayIcon tray_icon_;
    QMenu* tray_menu_ = nullptr;
    QTimer* tooltip_timer_ = nullptr;

    QPointer<NotifierWindow> notifier_;
    // The pause and locks in force, for the notifier now and when it opens.
    proto::internal::DesktopHolds holds_;
    QPointer<common::TextChatWidget> text_chat_widget_;
    common::StatusDialog* status_dialog_ = nullptr;
    // The configuration run in a process of its own with administrator rights; null when none.
    QPointer<QProcess> config_process_;

    proto::internal::RouterState::State router_state_ = proto::internal::RouterState::DISABLED;

    Q_DISABLE_COPY_MOVE(MainWindow)
};

} // namespace host

#endif // HOST_UI_HOST_MAIN_WINDOW_H
