#include "host/desktop_link/desktop_session.h"

namespace host {

// static
const char* DesktopSession::actionToString(proto::internal::DesktopControl::Action action)
{
    switch (action)
    {
        case proto::internal::DesktopControl::UNKNOWN:
            return "UNKNOWN";
        case proto::internal::DesktopControl::DISABLE:
            return "DISABLE";
        case proto::internal::DesktopControl::ENABLE:
            return "ENABLE";
        case proto::internal::DesktopControl::LOGOFF:
            return "LOGOFF";
        case proto::internal::DesktopControl::LOCK:
            return "LOCK";
        default:
            return "proto::internal::DesktopControl::Action(UNKNOWN)";
    }
}

// static
void DesktopSession::registerMetaTypes()
{
    qRegisterMetaType<host::DesktopSession::Config>();
    qRegisterMetaType<std::shared_ptr<const base::Frame>>();
    qRegisterMetaType<std::shared_ptr<const base::MouseCursor>>();
    qRegisterMetaType<proto::desktop::VideoErrorCode>();
    qRegisterMetaType<proto::desktop::AudioPacket>();
    qRegisterMetaType<proto::desktop::CursorPosition>();
    qRegisterMetaType<proto::desktop::ScreenList>();
    qRegisterMetaType<proto::desktop::ScreenType>();
    qRegisterMetaType<proto::desktop::ClipboardEvent>();
    qRegisterMetaType<proto::desktop::KeyEvent>();
    qRegisterMetaType<proto::desktop::TextEvent>();
    qRegisterMetaType<proto::desktop::MouseEvent>();
    qRegisterMetaType<proto::desktop::TouchEvent>();
    qRegisterMetaType<proto::desktop::Screen>();
    qRegisterMetaType<proto::internal::DesktopControl::Action>();
}

} // namespace host
