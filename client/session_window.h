// Base of every client session window. connectToHost() turns a Config into a running session:
// it asks for missing credentials, makes the session's SessionState, starts a SessionThread on
// which the subclass's client is built, and turns each client status into a line of the status
// dialog. The window itself stays hidden until its client asks for it (sig_showSessionWindow);
// an error status hides and resets it while the status dialog stays up. Closing the status
// dialog closes the window; closing the window ends the session thread.
//
// Subclasses implement createClient() (on the session thread: build the client without a
// parent and wire it to the window with queued connections) and onInternalReset().
// GUI thread.

#ifndef CLIENT_SESSION_WINDOW_H
#define CLIENT_SESSION_WINDOW_H

#include "client/client.h"
#include "client/config.h"
#include "client/session_state.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>

namespace common {
class StatusDialog;
} // namespace common

namespace client {

class SessionThread;

class SessionWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SessionWindow(std::shared_ptr<SessionState> session_state = nullptr,
                           QWidget* parent = nullptr);
    ~SessionWindow() override;

    // False when the user rejected the authorization dialog (nothing was created then).
    bool connectToHost(Config config);

    // The text of a channel error, as the status dialog shows it.
    static QString netErrorToString(base::TcpChannel::ErrorCode error_code);
    // The text of a connection's end: a close by the host says what the host did as far as the
    // client can tell it (it refused the session before it began, or ended it); any other
    // error reads as netErrorToString().
    static QString hostEndingToString(base::TcpChannel::ErrorCode error_code, SessionState::HostStage stage);
    // The text of a router error; empty when nothing is to be shown.
    static QString routerErrorToString(const RouterController::Error& error);

    // For tests and subclasses: the dialog that shows the session's progress.
    common::StatusDialog* statusDialog() const { return status_dialog_; }

public Q_SLOTS:
    void onStatusChanged(client::Client::Status status, const QVariant& data);

Q_SIGNALS:
    void sig_start();
    void sig_connected(const QString& address_or_id);
    // The connection is down (ended, lost, or not made); the status dialog says why. A new
    // connection of the same window brings sig_connected again.
    void sig_disconnected();
    // The host began serving the session (after a person at the host accepted it, where one
    // is asked): what a record of connections that worked waits for.
    void sig_sessionBegun(const QString& address_or_id);

protected:
    std::shared_ptr<SessionState> sessionState() const { return session_state_; }

    // Session thread: builds the session's client (no parent) and wires it to the window.
    virtual Client* createClient() = 0;
    // Returns the window to its state before the session (secondary windows, views).
    virtual void onInternalReset() = 0;

    void closeEvent(QCloseEvent* event) override;

    // The text shown when the connection to the host ends; empty shows nothing (for a session
    // that has said why already, or closes its window itself). By default hostEndingToString().
    virtual QString hostEndingText(base::TcpChannel::ErrorCode error_code, SessionState::HostStage stage) const;
    // Hides and resets the window and shows |message| in the status dialog.
    void onErrorStatus(const QString& message);

private:
    void onClientCreated(Client* client);
    void addMessage(const QString& message);
    QString hostText() const;

    std::shared_ptr<SessionState> session_state_;
    common::StatusDialog* status_dialog_;
    QPointer<Client> client_;
    SessionThread* session_thread_ = nullptr;

    Q_DISABLE_COPY_MOVE(SessionWindow)
};

} // namespace client

#endif // CLIENT_SESSION_WINDOW_H
