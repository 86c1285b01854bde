// Opens the session window the connect page asks for: the desktop window with the stored
// configuration of its type, or the window of another type; places it over the main window,
// records the connection in the history once the host begins serving it, and starts the
// connection. The main window shows what was started and counts it.
//
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_SESSION_LAUNCHER_H
#define ALL_IN_ONE_WINDOW_SESSION_LAUNCHER_H

#include "all_in_one/window/connect_page.h"
#include "client/config.h"
#include "proto/desktop.pb.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class AllInOneSettings;
class QWidget;

namespace client {
class SessionWindow;
} // namespace client

namespace kelto {

class SessionLauncher final : public QObject
{
    Q_OBJECT

public:
    // |settings| (the desktop configurations) and |connect_page| (the history) are borrowed and
    // must outlive the launcher; session windows are placed over |window|, the launcher's parent.
    SessionLauncher(AllInOneSettings& settings, ConnectPage* connect_page, QWidget* window);
    ~SessionLauncher() final;

    // Starts the session of |config| in |window|; the default calls connectToHost(). Tests
    // replace it so that no connection is made.
    using SessionStarter = std::function<bool(client::SessionWindow* window, const client::Config& config)>;
    void setSessionStarter(SessionStarter starter) { session_starter_ = std::move(starter); }
    // The warnings of a failed launch; the main window shows them over itself.
    using Warner = std::function<void(const QString& title, const QString& text)>;
    void setWarner(Warner warner) { warner_ = std::move(warner); }

    // Builds the window for |request| and starts its connection. Returns the window, not yet
    // shown, whose connection started (it closes itself when closed); null when none did, after
    // a warning.
    client::SessionWindow* open(const ConnectPage::SessionRequest& request);

Q_SIGNALS:
    // A desktop window of |session_type| changed its configuration.
    void sig_desktopConfigChanged(uint32_t session_type, const proto::desktop::Config& config);
    // |window| was made for a launch, before anything of its own is connected.
    void sig_windowCreated(client::SessionWindow* window);
    // A window started here reached its host at |address_or_id|.
    void sig_connected(const QString& address_or_id);

private:
    AllInOneSettings& settings_;
    ConnectPage* const connect_page_;
    QWidget* const window_;
    SessionStarter session_starter_;
    Warner warner_;

    Q_DISABLE_COPY_MOVE(SessionLauncher)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_SESSION_LAUNCHER_H
