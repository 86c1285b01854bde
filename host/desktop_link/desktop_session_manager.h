// Keeps the one desktop session of a user session: starts the desktop agent inside the session,
// waits for its connection under a one-minute attach time-out, forwards the desktop client
// sessions' requests to the current session subject to three gates (mouse lock, keyboard lock,
// pause) and re-emits the session's signals. While no agent is attached (also while the first
// one starts) a fake session stands in. Only the agent process this manager started may attach.
// An agent that ends before it links, cannot be started or does not link within the time-out
// is a failed start: the manager detaches and emits sig_desktopSessionStartFailed, and the user
// session decides about the next start.
//
// States: STOPPED -attach-> STARTING -agent connected-> ATTACHED; STARTING/ATTACHED -detach->
// DETACHED -attach-> STARTING; STARTING -failed start-> DETACHED; DETACHED -time-out-> STOPPED;
// STARTING/ATTACHED/DETACHED -error-> STOPPED.
// Threading: lives on its user session's thread (the host server's).

#ifndef HOST_DESKTOP_LINK_DESKTOP_SESSION_MANAGER_H
#define HOST_DESKTOP_LINK_DESKTOP_SESSION_MANAGER_H

#include "base/source_location.h"
#include "base/win/session_status.h"
#include "host/desktop_link/desktop_session.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace base {
class IpcServer;
} // namespace base

namespace host {

class DesktopSessionProcess;

// The person's holds on a desktop: while it is paused nothing reaches the agent, and each lock
// keeps that input away from it.
struct DesktopHolds
{
    bool paused = false;
    bool mouse_lock = false;
    bool keyboard_lock = false;
};

class DesktopSessionManager final : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        STOPPED = 0,
        STARTING = 1,
        STOPPING = 2,
        DETACHED = 3,
        ATTACHED = 4
    };
    Q_ENUM(State)

    explicit DesktopSessionManager(QObject* parent = nullptr);
    ~DesktopSessionManager() final;

    void attachSession(const base::SourceLocation& location, base::SessionId session_id);
    void dettachSession(const base::SourceLocation& location);

    State state() const { return state_; }
    // The process id of the agent started last, -1 when none is held.
    int64_t agentPid() const;
    base::SessionId sessionId() const { return session_id_; }
    // The attach time-out in milliseconds (tests shorten it).
    void setAttachTimeoutForTesting(int milliseconds) { attach_timeout_ms_ = milliseconds; }
    // The same for every manager made afterwards; 0 restores the minute.
    static void setDefaultAttachTimeoutForTesting(int milliseconds);

    static int defaultCaptureFps();
    static int maxCaptureFps();

    // The holds of the person at the host, set by the user session; the requests of the
    // desktop client sessions pass them.
    const DesktopHolds& holds() const { return holds_; }
    void setHolds(const DesktopHolds& holds) { holds_ = holds; }

public Q_SLOTS:
    void control(proto::internal::DesktopControl::Action action);
    void configure(const host::DesktopSession::Config& config);
    void selectScreen(const proto::desktop::Screen& screen);
    void captureScreen();
    void setScreenCaptureFps(int fps);
    void injectKeyEvent(const proto::desktop::KeyEvent& event);
    void injectTextEvent(const proto::desktop::TextEvent& event);
    void injectMouseEvent(const proto::desktop::MouseEvent& event);
    void injectTouchEvent(const proto::desktop::TouchEvent& event);
    void injectClipboardEvent(const proto::desktop::ClipboardEvent& event);

Q_SIGNALS:
    void sig_desktopSessionStarted();
    void sig_desktopSessionStopped();
    void sig_screenCaptured(std::shared_ptr<const base::Frame> frame,
                            std::shared_ptr<const base::MouseCursor> cursor);
    void sig_screenCaptureError(proto::desktop::VideoErrorCode error_code);
    void sig_audioCaptured(const proto::desktop::AudioPacket& audio_packet);
    void sig_cursorPositionChanged(const proto::desktop::CursorPosition& cursor_position);
    void sig_screenListChanged(const proto::desktop::ScreenList& list);
    void sig_screenTypeChanged(const proto::desktop::ScreenType& type);
    void sig_clipboardEvent(const proto::desktop::ClipboardEvent& event);
    // The agent started last went without linking (see above).
    void sig_desktopSessionStartFailed();

private Q_SLOTS:
    void onNewIpcConnection();
    void onErrorOccurred();

private:
    void onAgentProcessEnded(int64_t pid);
    void onAgentStartFailed();
    void startDesktopSession();
    void setState(const base::SourceLocation& location, State state);
    void startAttachTimer();

    QPointer<base::IpcServer> ipc_server_;
    QPointer<DesktopSession> session_;
    QTimer* attach_timer_;
    int attach_timeout_ms_;
    std::unique_ptr<DesktopSessionProcess> session_process_;
    State state_ = State::STOPPED;
    DesktopHolds holds_;
    base::SessionId session_id_ = 0xFFFFFFFF;

    Q_DISABLE_COPY_MOVE(DesktopSessionManager)
};

} // namespace host

#endif // HOST_DESKTOP_LINK_DESKTOP_SESSION_MANAGER_H
