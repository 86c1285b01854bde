// The main window's connect page: this computer's ID and password, the form where a person types
// another computer's ID or address and starts a session, quick actions, favourites with their
// search, and the recent connections. Favourites and history are kept in the window's settings,
// which the page reads and saves; the page checks what was typed and asks for the session with
// sig_sessionRequested, and whoever opens session windows starts it. The status band at the top
// is a StatusPanel that the window writes. The layout is the form connect_page.ui.
//
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_CONNECT_PAGE_H
#define ALL_IN_ONE_WINDOW_CONNECT_PAGE_H

#include "client/config.h"

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AllInOneSettings;
class QDateTime;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPoint;
class QPushButton;

namespace Ui {
class ConnectPage;
} // namespace Ui

namespace kelto {

class StatusPanel;

class ConnectPage final : public QWidget
{
    Q_OBJECT

public:
    // |settings| is the window's and outlives the page.
    explicit ConnectPage(AllInOneSettings& settings, QWidget* parent = nullptr);
    ~ConnectPage() final;

    // What the typed text of the connect form means: a host ID (all decimal digits, reached
    // through the router) or a network address with an optional port, "[v6]:port" included.
    struct Target
    {
        bool is_host_id = false;
        QString host;   // The digits, or the host part of an address.
        uint16_t port = 0; // 0: the address is invalid.
    };
    static Target classifyInput(const QString& text);

    // Index of the session-type table of requestSession() for |session_type|; nullopt for a type
    // without an index (port forwarding, unknown values).
    static std::optional<int> sessionTypeIndex(int session_type);

    static constexpr int kHistorySize = 10;

    // The relative time of a history entry made at |then| seen at |now|; empty for an invalid
    // |then|.
    static QString relativeTimeText(const QDateTime& then, const QDateTime& now);
    // Shows or hides the rows of |list| for the lower-case |filter|.
    static void filterList(QListWidget* list, const QString& filter);

    // A session the form asks for: what to connect to, and what the history records once the
    // session has begun (the text as typed; the user name, none for a host ID).
    struct SessionRequest
    {
        client::Config config;
        QString history_address;
        QString history_user;
    };

    // Shows a message box with |icon|; the window shows them over itself, tests record them.
    // Unset: the box itself over the page.
    using Messenger = std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>;
    void setMessenger(Messenger messenger) { messenger_ = std::move(messenger); }
    // Modal text input: nullopt when cancelled. Unset: an input dialog over the page.
    using TextPrompt =
        std::function<std::optional<QString>(const QString& title, const QString& label, const QString& text)>;
    void setTextPrompt(TextPrompt prompt) { text_prompt_ = std::move(prompt); }

    // This computer's host ID as the label shows it (any text: the service may be unavailable),
    // the label's tool tip, and its current password (hidden while empty).
    void setHostId(const QString& text);
    void setHostIdToolTip(const QString& text);
    void setLocalPassword(const QString& password);

    // Checks the form and emits sig_sessionRequested for the session type at |session_type_index|
    // (out of range: desktop manage); a form that cannot connect is explained instead.
    void requestSession(int session_type_index);
    // Records a launch in the connection history and saves the settings file.
    void addToHistory(const QString& address, const QString& user_name, const QString& password,
                      int session_type);

    QLineEdit* deviceIdEdit() const;
    QLineEdit* userNameEdit() const;
    QLabel* userNameLabel() const;
    QLineEdit* passwordEdit() const;
    QPushButton* passwordEyeButton() const;
    QPushButton* connectButton() const;
    QPushButton* favoriteButton() const;
    QList<QPushButton*> quickActionButtons() const;
    QLabel* localIdLabel() const;
    QLabel* localPasswordLabel() const;
    QListWidget* favoritesList() const;
    QListWidget* recentList() const;
    QLineEdit* searchEdit() const;
    int sessionTypeIndexInUse() const { return session_type_index_; }
    // The password-mode label and button beside the local ID; the window gives the button its
    // menu and writes both.
    QLabel* passwordModeLabel() const;
    QPushButton* passwordModeButton() const;
    StatusPanel* statusPanel() const { return status_panel_; }

public Q_SLOTS:
    void onConnect();
    void onQuickConnect();
    void onOpenSessionConfig();
    void loadFavoriteItem(QListWidgetItem* item);
    void loadRecentItem(QListWidgetItem* item);
    void onFavoritesContextMenu(const QPoint& pos);
    void addCurrentToFavorites();
    void refreshFavorites();
    void refreshRecentConnections();
    void loadConnectionEntry(const QString& address, const QString& user_name, const QString& password,
                             int session_type);
    void onSearchTextChanged(const QString& text);

Q_SIGNALS:
    // The form holds a session to start.
    void sig_sessionRequested(const kelto::ConnectPage::SessionRequest& request);
    // A line for the window's status bar.
    void sig_statusMessage(const QString& text);
    // The connection history is about to be shown again (it may have changed).
    void sig_historyChanged();

private:
    void message(QMessageBox::Icon icon, const QString& title, const QString& text);
    std::optional<QString> askText(const QString& title, const QString& label, const QString& text);

    std::unique_ptr<Ui::ConnectPage> ui_;
    AllInOneSettings& settings_;
    Messenger messenger_;
    TextPrompt text_prompt_;

    StatusPanel* status_panel_ = nullptr;
    int session_type_index_ = 0;

    Q_DISABLE_COPY_MOVE(ConnectPage)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_CONNECT_PAGE_H
