// The desktop of one login session as its user session drives it: the desktop session manager
// (made at the user session's first start, a child of the user session) and the holds the
// person at the host puts on it. Before the manager exists every call logs that there is none
// and does nothing.
//
// Threading: the user session's thread.

#ifndef HOST_USER_SESSION_USER_DESKTOP_H
#define HOST_USER_SESSION_USER_DESKTOP_H

#include "base/win/session_status.h"
#include "host/desktop_link/desktop_session.h"
#include "host/desktop_link/desktop_session_manager.h"
#include "host/user_session/accepted_client.h"
#include "proto/desktop.pb.h"

#include <QList>

#include <functional>

namespace host {

class ClientSession;

// What a user session needs of a desktop client session. Their class belongs to the desktop
// library, which builds on this one; it fills these in when it registers its session types,
// before any connection is served.
struct DesktopClientBinding
{
    // Connects the session and the manager both ways, queued.
    std::function<void(ClientSession* session, DesktopSessionManager* manager)> connect;
    // The session's seven desktop settings.
    std::function<DesktopSession::Config(ClientSession* session)> config;
    // Makes the session report |code| to its client (a queued call on its thread).
    std::function<void(ClientSession* session, proto::desktop::VideoErrorCode code)> setVideoErrorCode;
};

class UserDesktop
{
public:
    // |session_id| is the user session's own, which follows its login session; it outlives this.
    explicit UserDesktop(const base::SessionId& session_id) : session_id_(session_id) {}

    // Whether a client session of |type| shows this desktop (and counts for its holds).
    static bool showsDesktop(proto::peer::SessionType type);

    // Makes the manager, a child of |parent|, unless it exists; true when it was made now.
    bool create(QObject* parent);
    // Null before create().
    DesktopSessionManager* manager() const { return manager_; }
    // The holds in force; none before create().
    DesktopHolds holds() const { return manager_ ? manager_->holds() : DesktopHolds(); }

    void attach();
    void detach();
    void addClient(ClientSession* client_session, const DesktopClientBinding& binding);
    void enable(bool enable);
    // Each changes one hold; false (logged) without a manager.
    bool setPaused(bool paused) { return setHold(&DesktopHolds::paused, paused); }
    bool setMouseLock(bool lock) { return setHold(&DesktopHolds::mouse_lock, lock); }
    bool setKeyboardLock(bool lock) { return setHold(&DesktopHolds::keyboard_lock, lock); }
    // The last desktop client went: the agent stops sending, at the default capture rate for
    // the next client, and the holds end with the clients they were put on for. False (logged)
    // without a manager.
    bool releaseClients();
    // Gives the desktop the settings the desktop clients among |clients| want (one client's
    // wish holds for all) and asks for a picture; nothing while paused.
    void configure(const QList<AcceptedClient>& clients, const DesktopClientBinding& binding);

private:
    bool setHold(bool DesktopHolds::*hold, bool value);
    // The manager, or null after the one log line that says there is none.
    DesktopSessionManager* checkedManager() const;
    // The same, and null after a log line when the desktop client sessions are not |registered|.
    DesktopSessionManager* registeredManager(bool registered) const;

    const base::SessionId& session_id_;
    DesktopSessionManager* manager_ = nullptr;

    Q_DISABLE_COPY_MOVE(UserDesktop)
};

} // namespace host

#endif // HOST_USER_SESSION_USER_DESKTOP_H
