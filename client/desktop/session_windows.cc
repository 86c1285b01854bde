#include "client/desktop/session_windows.h"

#include "base/logging.h"
#include "client/chat/text_chat_session_window.h"
#include "client/desktop/desktop_session_window.h"
#include "client/file_transfer/file_transfer_session_window.h"
#include "client/system_info/system_info_session_window.h"
#include "client/tools/port_forwarding_session_window.h"
#include "client/tools/shell_session_window.h"

#include <algorithm>
#include <iterator>

namespace client {

namespace {

SessionWindow* createDesktopManage(const proto::address_book::SessionConfig& config)
{
    return new DesktopSessionWindow(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, config.desktop_manage());
}

SessionWindow* createDesktopView(const proto::address_book::SessionConfig& config)
{
    return new DesktopSessionWindow(proto::peer::SESSION_TYPE_DESKTOP_VIEW, config.desktop_view());
}

SessionWindow* createFileTransfer(const proto::address_book::SessionConfig& /* config */)
{
    return new FileTransferSessionWindow();
}

SessionWindow* createSystemInfo(const proto::address_book::SessionConfig& /* config */)
{
    return new SystemInfoSessionWindow();
}

SessionWindow* createTextChat(const proto::address_book::SessionConfig& /* config */)
{
    return new TextChatSessionWindow();
}

SessionWindow* createPortForwarding(const proto::address_book::SessionConfig& config)
{
    return new PortForwardingSessionWindow(config.port_forwarding());
}

SessionWindow* createShell(const proto::address_book::SessionConfig& /* config */)
{
    return new ShellSessionWindow(proto::peer::SESSION_TYPE_SHELL);
}

const SessionWindowType kSessionWindowTypes[] = {
    { proto::peer::SESSION_TYPE_DESKTOP_MANAGE, createDesktopManage, true, false },
    { proto::peer::SESSION_TYPE_DESKTOP_VIEW, createDesktopView, true, false },
    { proto::peer::SESSION_TYPE_FILE_TRANSFER, createFileTransfer, true, true },
    { proto::peer::SESSION_TYPE_SYSTEM_INFO, createSystemInfo, true, false },
    { proto::peer::SESSION_TYPE_TEXT_CHAT, createTextChat, true, true },
    { proto::peer::SESSION_TYPE_PORT_FORWARDING, createPortForwarding, false, true },
    { proto::peer::SESSION_TYPE_SHELL, createShell, true, false },
};

} // namespace

std::span<const SessionWindowType> sessionWindowTypes()
{
    return kSessionWindowTypes;
}

const SessionWindowType* findSessionWindowType(uint32_t session_type)
{
    const auto* entry = std::ranges::find_if(kSessionWindowTypes, [session_type](const SessionWindowType& row) {
        return static_cast<uint32_t>(row.type) == session_type;
    });
    return entry != std::end(kSessionWindowTypes) ? entry : nullptr;
}

SessionWindow* createSessionWindow(uint32_t session_type, const proto::address_book::SessionConfig& config)
{
    const SessionWindowType* entry = findSessionWindowType(session_type);
    if (!entry)
    {
        LOG(ERROR) << "Unknown session type: " << session_type;
        return nullptr;
    }
    return entry->create(config);
}

} // namespace client
