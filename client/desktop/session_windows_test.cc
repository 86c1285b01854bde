#include "client/desktop/session_windows.h"

#include "client/session_window.h"
#include "common/session_type.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace client {
namespace {

// Every session type the windows list has a window here, of the type's class.
TEST(SessionWindowsTest, EveryTypeMakesItsWindow)
{
    const std::pair<uint32_t, const char*> cases[] = {
        { 1, "client::DesktopSessionWindow" },     { 2, "client::DesktopSessionWindow" },
        { 4, "client::FileTransferSessionWindow" }, { 8, "client::SystemInfoSessionWindow" },
        { 16, "client::TextChatSessionWindow" },    { 32, "client::PortForwardingSessionWindow" },
        { 64, "client::ShellSessionWindow" },
    };
    ASSERT_EQ(std::size(cases), common::sessionTypes().size());
    for (const auto& [type, window_class] : cases)
    {
        SCOPED_TRACE(type);
        ASSERT_NE(common::findSessionType(type), nullptr);
        std::unique_ptr<SessionWindow> window(createSessionWindow(type, proto::address_book::SessionConfig()));
        ASSERT_NE(window, nullptr);
        EXPECT_STREQ(window->metaObject()->className(), window_class);
    }
}

TEST(SessionWindowsTest, OtherValuesMakeNoWindow)
{
    for (uint32_t type : { 0u, 3u, 127u, 128u })
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(findSessionWindowType(type), nullptr);
        EXPECT_EQ(createSessionWindow(type, proto::address_book::SessionConfig()), nullptr);
    }
}

// Port forwarding takes the computer's ports from the settings it is made from.
TEST(SessionWindowsTest, PortForwardingTakesItsSettings)
{
    proto::address_book::SessionConfig config;
    config.mutable_port_forwarding()->set_local_port(4321);
    config.mutable_port_forwarding()->set_remote_port(5432);
    std::unique_ptr<SessionWindow> window(
        createSessionWindow(proto::peer::SESSION_TYPE_PORT_FORWARDING, config));
    ASSERT_NE(window, nullptr);
    QLabel* local = window->findChild<QLabel*>(QStringLiteral("label_local_port_value"));
    QLabel* remote = window->findChild<QLabel*>(QStringLiteral("label_remote_port_value"));
    ASSERT_NE(local, nullptr);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(local->text(), QStringLiteral("4321"));
    EXPECT_EQ(remote->text(), QStringLiteral("5432"));
}

} // namespace
} // namespace client
