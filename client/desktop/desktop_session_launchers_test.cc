#include "client/desktop/desktop_toolbar.h"

#include <QAction>
#include <QToolBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace client {
namespace {

TEST(DesktopSessionLaunchersTest, TextChatAndPortForwardingAskForTheirSessions)
{
    QWidget parent;
    DesktopToolBar toolbar(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, &parent);
    QAction* text_chat = toolbar.action("action_text_chat");
    QAction* port_forwarding = toolbar.action("action_port_forwarding");
    ASSERT_NE(text_chat, nullptr);
    ASSERT_NE(port_forwarding, nullptr);
    EXPECT_TRUE(toolbar.strip()->actions().contains(text_chat));
    EXPECT_TRUE(toolbar.strip()->actions().contains(port_forwarding));

    // Both start hidden; the host's request to show the window offers the chat.
    EXPECT_FALSE(text_chat->isVisible());
    EXPECT_FALSE(port_forwarding->isVisible());
    toolbar.enableTextChat(true);
    EXPECT_TRUE(text_chat->isVisible());
    EXPECT_TRUE(text_chat->isEnabled());

    std::vector<proto::peer::SessionType> asked;
    QObject::connect(&toolbar, &DesktopToolBar::sig_startSession, &toolbar,
                     [&](proto::peer::SessionType type) { asked.push_back(type); });
    text_chat->trigger();
    port_forwarding->trigger();
    EXPECT_EQ(asked, (std::vector<proto::peer::SessionType>{ proto::peer::SESSION_TYPE_TEXT_CHAT,
                                                             proto::peer::SESSION_TYPE_PORT_FORWARDING }));

    toolbar.enableTextChat(false);
    EXPECT_FALSE(text_chat->isVisible());
    EXPECT_FALSE(text_chat->isEnabled());
}

} // namespace
} // namespace client
