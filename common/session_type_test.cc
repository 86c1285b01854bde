#include "common/session_type.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(SessionTypeTest, Names)
{
    struct Case
    {
        uint32_t type;
        const char* long_name;
        const char* short_name;
        const char* icon;
    } const cases[] = {
        { 1, "Desktop Manage", "Manage", ":/img/workstation.svg" },
        { 2, "Desktop View", "View", ":/img/computer.svg" },
        { 4, "File Transfer", "Files", ":/img/file-explorer.svg" },
        { 8, "System Information", "Info", ":/img/system-information.svg" },
        { 16, "Text Chat", "Chat", ":/img/chat.svg" },
        { 32, "Port Forwarding", "Ports", ":/img/ethernet-off.svg" },
        { 64, "Remote Shell", "Shell", ":/img/terminal.svg" },
        // Not exactly one known type.
        { 0, "", "", "" },
        { 3, "", "", "" },
        { 127, "", "", "" },
        { 128, "", "", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(sessionTypeToString(c.type), QString(c.long_name));
        EXPECT_EQ(sessionTypeToShortString(c.type), QString(c.short_name));
        EXPECT_EQ(sessionTypeIconPath(c.type), QString(c.icon));
    }
}

} // namespace
} // namespace common
