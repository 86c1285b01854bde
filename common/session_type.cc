#include "common/session_type.h"

#include "proto/peer.pb.h"

#include <QCoreApplication>

namespace common {

namespace {

struct SessionTypeText
{
    uint32_t type;
    const char* long_name;
    const char* short_name;
    const char* icon;
};

const SessionTypeText kSessionTypes[] = {
    { proto::peer::SESSION_TYPE_DESKTOP_MANAGE, QT_TRANSLATE_NOOP("SessionType", "Desktop Manage"),
      QT_TRANSLATE_NOOP("SessionType", "Manage"), ":/img/workstation.svg" },
    { proto::peer::SESSION_TYPE_DESKTOP_VIEW, QT_TRANSLATE_NOOP("SessionType", "Desktop View"),
      QT_TRANSLATE_NOOP("SessionType", "View"), ":/img/computer.svg" },
    { proto::peer::SESSION_TYPE_FILE_TRANSFER, QT_TRANSLATE_NOOP("SessionType", "File Transfer"),
      QT_TRANSLATE_NOOP("SessionType", "Files"), ":/img/file-explorer.svg" },
    { proto::peer::SESSION_TYPE_SYSTEM_INFO,
      QT_TRANSLATE_NOOP("SessionType", "System Information"),
      QT_TRANSLATE_NOOP("SessionType", "Info"), ":/img/system-information.svg" },
    { proto::peer::SESSION_TYPE_TEXT_CHAT, QT_TRANSLATE_NOOP("SessionType", "Text Chat"),
      QT_TRANSLATE_NOOP("SessionType", "Chat"), ":/img/chat.svg" },
    { proto::peer::SESSION_TYPE_PORT_FORWARDING,
      QT_TRANSLATE_NOOP("SessionType", "Port Forwarding"),
      QT_TRANSLATE_NOOP("SessionType", "Ports"), ":/img/ethernet-off.svg" },
    { proto::peer::SESSION_TYPE_SHELL, QT_TRANSLATE_NOOP("SessionType", "Remote Shell"),
      QT_TRANSLATE_NOOP("SessionType", "Shell"), ":/img/terminal.svg" },
};

const SessionTypeText* find(uint32_t session_type)
{
    for (const SessionTypeText& entry : kSessionTypes)
    {
        if (entry.type == session_type)
            return &entry;
    }
    return nullptr;
}

} // namespace

QString sessionTypeToString(uint32_t session_type)
{
    const SessionTypeText* entry = find(session_type);
    return QCoreApplication::translate("SessionType", entry ? entry->long_name : "");
}

QString sessionTypeToShortString(uint32_t session_type)
{
    const SessionTypeText* entry = find(session_type);
    return QCoreApplication::translate("SessionType", entry ? entry->short_name : "");
}

QString sessionTypeIconPath(uint32_t session_type)
{
    const SessionTypeText* entry = find(session_type);
    return entry ? QString::fromLatin1(entry->icon) : QString();
}

} // namespace common
