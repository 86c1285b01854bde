// The suite's main window: the connect page where a person types another computer's ID or
// address and starts a session, and the status of the sessions it started.
// GUI thread.

#ifndef ALL_IN_ONE_MAIN_WINDOW_H
#define ALL_IN_ONE_MAIN_WINDOW_H

#include "all_in_one/all_in_one_settings.h"
#include "client/config.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace client {
class SessionWindow;
} // namespace client

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(const QString& settings_path = QString(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // What the typed text of the connect form means: a host ID (all decimal digits, reached
    // through the router) or a network address with an optional port, "[v6]:port" included.
    struct Target
    {
        bool is_host_id = false;
        QString host;   // The digits, or the host part of an address.
        uint16_t port = 0; // 0: the address is invalid.
    };
    static Target classifyInput(const QString& text);

    // Starts the session of |config| in |window|; the default calls connectToHost(). Tests
    // replace it so that no connection is made.
    using SessionStarter = std::function<bool(client::SessionWindow* window, const client::Config& config)>;
    void setSessionStarterForTesting(SessionStarter starter) { session_starter_ = std::move(starter); }
    // Shows a warning; the default is a message box. Tests record the texts instead.
    using Warner = std::function<void(const QString& title, const QString& text)>;
    void setWarnerForTesting(Warner warner) { warner_ = std::move(warner); }

    AllInOneSettings& settings() { return settings_; }
    QLineEdit* deviceIdEdit() const { return device_id_edit_; }
    QLineEdit* userNameEdit() const { return user_name_edit_; }
    QLineEdit* passwordEdit() const { return password_edit_; }
    QPushButton* connectButton() const { return connect_button_; }
    QLabel* statusLabel() const { return status_label_; }

public Q_SLOTS:
    void startSession(int session_type_index);
    void onConnect();
    void onDesktopConfigChanged(uint32_t session_type,
                                const proto::desktop::Config& config);
    // Brings the window to the front (a second start of the program asks for this).
    void showAndRaise();

Q_SIGNALS:
    // A session window was created and handed its configuration.
    void sig_sessionStarted(client::SessionWindow* window, const client::Config& config);

private:
    void warn(const QString& title, const QString& text);
    void onConnectionStatusChanged();
    QWidget* createConnectPage();

    AllInOneSettings settings_;
    SessionStarter session_starter_;
    Warner warner_;

    QStackedWidget* pages_ = nullptr;
    QLineEdit* device_id_edit_ = nullptr;
    QLineEdit* user_name_edit_ = nullptr;
    QLineEdit* password_edit_ = nullptr;
    QPushButton* connect_button_ = nullptr;
    QLabel* status_label_ = nullptr;

    // Session windows started here that have connected and still exist.
    QList<QObject*> connected_windows_;
    QString last_connected_address_;
};

#endif // ALL_IN_ONE_MAIN_WINDOW_H
