#include "common/session_type.h"

#include <QCoreApplication>

#include <algorithm>
#include <iterator>
#include <numeric>

namespace common {

namespace {

const SessionTypeInfo kSessionTypes[] = {
    { proto::peer::SESSION_TYPE_DESKTOP_MANAGE, QT_TRANSLATE_NOOP("SessionType", "Desktop Manage"),
      QT_TRANSLATE_NOOP("SessionType", "Manage"), ":/img/workstation.svg", "desktop_manage", 0 },
    { proto::peer::SESSION_TYPE_DESKTOP_VIEW, QT_TRANSLATE_NOOP("SessionType", "Desktop View"),
      QT_TRANSLATE_NOOP("SessionType", "View"), ":/img/computer.svg", "desktop_view", 1 },
    { proto::peer::SESSION_TYPE_FILE_TRANSFER, QT_TRANSLATE_NOOP("SessionType", "File Transfer"),
      QT_TRANSLATE_NOOP("SessionType", "Files"), ":/img/file-explorer.svg", "file_transfer", 2 },
    { proto::peer::SESSION_TYPE_SYSTEM_INFO,
      QT_TRANSLATE_NOOP("SessionType", "System Information"),
      QT_TRANSLATE_NOOP("SessionType", "Info"), ":/img/system-information.svg", "system_info", 3 },
    { proto::peer::SESSION_TYPE_TEXT_CHAT, QT_TRANSLATE_NOOP("SessionType", "Text Chat"),
      QT_TRANSLATE_NOOP("SessionType", "Chat"), ":/img/chat.svg", "text_chat", 4 },
    { proto::peer::SESSION_TYPE_PORT_FORWARDING,
      QT_TRANSLATE_NOOP("SessionType", "Port Forwarding"),
      QT_TRANSLATE_NOOP("SessionType", "Ports"), ":/img/ethernet-off.svg", "port_forwarding", 6 },
    { proto::peer::SESSION_TYPE_SHELL, QT_TRANSLATE_NOOP("SessionType", "Remote Shell"),
      QT_TRANSLATE_NOOP("SessionType", "Shell"), ":/img/terminal.svg", "shell", 5 },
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
