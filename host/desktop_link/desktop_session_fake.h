// The desktop session while no agent is attached: enabling capture or asking for the screen
// yields a temporary video error, and every other request is dropped.

#ifndef HOST_DESKTOP_LINK_DESKTOP_SESSION_FAKE_H
#define HOST_DESKTOP_LINK_DESKTOP_SESSION_FAKE_H

#include "host/desktop_link/desktop_session.h"

namespace host {

class DesktopSessionFake final : public DesktopSession
{
    Q_OBJECT

public:
    explicit DesktopSessionFake(QObject* parent = nullptr);
    ~DesktopSessionFake() final;

    void start() final;
    void control(proto::internal::DesktopControl::Action action) final;
    void configure(const host::DesktopSession::Config& config) final;
    void selectScreen(const proto::desktop::Screen& screen) final;
    void captureScreen() final;
    void setScreenCaptureFps(int fps) final;
    void injectKeyEvent(const proto::desktop::KeyEvent& event) final;
    void injectTextEvent(const proto::desktop::TextEvent& event) final;
    void injectMouseEvent(const proto::desktop::MouseEvent& event) final;
    void injectTouchEvent(const proto::desktop::TouchEvent& event) final;
    void injectClipboardEvent(const proto::desktop::ClipboardEvent& event) final;

private:
    Q_DISABLE_COPY_MOVE(DesktopSessionFake)
};

} // namespace host

#endif // HOST_DESKTOP_LINK_DESKTOP_SESSION_FAKE_H
