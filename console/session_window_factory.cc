#include "console/session_window_factory.h"

#include "base/logging.h"
#include "client/desktop/desktop_session_window.h"
#include "client/file_transfer/file_transfer_session_window.h"
#include "client/tools/port_forwarding_session_window.h"
#include "client/tools/shell_session_window.h"
#include "client/system_info/system_info_session_window.h"
#include "client/chat/text_chat_session_window.h"

namespace console {

client::SessionWindow* createSessionWindow(uint32_t session_type,
                                           const proto::address_book::SessionConfig& session_config)
{
    switch (session_type)
    {
        case proto::peer::SESSION_TYPE_DESKTOP_MANAGE:
            return new client::DesktopSessionWindow(proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
                                                    session_config.desktop_manage());
        case proto::peer::SESSION_TYPE_DESKTOP_VIEW:
            return new client::DesktopSessionWindow(proto::peer::SESSION_TYPE_DESKTOP_VIEW,
                                                    session_config.desktop_view());
        case proto::peer::SESSION_TYPE_FILE_TRANSFER:
            return new client::FileTransferSessionWindow();
        case proto::peer::SESSION_TYPE_TEXT_CHAT:
            return new client::TextChatSessionWindow();
        case proto::peer::SESSION_TYPE_PORT_FORWARDING:
            return new client::PortForwardingSessionWindow(session_config.port_forwarding());
        case proto::peer::SESSION_TYPE_SHELL:
            return new client::ShellSessionWindow(session_type);
        case proto::peer::SESSION_TYPE_SYSTEM_INFO:
            return new client::SystemInfoSessionWindow();
        default:
            LOG(ERROR) << "Unknown session type: " << session_type;
            return nullptr;
    }
}

} // namespace console
