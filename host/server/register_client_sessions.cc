// The session types the host serves and the class that serves each: a new session type is
// registered here. Also how a user session joins a desktop client session to its desktop.

#include "host/server/register_client_sessions.h"

#include "host/chat/client_session_text_chat.h"
#include "host/desktop/client_session_desktop.h"
#include "host/desktop_link/desktop_session_manager.h"
#include "host/file_transfer/client_session_file_transfer.h"
#include "host/system_info/client_session_system_info.h"
#include "host/tools/client_session_tools.h"
#include "host/user_session/user_session.h"

#include <QPointer>

#include <utility>

namespace host {

void registerClientSessions()
{
    auto creator = [](base::TcpChannel* channel) -> ClientSession* {
        return new ClientSessionDesktop(channel);
    };
    ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, creator);
    ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_VIEW, creator);
    ClientSession::setCreator(proto::peer::SESSION_TYPE_TEXT_CHAT, [](base::TcpChannel* channel) -> ClientSession* {
        return new ClientSessionTextChat(channel);
    });
    registerFileTransferClientSessions();
    registerSystemInfoClientSessions();
    registerShellAndPortForwardingSessions();

    // The user session joins each desktop client session to its desktop: requests go to the
    // manager, captures and notices come back, each on the receiver's own thread.
    UserSession::DesktopClientBinding binding;
    binding.connect = [](ClientSession* client_session, DesktopSessionManager* manager) {
        auto* session = qobject_cast<ClientSessionDesktop*>(client_session);
        if (!session || !manager)
            return;
        session->setScreen(manager);
        constexpr Qt::ConnectionType kQueued = Qt::QueuedConnection;
        QObject::connect(session, &ClientSessionDesktop::sig_control, manager, &DesktopSessionManager::control, kQueued);
        QObject::connect(session, &ClientSessionDesktop::sig_selectScreen, manager,
                         &DesktopSessionManager::selectScreen, kQueued);
        QObject::connect(session, &ClientSessionDesktop::sig_captureScreen, manager,
                         &DesktopSessionManager::captureScreen, kQueued);
        QObject::connect(session, &ClientSessionDesktop::sig_captureFpsChanged, manager,
                         &DesktopSessionManager::setScreenCaptureFps, kQueued);
        QObject::connect(session, &ClientSessionDesktop::sig_injectKeyEvent, manager,
                         &DesktopSessionManager::injectKeyEvent, kQueued);
        QObject::connect(session, &ClientSessionDesktop::sig_injectTextEvent, manager,
                         &DesktopSessionManager::injectTextEvent, kQueued);
        QObject::connect(session, &ClientSessionDesktop::sig_injectMouseEvent, manager,
                         &DesktopSessionManager::injectMouseEvent, kQueued);
        QObject::connect(session, &ClientSessionDesktop::sig_injectTouchEvent, manager,
                         &DesktopSessionManager::injectTouchEvent, kQueued);
        QObject::connect(session, &ClientSessionDesktop::sig_injectClipboardEvent, manager,
                         &DesktopSessionManager::injectClipboardEvent, kQueued);

        QObject::connect(manager, &DesktopSessionManager::sig_screenCaptured, session,
                         &ClientSessionDesktop::receiveScreen, kQueued);
        QObject::connect(manager, &DesktopSessionManager::sig_screenCaptureError, session,
                         &ClientSessionDesktop::setVideoErrorCode, kQueued);
        QObject::connect(manager, &DesktopSessionManager::sig_audioCaptured, session,
                         &ClientSessionDesktop::encodeAudio, kQueued);
        QObject::connect(manager, &DesktopSessionManager::sig_cursorPositionChanged, session,
                         &ClientSessionDesktop::sendCursorPosition, kQueued);
        QObject::connect(manager, &DesktopSessionManager::sig_screenListChanged, session,
                         &ClientSessionDesktop::sendScreenList, kQueued);
        QObject::connect(manager, &DesktopSessionManager::sig_screenTypeChanged, session,
                         &ClientSessionDesktop::sendScreenType, kQueued);
        QObject::connect(manager, &DesktopSessionManager::sig_clipboardEvent, session,
                         &ClientSessionDesktop::sendClipboardEvent, kQueued);
    };
    binding.config = [](ClientSession* client_session) {
        if (auto* session = qobject_cast<ClientSessionDesktop*>(client_session))
            return session->desktopConfig();
        return DesktopSession::Config();
    };
    binding.setVideoErrorCode = [](ClientSession* client_session, proto::desktop::VideoErrorCode code) {
        QPointer<ClientSessionDesktop> session = qobject_cast<ClientSessionDesktop*>(client_session);
        if (!session)
            return;
        QMetaObject::invokeMethod(session.data(), [session, code]() {
            if (session)
                session->setVideoErrorCode(code);
        }, Qt::QueuedConnection);
    };
    UserSession::setDesktopClientBinding(std::move(binding));
}

} // namespace host
