// One user session's desktop as the service sees it: the link to the desktop agent, or a fake
// session while no agent is attached. The desktop session manager forwards the desktop client
// sessions' requests to it and re-emits its signals.
// Threading: lives on the manager's thread; signals reach client sessions as queued calls.

#ifndef HOST_DESKTOP_LINK_DESKTOP_SESSION_H
#define HOST_DESKTOP_LINK_DESKTOP_SESSION_H

#include "base/desktop/frame.h"
#include "base/desktop/mouse_cursor.h"
#include "proto/desktop.pb.h"
#include "proto/internal_desktop.pb.h"

#include <QObject>

#include <memory>

namespace host {

class DesktopSession : public QObject
{
    Q_OBJECT

public:
    // The desktop settings, in the field order of proto::internal::Configure.
    struct Config
    {
        bool disable_font_smoothing = false;
        bool disable_wallpaper = false;
        bool disable_effects = false;
        bool block_input = false;
        bool lock_at_disconnect = false;
        bool clear_clipboard = false;
        bool cursor_position = false;

        bool operator==(const Config& other) const = default;
    };

    explicit DesktopSession(QObject* parent = nullptr) : QObject(parent) {}
    ~DesktopSession() override = default;

    virtual void start() = 0;
    virtual void control(proto::internal::DesktopControl::Action action) = 0;
    virtual void configure(const host::DesktopSession::Config& config) = 0;
    virtual void selectScreen(const proto::desktop::Screen& screen) = 0;
    virtual void captureScreen() = 0;
    virtual void setScreenCaptureFps(int fps) = 0;
    virtual void injectKeyEvent(const proto::desktop::KeyEvent& event) = 0;
    virtual void injectTextEvent(const proto::desktop::TextEvent& event) = 0;
    virtual void injectMouseEvent(const proto::desktop::MouseEvent& event) = 0;
    virtual void injectTouchEvent(const proto::desktop::TouchEvent& event) = 0;
    virtual void injectClipboardEvent(const proto::desktop::ClipboardEvent& event) = 0;

    // The printed name of a control action.
    static const char* actionToString(proto::internal::DesktopControl::Action action);

    // Registers the types of the signals below for queued connections (idempotent).
    static void registerMetaTypes();

Q_SIGNALS:
    void sig_desktopSessionStarted();
    void sig_desktopSessionStopped();
    // Either may be null; a null cursor means that the shape did not change. Both are shared
    // and never changed after they are emitted, so receivers on other threads may keep them.
    void sig_screenCaptured(std::shared_ptr<const base::Frame> frame,
                            std::shared_ptr<const base::MouseCursor> cursor);
    void sig_screenCaptureError(proto::desktop::VideoErrorCode error_code);
    void sig_audioCaptured(const proto::desktop::AudioPacket& audio_packet);
    void sig_cursorPositionChanged(const proto::desktop::CursorPosition& cursor_position);
    void sig_screenListChanged(const proto::desktop::ScreenList& list);
    void sig_screenTypeChanged(const proto::desktop::ScreenType& type);
    void sig_clipboardEvent(const proto::desktop::ClipboardEvent& event);

private:
    Q_DISABLE_COPY_MOVE(DesktopSession)
};

} // namespace host

#endif // HOST_DESKTOP_LINK_DESKTOP_SESSION_H
