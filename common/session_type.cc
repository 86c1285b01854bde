#include "common/session_type.h"

#include <QCoreApplication>

#include <algorithm>
#include <iterator>
#include <numeric>

namespace common {

namespace {

const SessionTypeInfo kSessionTypes[] = {
    { .type = proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
      .name = QT_TRANSLATE_NOOP("SessionType", "Desktop Manage"),
      .short_name = QT_TRANSLATE_NOOP("SessionType", "Manage"),
      .icon = ":/img/workstation.svg",
      .key = "desktop_manage",
      .account_order = 0,
      .account_label = QT_TRANSLATE_NOOP("SessionType", "🖥️ Desktop Control"),
      .account_plain = QT_TRANSLATE_NOOP("SessionType", "Desktop Control"),
      .one_time_default = true,
      .binds_desktop = true,
      .ends_with_user_session = false,
      .property_page = true,
      .toolbar_request = nullptr },
    { .type = proto::peer::SESSION_TYPE_DESKTOP_VIEW,
      .name = QT_TRANSLATE_NOOP("SessionType", "Desktop View"),
      .short_name = QT_TRANSLATE_NOOP("SessionType", "View"),
      .icon = ":/img/computer.svg",
      .key = "desktop_view",
      .account_order = 1,
      .account_label = QT_TRANSLATE_NOOP("SessionType", "👁️ Desktop View"),
      .account_plain = QT_TRANSLATE_NOOP("SessionType", "Desktop View"),
      .one_time_default = true,
      .binds_desktop = true,
      .ends_with_user_session = false,
      .property_page = true,
      .toolbar_request = nullptr },
    { .type = proto::peer::SESSION_TYPE_FILE_TRANSFER,
      .name = QT_TRANSLATE_NOOP("SessionType", "File Transfer"),
      .short_name = QT_TRANSLATE_NOOP("SessionType", "Files"),
      .icon = ":/img/file-explorer.svg",
      .key = "file_transfer",
      .account_order = 2,
      .account_label = QT_TRANSLATE_NOOP("SessionType", "📁 File Transfer"),
      .account_plain = QT_TRANSLATE_NOOP("SessionType", "File Transfer"),
      .one_time_default = true,
      .binds_desktop = false,
      .ends_with_user_session = true,
      .property_page = false,
      .toolbar_request = "File transfer requested" },
    { .type = proto::peer::SESSION_TYPE_SYSTEM_INFO,
      .name = QT_TRANSLATE_NOOP("SessionType", "System Information"),
      .short_name = QT_TRANSLATE_NOOP("SessionType", "Info"),
      .icon = ":/img/system-information.svg",
      .key = "system_info",
      .account_order = 3,
      .account_label = QT_TRANSLATE_NOOP("SessionType", "📊 System Information"),
      .account_plain = QT_TRANSLATE_NOOP("SessionType", "System Info"),
      .one_time_default = true,
      .binds_desktop = false,
      .ends_with_user_session = false,
      .property_page = false,
      .toolbar_request = nullptr },
    { .type = proto::peer::SESSION_TYPE_TEXT_CHAT,
      .name = QT_TRANSLATE_NOOP("SessionType", "Text Chat"),
      .short_name = QT_TRANSLATE_NOOP("SessionType", "Chat"),
      .icon = ":/img/chat.svg",
      .key = "text_chat",
      .account_order = 4,
      .account_label = QT_TRANSLATE_NOOP("SessionType", "💬 Text Chat"),
      .account_plain = QT_TRANSLATE_NOOP("SessionType", "Text Chat"),
      .one_time_default = true,
      .binds_desktop = false,
      .ends_with_user_session = false,
      .property_page = false,
      .toolbar_request = "Text chat requested" },
    { .type = proto::peer::SESSION_TYPE_PORT_FORWARDING,
      .name = QT_TRANSLATE_NOOP("SessionType", "Port Forwarding"),
      .short_name = QT_TRANSLATE_NOOP("SessionType", "Ports"),
      .icon = ":/img/ethernet-off.svg",
      .key = "port_forwarding",
      .account_order = 6,
      .account_label = QT_TRANSLATE_NOOP("SessionType", "🔄 Port Forwarding"),
      .account_plain = QT_TRANSLATE_NOOP("SessionType", "Port Forwarding"),
      .one_time_default = false,
      .binds_desktop = false,
      .ends_with_user_session = false,
      .property_page = true,
      .toolbar_request = "Port forwarding requested" },
    { .type = proto::peer::SESSION_TYPE_SHELL,
      .name = QT_TRANSLATE_NOOP("SessionType", "Remote Shell"),
      .short_name = QT_TRANSLATE_NOOP("SessionType", "Shell"),
      .icon = ":/img/terminal.svg",
      .key = "shell",
      .account_order = 5,
      .account_label = QT_TRANSLATE_NOOP("SessionType", "🖱️ Remote Terminal"),
      .account_plain = QT_TRANSLATE_NOOP("SessionType", "Remote Terminal"),
      .one_time_default = false,
      .binds_desktop = false,
      .ends_with_user_session = false,
      .property_page = false,
      .toolbar_request = nullptr },
};

} // namespace

std::span<const SessionTypeInfo> sessionTypes()
{
    return kSessionTypes;
}

std::vector<const SessionTypeInfo*> accountSessionTypes()
{
    std::vector<const SessionTypeInfo*> types;
    for (const SessionTypeInfo& entry : kSessionTypes)
        types.push_back(&entry);
    std::stable_sort(types.begin(), types.end(), [](const SessionTypeInfo* a, const SessionTypeInfo* b) {
        return a->account_order < b->account_order;
    });
    return types;
}

uint32_t allSessionTypes()
{
    return std::accumulate(std::begin(kSessionTypes), std::end(kSessionTypes), uint32_t{ 0 },
                           [](uint32_t mask, const SessionTypeInfo& entry) {
                               return mask | static_cast<uint32_t>(entry.type);
                           });
}

const SessionTypeInfo* findSessionType(uint32_t session_type)
{
    for (const SessionTypeInfo& entry : kSessionTypes)
    {
        if (static_cast<uint32_t>(entry.type) == session_type)
            return &entry;
    }
    return nullptr;
}

QString sessionTypeToString(uint32_t session_type)
{
    const SessionTypeInfo* entry = findSessionType(session_type);
    return QCoreApplication::translate("SessionType", entry ? entry->name : "");
}

QString sessionTypeToShortString(uint32_t session_type)
{
    const SessionTypeInfo* entry = findSessionType(session_type);
    return QCoreApplication::translate("SessionType", entry ? entry->short_name : "");
}

QString sessionTypeIconPath(uint32_t session_type)
{
    const SessionTypeInfo* entry = findSessionType(session_type);
    return entry ? QString::fromLatin1(entry->icon) : QString();
}

} // namespace common
