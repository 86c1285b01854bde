#include "host/user_session/ui_link.h"

#include "base/proto_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace host {
namespace {

// Writes down what reached it, one line per call.
class RecordingSink final : public UiMessageSink
{
public:
    void onNewPasswordRequested() final { calls += "new-password;"; }
    void onOneTimeSessionsRequested(uint32_t sessions) final
    {
        calls += "one-time-sessions " + std::to_string(sessions) + ";";
    }
    void onConnectConfirmation(uint32_t id, bool accept) final
    {
        calls += "confirm " + std::to_string(id) + (accept ? " yes;" : " no;");
    }
    void onKillRequested(uint32_t client_id) final { calls += "kill " + std::to_string(client_id) + ";"; }
    void onPauseRequested(bool enable) final { calls += enable ? "pause on;" : "pause off;"; }
    void onMouseLockRequested(bool enable) final { calls += enable ? "mouse on;" : "mouse off;"; }
    void onKeyboardLockRequested(bool enable) final { calls += enable ? "keyboard on;" : "keyboard off;"; }
    void onUiTextChat(const proto::text_chat::TextChat& text_chat) final
    {
        calls += "chat " + text_chat.chat_message().text() + ";";
    }
    void onUiDisconnected() final { calls += "disconnected;"; }

    std::string calls;
};

proto::internal::UiToService controlMessage(proto::internal::ServiceControl::Code code,
                                            const std::function<void(proto::internal::ServiceControl*)>& parameter)
{
    proto::internal::UiToService message;
    message.mutable_control()->set_code(code);
    if (parameter)
        parameter(message.mutable_control());
    return message;
}

struct MessageCase
{
    const char* name;
    QByteArray buffer;
    std::string calls;
};

// Each message reaches the sink once it passed the link's checks, and not at all otherwise.
// Without a channel nobody is an administrator, so one-time account changes go no further.
TEST(UiLinkTest, PassesOnlyWhatPassedItsChecks)
{
    using proto::internal::ServiceControl;
    const auto bytes = [](const proto::internal::UiToService& message) { return base::protoToBytes(message); };
    const auto unsigned_value = [](uint64_t value) {
        return [value](ServiceControl* control) { control->set_unsigned_integer(value); };
    };
    const auto boolean_value = [](bool value) {
        return [value](ServiceControl* control) { control->set_boolean(value); };
    };

    proto::internal::UiToService confirmation;
    confirmation.mutable_connect_confirmation()->set_id(5);
    confirmation.mutable_connect_confirmation()->set_accept_connection(true);
    proto::internal::UiToService rejection;
    rejection.mutable_connect_confirmation()->set_id(6);
    proto::internal::UiToService chat;
    chat.mutable_text_chat()->mutable_chat_message()->set_text("hello");
    proto::internal::UiToService new_password;
    new_password.mutable_credentials_request()->set_type(proto::internal::CredentialsRequest::NEW_PASSWORD);
    proto::internal::UiToService refresh;
    refresh.mutable_credentials_request()->set_type(proto::internal::CredentialsRequest::REFRESH);
    proto::internal::UiToService one_time;
    one_time.mutable_one_time_sessions()->set_sessions(3);

    const MessageCase cases[] = {
        { "not a message", QByteArray("\xff\xff\xff", 3), "" },
        { "empty message", QByteArray(), "" },
        { "kill with its client", bytes(controlMessage(ServiceControl::CODE_KILL, unsigned_value(7))), "kill 7;" },
        { "kill without a client", bytes(controlMessage(ServiceControl::CODE_KILL, nullptr)), "" },
        { "kill with a boolean", bytes(controlMessage(ServiceControl::CODE_KILL, boolean_value(true))), "" },
        { "pause", bytes(controlMessage(ServiceControl::CODE_PAUSE, boolean_value(true))), "pause on;" },
        { "pause with a number", bytes(controlMessage(ServiceControl::CODE_PAUSE, unsigned_value(1))), "" },
        { "mouse lock", bytes(controlMessage(ServiceControl::CODE_LOCK_MOUSE, boolean_value(true))), "mouse on;" },
        { "mouse lock without value", bytes(controlMessage(ServiceControl::CODE_LOCK_MOUSE, nullptr)), "" },
        { "keyboard unlock", bytes(controlMessage(ServiceControl::CODE_LOCK_KEYBOARD, boolean_value(false))),
          "keyboard off;" },
        { "keyboard lock with a number", bytes(controlMessage(ServiceControl::CODE_LOCK_KEYBOARD, unsigned_value(1))),
          "" },
        { "voice chat", bytes(controlMessage(ServiceControl::CODE_VOICE_CHAT, boolean_value(true))), "" },
        { "unknown control", bytes(controlMessage(ServiceControl::CODE_UNKNOWN, boolean_value(true))), "" },
        { "acceptance", bytes(confirmation), "confirm 5 yes;" },
        { "rejection", bytes(rejection), "confirm 6 no;" },
        { "chat", bytes(chat), "chat hello;" },
        { "new password from a non-administrator", bytes(new_password), "" },
        { "credentials refresh", bytes(refresh), "" },
        { "one-time sessions from a non-administrator", bytes(one_time), "" },
    };

    const base::SessionId session_id = 1;
    for (const MessageCase& c : cases)
    {
        RecordingSink sink;
        UiLink link(nullptr, session_id, &sink, nullptr);
        link.onMessageReceived(c.buffer);
        EXPECT_EQ(sink.calls, c.calls) << c.name;
        EXPECT_FALSE(link.exists()) << c.name;
    }
}

} // namespace
} // namespace host
