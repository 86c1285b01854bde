#include "host/user_session/chat_hub.h"

#include <gtest/gtest.h>

namespace host {
namespace {

struct StatusCase
{
    const char* name;
    QString display_name;
    QString computer_name;
    proto::text_chat::Status::Code code;
    std::string source;
};

// A chat session's start and end are reported under the client's display name, or its computer
// name when it gave none.
TEST(ChatHubTest, StatusNamesTheClient)
{
    const StatusCase cases[] = {
        { "display name wins", QStringLiteral("Alice"), QStringLiteral("desk-1"),
          proto::text_chat::Status::CODE_STARTED, "Alice" },
        { "computer name without display name", QString(), QStringLiteral("desk-1"),
          proto::text_chat::Status::CODE_STOPPED, "desk-1" },
        { "neither name", QString(), QString(), proto::text_chat::Status::CODE_STARTED, "" },
        { "non-ASCII display name", QStringLiteral("Zoë"), QStringLiteral("desk-1"),
          proto::text_chat::Status::CODE_STOPPED, "Zo\xc3\xab" },
    };
    for (const StatusCase& c : cases)
    {
        AcceptedClient client;
        client.display_name = c.display_name;
        client.computer_name = c.computer_name;
        const proto::text_chat::TextChat text_chat = ChatHub::status(client, c.code);
        ASSERT_TRUE(text_chat.has_chat_status()) << c.name;
        EXPECT_EQ(text_chat.chat_status().code(), c.code) << c.name;
        EXPECT_EQ(text_chat.chat_status().source(), c.source) << c.name;
    }
}

} // namespace
} // namespace host
