#include "host/desktop_link/desktop_session_fake.h"

#include "base/logging.h"

namespace host {

DesktopSessionFake::DesktopSessionFake(QObject* parent)
    : DesktopSession(parent)
{
    LOG(INFO) << "Ctor";
}

DesktopSessionFake::~DesktopSessionFake()
{
    LOG(INFO) << "Dtor";
}

void DesktopSessionFake::start()
{
    LOG(INFO) << "Start called for fake session";
    Q_EMIT sig_desktopSessionStarted();
}

void DesktopSessionFake::control(proto::internal::DesktopControl::Action action)
{
    LOG(INFO) << "CONTROL with action:" << actionToString(action);
    if (action == proto::internal::DesktopControl::ENABLE)
        Q_EMIT sig_screenCaptureError(proto::desktop::VIDEO_ERROR_CODE_TEMPORARY);
}

void DesktopSessionFake::configure(const host::DesktopSession::Config& /* config */) {}

void DesktopSessionFake::selectScreen(const proto::desktop::Screen& /* screen */) {}

void DesktopSessionFake::captureScreen()
{
    Q_EMIT sig_screenCaptureError(proto::desktop::VIDEO_ERROR_CODE_TEMPORARY);
}

void DesktopSessionFake::setScreenCaptureFps(int /* fps */) {}

void DesktopSessionFake::injectKeyEvent(const proto::desktop::KeyEvent& /* event */) {}

void DesktopSessionFake::injectTextEvent(const proto::desktop::TextEvent& /* event */) {}

void DesktopSessionFake::injectMouseEvent(const proto::desktop::MouseEvent& /* event */) {}

void DesktopSessionFake::injectTouchEvent(const proto::desktop::TouchEvent& /* event */) {}

void DesktopSessionFake::injectClipboardEvent(const proto::desktop::ClipboardEvent& /* event */) {}

} // namespace host
