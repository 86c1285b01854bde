// The stand-alone client's main window: the user types an address or a host ID, picks a session
// type and connects; each connection opens a session window of its own. It keeps the address
// history (15 entries stored, newest first), the session type and the desktop configurations in
// the client store, and offers the client settings, the language, the update check and the
// about box. Closing it ends the application. GUI thread.

#ifndef CLIENT_WINDOW_CLIENT_WINDOW_H
#define CLIENT_WINDOW_CLIENT_WINDOW_H

#include "client/config.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;

namespace common {
class UpdateChecker;
} // namespace common

namespace client {

class ClientWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit ClientWindow(QWidget* parent = nullptr);
    ~ClientWindow() final;

    // Opens the session window for a validated configuration and connects it; false when no
    // window could be made or it did not start. Tests replace it to see the configurations.
    using Connector = std::function<bool(const Config& config)>;
    void setConnectorForTesting(Connector connector) { connector_ = std::move(connector); }

    static constexpr int kMaxHistorySize = 15;

public Q_SLOTS:
    void onUpdateCheckedFinished(const QByteArray& result);
    void onLanguageChanged(QAction* action);
    void onSettings();
    void onAbout();
    void sessionTypeChanged(int item_index);
    void sessionConfigButtonPressed();
    void connectToHost();
    void onCheckUpdates();
    void onThemeChanged();

protected:
    void closeEvent(QCloseEvent* event) final;

private:
    void createLanguageMenu(const QString& locale);
    void reloadSessionTypes();
    void retranslateUi();
    void onClearHistory();
    static bool openSessionWindow(const Config& config);

    QComboBox* combo_address_;
    QComboBox* combo_session_type_;
    QLabel* label_address_;
    QLabel* label_session_type_;
    QPushButton* button_session_config_;
    QPushButton* button_connect_;
    QMenu* menu_kelto_;
    QMenu* menu_language_;
    QMenu* menu_help_;
    QAction* action_settings_;
    QAction* action_clear_history_;
    QAction* action_exit_;
    QAction* action_check_for_updates_;
    QAction* action_update_settings_;
    QAction* action_about_;

    std::unique_ptr<common::UpdateChecker> update_checker_;
    Connector connector_;

    Q_DISABLE_COPY_MOVE(ClientWindow)
};

} // namespace client

#endif // CLIENT_WINDOW_CLIENT_WINDOW_H
