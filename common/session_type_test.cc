#include "common/session_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Every type of the table is one single-bit value of the enum, named, with an icon, a key and its
// own place among the accounts' types; together they are every session an account can be granted.
TEST(SessionTypeTest, TableCoversEveryTypeOnce)
{
    uint32_t seen = 0;
    std::vector<int> orders;
    for (const SessionTypeInfo& entry : sessionTypes())
    {
        const uint32_t bit = static_cast<uint32_t>(entry.type);
        SCOPED_TRACE(bit);
        EXPECT_TRUE(proto::peer::SessionType_IsValid(entry.type));
        EXPECT_EQ(bit & (bit - 1), 0u);
        EXPECT_EQ(seen & bit, 0u);
        seen |= bit;
        EXPECT_FALSE(sessionTypeToString(bit).isEmpty());
        EXPECT_FALSE(sessionTypeIconPath(bit).isEmpty());
        EXPECT_NE(entry.key[0], '\0');
        EXPECT_EQ(findSessionType(bit), &entry);
        orders.push_back(entry.account_order);
    }
    EXPECT_EQ(allSessionTypes(), seen);
    EXPECT_EQ(allSessionTypes(), static_cast<uint32_t>(proto::peer::SESSION_TYPE_ALL));
    std::sort(orders.begin(), orders.end());
    EXPECT_EQ(std::adjacent_find(orders.begin(), orders.end()), orders.end());
}

// The session-type boxes follow the values; the account pickers put the shell before port
// forwarding.
TEST(SessionTypeTest, PickerOrders)
{
    std::vector<uint32_t> boxes;
    for (const SessionTypeInfo& entry : sessionTypes())
        boxes.push_back(entry.type);
    EXPECT_EQ(boxes, (std::vector<uint32_t>{ 1, 2, 4, 8, 16, 32, 64 }));

    std::vector<uint32_t> accounts;
    std::vector<std::string> keys;
    for (const SessionTypeInfo* entry : accountSessionTypes())
    {
        accounts.push_back(entry->type);
        keys.push_back(entry->key);
    }
    EXPECT_EQ(accounts, (std::vector<uint32_t>{ 1, 2, 4, 8, 16, 64, 32 }));
    EXPECT_EQ(keys, (std::vector<std::string>{ "desktop_manage", "desktop_view", "file_transfer",
                                               "system_info", "text_chat", "shell", "port_forwarding" }));
}

} // namespace
} // namespace common
