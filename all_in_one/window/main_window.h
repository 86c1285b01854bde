// The suite's main window: the connect page where a person types another computer's ID or
// address and starts a session, favourites and recent connections, the status of the sessions
// it started, and the link to the local service that runs the host (its ID, start and stop,
// connection confirmations). In hidden mode the same window runs unseen in each user session.
//
// The frame lives in main_window.cc, the sheets of its themes in theme_style_sheet.cc. The
// connect page (kelto::ConnectPage: form, favourites, history, with the status panel
// kelto::StatusPanel at its top) and the settings page (kelto::SettingsPage, one class and form
// per tab) are widgets of their own: main_window_connect_page.cc builds the connect page into the
// frame and opens the session windows it asks for (kelto::SessionLauncher builds and starts
// them), main_window_settings_page.cc loads, saves and
// wires the settings page and the password mode (kelto::PasswordModeController, the connect
// page's mode menu and the fixed password); the device-management page (console::AddressBookPage)
// is built by the frame. The link to the service (kelto::ServiceLink), the confirmation dialogs
// (kelto::ConfirmationBroker) and the host side of this computer (kelto::LocalHost) are objects
// of their own, owned and wired to each other and to the agents by kelto::HostLinkPresenter;
// main_window_service_link.cc wires what they report to the pages, and the pages read the
// link's state and the in-process host's server from them.
//
// GUI thread only. The service link is a socket of this thread; a pipe agent to the host, when
// one is attached, lives on the I/O thread and is reached through queued invocations only.

#ifndef ALL_IN_ONE_WINDOW_MAIN_WINDOW_H
#define ALL_IN_ONE_WINDOW_MAIN_WINDOW_H

#include "all_in_one/window/all_in_one_settings.h"
#include "all_in_one/window/connect_page.h"
#include "all_in_one/window/local_host.h"
#include "all_in_one/window/service_link.h"
#include "all_in_one/window/session_launcher.h"
#include "base/proto_helpers.h"
#include "client/config.h"
#include "host/user_session/user_session_agent.h"
#include "proto/internal_ui.pb.h"
#include "proto/text_chat.pb.h"

#include <QDateTime>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class QTreeWidget;
class QTimer;

namespace client {
class SessionWindow;
} // namespace client

namespace console {
class AddressBookPage;
} // namespace console

namespace common {
class UpdateChecker;
} // namespace common

namespace kelto {
class ConfirmationBroker;
class HostLinkPresenter;
class KeltoController;
class PasswordModeController;
class SettingsPage;
class StatusPanel;
} // namespace kelto

// The rule a fixed password must meet (kelto::PasswordModeController::checkStrength).
bool checkPasswordStrength(const QString& password, QString& reason);

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // |hidden|: the window is not shown by the program and has no tray icon; closing it only
    // hides it. Once another start shows it, it has the tray icon and Quit of a window the
    // person started; Quit then takes it back to the unseen user-session agent it was started
    // as, since the service starts that agent again only at the next logon. |settings_path|: the settings file (empty: the one beside the executable).
    explicit MainWindow(bool hidden = false, const QString& settings_path = QString(),
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // The connect page's reading of what was typed, and its session-type table.
    using Target = kelto::ConnectPage::Target;
    static Target classifyInput(const QString& text) { return kelto::ConnectPage::classifyInput(text); }
    static std::optional<int> sessionTypeIndex(int session_type)
    {
        return kelto::ConnectPage::sessionTypeIndex(session_type);
    }

    // The service this window controls: its process must hold the other end of the link.
    static const char kServiceName[];
    // Delays of the reconnection attempts, in milliseconds, and how many are made on their own.
    static constexpr const auto& kReconnectDelaysMs = kelto::ServiceLink::kReconnectDelaysMs;
    static constexpr int kMaxReconnectAttempts = kelto::ServiceLink::kMaxReconnectAttempts;
    static constexpr int kHistorySize = kelto::ConnectPage::kHistorySize;

    // Whether the process listening at |peer_port| of the loopback address, to which this
    // process's socket from |local_port| is connected, is the service.
    using ServicePeerCheck = std::function<bool(uint16_t local_port, uint16_t peer_port)>;
    // Makes the dialog that asks the person at this computer to accept a connection; it
    // finishes with QDialog::Accepted to accept.
    using ConfirmDialogFactory =
        std::function<QDialog*(const proto::internal::ConnectConfirmationRequest& request, QWidget* parent)>;
    // Asks for the settings password; true when the right one was given.
    using SettingsPasswordCheck = std::function<bool(QWidget* parent)>;

    // Seams for tests and for the dialogs other parts of the suite provide.
    void setServicePeerCheck(ServicePeerCheck check);
    void setConfirmDialogFactory(ConfirmDialogFactory factory);
    void setSettingsPasswordCheck(SettingsPasswordCheck check) { settings_password_check_ = std::move(check); }

    // Starts the session of |config| in |window|; the default calls connectToHost(). Tests
    // replace it so that no connection is made.
    using SessionStarter = kelto::SessionLauncher::SessionStarter;
    void setSessionStarterForTesting(SessionStarter starter);
    // Message boxes (warning, information, critical); the default shows them. Tests record.
    using Warner = std::function<void(const QString& title, const QString& text)>;
    void setWarnerForTesting(Warner warner) { warner_ = std::move(warner); }
    // Modal text input: nullopt when cancelled.
    using TextPrompt = kelto::ConnectPage::TextPrompt;
    void setTextPromptForTesting(TextPrompt prompt) { connect_page_->setTextPrompt(std::move(prompt)); }
    // The service link, the welcome dialog and the update check start on timers after
    // construction; tests stop them before the event loop runs.
    void stopStartupTimersForTesting();
    // The interface the in-process host listens on (every interface otherwise).
    void setLocalHostListenInterfaceForTesting(const QString& listen_interface)
    {
        local_host_listen_interface_ = listen_interface;
    }

    // Widgets built elsewhere that the window writes into: the settings page's router badge and
    // host ID field, and its language list (item data Qt::UserRole = locale code).
    void setRouterStatusLabel(QLabel* label);
    void setSettingsHostIdEdit(QLineEdit* edit);
    void setLanguageList(QComboBox* list);

    AllInOneSettings& settings() { return settings_; }
    // True once an update check has been started.
    bool hasUpdateChecker() const { return update_checker_ != nullptr; }
    QLineEdit* deviceIdEdit() const { return connect_page_->deviceIdEdit(); }
    QLineEdit* userNameEdit() const { return connect_page_->userNameEdit(); }
    QLabel* userNameLabel() const { return connect_page_->userNameLabel(); }
    QLineEdit* passwordEdit() const { return connect_page_->passwordEdit(); }
    QLineEdit* settingsHostIdEdit() const;
    QLineEdit* settingsPasswordEdit() const;
    QLineEdit* fixedPasswordEdit() const;
    QPushButton* passwordModeButton() const;
    QLabel* passwordModeLabel() const;
    QPushButton* passwordEyeButton() const { return connect_page_->passwordEyeButton(); }
    QPushButton* connectButton() const { return connect_page_->connectButton(); }
    QPushButton* favoriteButton() const { return connect_page_->favoriteButton(); }
    QList<QPushButton*> quickActionButtons() const { return connect_page_->quickActionButtons(); }
    QLabel* statusLabel() const { return status_connection_label_; }
    QLabel* connectionsLabel() const { return status_connections_label_; }
    QLabel* serviceLabel() const { return status_service_label_; }
    QLabel* localIdLabel() const { return connect_page_->localIdLabel(); }
    QLabel* localPasswordLabel() const { return connect_page_->localPasswordLabel(); }
    QLabel* panelConnectionLabel() const;
    QLabel* panelUptimeLabel() const;
    QLabel* panelTodayLabel() const;
    QLabel* panelWeekLabel() const;
    QLabel* panelTotalLabel() const;
    QListWidget* navigationList() const { return navigation_list_; }
    QStackedWidget* pageStack() const { return pages_; }
    QListWidget* favoritesList() const { return connect_page_->favoritesList(); }
    QListWidget* recentList() const { return connect_page_->recentList(); }
    QLineEdit* searchEdit() const { return connect_page_->searchEdit(); }
    QSystemTrayIcon* trayIcon() const { return tray_icon_; }
    int sessionTypeIndexInUse() const { return connect_page_->sessionTypeIndexInUse(); }
    bool isServiceConnected() const;
    bool hasUserSessionAgent() const;
    int hostStatus() const;
    int reconnectAttempts() const;
    bool isRouterServiceRunning() const { return router_service_running_; }
    int currentTheme() const { return current_theme_; }
    // Confirmation dialogs open now, by request id.
    QList<uint32_t> openConfirmationIds() const;
    QDialog* confirmationDialog(uint32_t id) const;
    // The connected-sessions window and the host's chat window while they exist; the in-process
    // host server and its agent while the window runs one.
    host::NotifierWindow* notifierWindow() const;
    common::TextChatWidget* textChatWidget() const;
    host::Server* hostServer() const;
    host::LocalUserSessionAgent* localAgent() const;
    // The settings page's tabs and its tree of the host's accounts.
    QTabWidget* settingsTabs() const;
    QTreeWidget* userTree() const;
    // The settings page's remote-control switch and the label beside it.
    QCheckBox* remoteControlSwitch() const;
    QLabel* remoteControlStateLabel() const;

    // The status panel's and the connect page's texts.
    static QString uptimeText(int64_t elapsed_seconds);
    static QString relativeTimeText(const QDateTime& then, const QDateTime& now)
    {
        return kelto::ConnectPage::relativeTimeText(then, now);
    }
    static void filterList(QListWidget* list, const QString& filter) { kelto::ConnectPage::filterList(list, filter); }

    // Records a launch in the connection history and saves the settings file.
    void addToHistory(const QString& address, const QString& user_name, const QString& password,
                      int session_type)
    {
        connect_page_->addToHistory(address, user_name, password, session_type);
    }
    // The style sheet of theme |theme| (1 dark, any other light).
    static QString styleSheetForTheme(int theme);

public Q_SLOTS:
    // The connect page's form asks for a session of the type at |session_type_index|.
    void startSession(int session_type_index) { connect_page_->requestSession(session_type_index); }
    // Opens the management window of the router configured in the settings file.
    void onRouterManagement();
    void onDesktopConfigChanged(uint32_t session_type, const proto::desktop::Config& config);
    // Brings the window to the front (a second start of the program asks for this).
    void showAndRaise();
    // Another start of the program in this session, seen or unseen. The service starts the
    // session's window unseen at each login and while none is linked; a window whose link is
    // down (the back-off may have given up while the service was stopped) tries again at once.
    void onAnotherStart();

    void onNavigationItemClicked(QListWidgetItem* item);
    void applyTheme(int theme);
    void onLanguageChanged(int index);
    void onConnectionStatusChanged(bool connected);
    // One connection state for the whole window: connected while a session window opened here
    // is connected or a client is connected to this computer; the count shown is both together.
    void updateConnectionStatus();
    // Counts |window| among the connected sessions from its first connection until it goes.
    void countWhileConnected(client::SessionWindow* window);
    void onHostServiceStatusChanged(bool running);
    void onHostRouterStateChanged(const proto::internal::RouterState& router_state);
    void onRouterServiceStatusChanged(bool running);
    void onLogMessage(const QString& message);
    void onErrorOccurred(const QString& error);

    void connectToService();
    void sendServiceCommand(int type);
    void onServiceIpcDisconnected();
    void onServiceIpcMessageReceived(const QByteArray& data);
    void onConnectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request);
    void onConnectConfirmation(uint32_t id, bool accept);
    void onRemoteControlToggle(bool enabled);

    // From the pipe agent to the host's user-session manager.
    void onStatusChanged(host::UserSessionAgentInterface::Status status);
    void onClientListChanged(const host::UserSessionAgentInterface::ClientList& clients);
    void onCredentialsChanged(const proto::internal::Credentials& credentials);
    void onTextChat(const proto::text_chat::TextChat& text_chat);
    // Ends the client session |session_id| through whichever agent is present.
    void onKillSession(uint32_t session_id);
    // Starts a host server inside this process, or stops the one running (reached by name).
    void onServiceToggle();

    // The host's accounts: the settings page's users tab.
    void refreshUserTree();
    void onAddUser();
    void onEditUser();
    void onDeleteUser();
    // Asks the host for a new one-time password; it comes back as credentials.
    void onRefreshPassword();

    // The settings page. loadSettings re-reads the file, takes the desktop options from the
    // client's store and, once the page exists, shows the values in its controls.
    void loadSettings();
    // Writes every control of the page into the settings and saves the file and the client's
    // store; true when the file was written (only then is "saved" shown).
    bool saveSettings();
    // After a Yes: the defaults in memory and in the controls; nothing is written until a save.
    void resetSettings();
    void updateRouterFieldsEnabled();

    // The connect page's lists and form.
    void loadFavoriteItem(QListWidgetItem* item) { connect_page_->loadFavoriteItem(item); }
    void onFavoritesContextMenu(const QPoint& pos) { connect_page_->onFavoritesContextMenu(pos); }
    void refreshFavorites() { connect_page_->refreshFavorites(); }
    void refreshRecentConnections() { connect_page_->refreshRecentConnections(); }
    void loadConnectionEntry(const QString& address, const QString& user_name, const QString& password,
                             int session_type)
    {
        connect_page_->loadConnectionEntry(address, user_name, password, session_type);
    }
    void showWelcomeDialog();
    void checkForUpdates();
    void onUpdateCheckedFinished(const QByteArray& result);

Q_SIGNALS:
    // An answer to a confirmation request, as the host link sends it to the service's pipe agent.
    void sig_connectConfirmation(uint32_t id, bool accept);
    // A session window was created and handed its configuration.
    void sig_sessionStarted(client::SessionWindow* window, const client::Config& config);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void warn(const QString& title, const QString& text);
    void inform(const QString& title, const QString& text);
    void critical(const QString& title, const QString& text);
    // A message box of |icon| over |parent| (a critical one over the window); the test seam
    // takes it when one is set.
    void messageIn(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text);

    void syncClientSettings();
    // True when the client's store can be read; otherwise tells the user which file and why
    // (once for each new reason), since the desktop windows then run on their defaults.
    bool clientSettingsReadable();
    void setupMainLayout();
    void setupNavigation();
    // Builds the connect page and wires it to the window.
    void setupRemoteConnectPage();
    void setupDeviceManagementPage();
    void setupTray();
    void correctHostEnabled();
    // Opens the session window the connect page asks for (kelto::SessionLauncher), shows it and
    // counts its first connection.
    void openSession(const kelto::ConnectPage::SessionRequest& request);
    // A window opened by openSession() reached its host: the connection state and the address
    // book's mark.
    void onLaunchedSessionConnected(const QString& address_or_id);

    // The host link (kelto::HostLinkPresenter: the service link, the confirmations, the agents
    // and the host side of this computer), wired in main_window_service_link.cc. One slot per
    // signal of the link writes the pages.
    void setupHostLinks();
    void onLinkDisconnected(bool refused);
    void onHostStatus(bool running, const proto::internal::RouterState& router_state, bool router_running,
                      qint64 host_id, const QString& password);
    void onHostStarted(const proto::internal::RouterState& router_state, bool router_running);
    void onHostStopped(bool router_running);
    void onCredentials(qint64 host_id, const QString& password);
    void setHostId(const QString& text);
    void setLocalPassword(const QString& password);
    void setRemoteControlState(bool running);

    // The password mode (kelto::PasswordModeController): the connect page's menu and label.
    void setupPasswordMode();
    // Builds the settings page (settings_view_) and wires its signals to the window.
    void setupSettingsPage();
    // The history group: how many recent addresses there are, and whether Clear has anything to do.
    void refreshHistoryCount();
    // The save of a control that applies at once; a failed write is shown.
    bool saveSettingsNow();

    const bool hidden_;
    AllInOneSettings settings_;
    std::unique_ptr<common::UpdateChecker> update_checker_;
    int current_theme_ = 0;
    kelto::KeltoController* controller_ = nullptr;
    QSystemTrayIcon* tray_icon_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    bool is_quitting_ = false;
    bool router_service_running_ = false;
    int last_router_state_ = -1;
    QList<QTimer*> startup_timers_;

    Warner warner_;
    // The reason last told for the client's store that could not be read; empty when none.
    QString client_settings_problem_;
    SettingsPasswordCheck settings_password_check_;

    // Frame.
    QListWidget* navigation_list_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    kelto::ConnectPage* connect_page_ = nullptr;
    kelto::SessionLauncher* session_launcher_ = nullptr;
    console::AddressBookPage* address_book_page_ = nullptr;
    QLabel* status_connection_label_ = nullptr;
    QLabel* status_connections_label_ = nullptr;
    QLabel* status_service_label_ = nullptr;
    QPointer<QLabel> routerStatusLabel_;
    QPointer<QLineEdit> settings_host_id_edit_;
    QPointer<QLineEdit> settingsPasswordEdit_;
    QPointer<QComboBox> language_list_;

    // Session windows opened here (connect page and address book) that are connected.
    QList<QObject*> connected_windows_;
    QString last_connected_address_;
    // Clients connected to this computer, as the user-session agent last listed them.
    qsizetype incoming_clients_ = 0;

    // The host link, and the parts of it the pages read (owned by it).
    kelto::HostLinkPresenter* host_link_ = nullptr;
    kelto::ServiceLink* service_link_ = nullptr;
    kelto::ConfirmationBroker* confirmation_broker_ = nullptr;
    kelto::LocalHost* local_host_ = nullptr;
    // The password mode and the fixed password.
    kelto::PasswordModeController* password_mode_ = nullptr;
    QString local_host_listen_interface_;

    // Settings page.
    kelto::SettingsPage* settings_view_ = nullptr;
    // The locale the previous Save of this window wrote; none before the first.
    std::optional<QString> saved_locale_;
};

#endif // ALL_IN_ONE_WINDOW_MAIN_WINDOW_H
