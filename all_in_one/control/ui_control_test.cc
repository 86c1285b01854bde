#include "all_in_one/control/ui_control.h"

#include <gtest/gtest.h>

namespace all_in_one {
namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(static_cast<char>(value));
    return result;
}

TEST(UiControlTest, GetStatusCommandTravelsAsTwelveBytes)
{
    UiControlCommand command;
    command.type = UiControlCommand::GET_STATUS;
    EXPECT_EQ(frameCommand(command.serialize()),
              bytes({ 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0, 0 }));
}

// The machine-wide commands are an administrator's; an ordinary user's window may ask for the
// status and the credentials and answer confirmations. An unknown type is not refused here.
TEST(UiControlTest, AdministratorRuleOfEachCommand)
{
    struct Case
    {
        qint32 type;
        bool administrator_only;
        const char* refusal;  // When refused.
    } const cases[] = {
        { UiControlCommand::START_HOST, true, "Only an administrator may start the host." },
        { UiControlCommand::STOP_HOST, true, "Only an administrator may stop the host." },
        { UiControlCommand::GET_STATUS, false, nullptr },
        { UiControlCommand::GET_CREDENTIALS, false, nullptr },
        { UiControlCommand::CONNECT_CONFIRMATION_RESPONSE, false, nullptr },
        { UiControlCommand::GENERATE_PASSWORD, true, "Only an administrator may make a new one-time password." },
        { UiControlCommand::START_ROUTER, true, "Only an administrator may start the router." },
        { UiControlCommand::STOP_ROUTER, true, "Only an administrator may stop the router." },
        { 0, false, nullptr },
        { 77, false, nullptr },
        { -1, false, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(isAdministratorOnly(c.type), c.administrator_only);
        if (c.refusal)
            EXPECT_EQ(administratorRefusal(c.type), QString::fromUtf8(c.refusal));
    }
}

TEST(UiControlTest, InitialHostStatusBytes)
{
    UiControlResponse response;
    response.type = UiControlResponse::HOST_STATUS;
    response.router_server_state = ROUTER_SERVER_RUNNING;
    const QByteArray expected =
        bytes({ 0x24, 0, 0, 0,                       // little-endian length 36
                0, 0, 0, 0x67,                       // type 103
                0, 0, 0, 0,                          // status
                0, 0, 0, 0, 0, 0, 0, 0,              // host_id
                0xFF, 0xFF, 0xFF, 0xFF,              // null password
                0xFF, 0xFF, 0xFF, 0xFF,              // null error_message
                0, 0, 0, 0,                          // default router_state
                0, 0, 0, 0,                          // default confirmation_request
                0, 0, 0, 2 });                       // router_server_state
    EXPECT_EQ(frameResponse(response.serialize()), expected);
}

TEST(UiControlTest, ResponseRoundTripKeepsEveryField)
{
    UiControlResponse response;
    response.type = UiControlResponse::CONNECT_CONFIRMATION_REQUEST;
    response.status = HOST_STATUS_RUNNING;
    response.host_id = 123456789;
    response.password = QStringLiteral("p\u00e4ss");
    response.error_message = QStringLiteral("");
    response.router_state.set_host_name("router.example");
    response.router_state.set_host_port(8060);
    response.router_state.set_state(proto::internal::RouterState::CONNECTED);
    response.confirmation_request.set_id(7);
    response.confirmation_request.set_timeout(30000);
    response.confirmation_request.set_user_name("alice");
    response.router_server_state = ROUTER_SERVER_START_FAILED;

    const UiControlResponse decoded = UiControlResponse::deserialize(response.serialize());
    EXPECT_EQ(decoded.type, response.type);
    EXPECT_EQ(decoded.status, HOST_STATUS_RUNNING);
    EXPECT_EQ(decoded.host_id, 123456789);
    EXPECT_EQ(decoded.password, response.password);
    EXPECT_FALSE(decoded.error_message.isNull());
    EXPECT_TRUE(decoded.error_message.isEmpty());
    EXPECT_EQ(decoded.router_state.SerializeAsString(), response.router_state.SerializeAsString());
    EXPECT_EQ(decoded.confirmation_request.SerializeAsString(),
              response.confirmation_request.SerializeAsString());
    EXPECT_EQ(decoded.router_server_state, ROUTER_SERVER_START_FAILED);
}

TEST(UiControlTest, OlderResponseWithoutRouterServerStateReadsZero)
{
    UiControlResponse response;
    response.type = UiControlResponse::HOST_STATUS;
    response.status = HOST_STATUS_RUNNING;
    response.router_server_state = ROUTER_SERVER_RUNNING;
    QByteArray payload = response.serialize();
    payload.chop(4);

    const UiControlResponse decoded = UiControlResponse::deserialize(payload);
    EXPECT_EQ(decoded.type, UiControlResponse::HOST_STATUS);
    EXPECT_EQ(decoded.status, HOST_STATUS_RUNNING);
    EXPECT_EQ(decoded.router_server_state, ROUTER_SERVER_STOPPED);
}

TEST(UiControlTest, CommandWithConfirmationRoundTrip)
{
    UiControlCommand command;
    command.type = UiControlCommand::CONNECT_CONFIRMATION_RESPONSE;
    command.confirmation.set_id(7);
    command.confirmation.set_accept_connection(true);

    const UiControlCommand decoded = UiControlCommand::deserialize(command.serialize());
    EXPECT_EQ(decoded.type, UiControlCommand::CONNECT_CONFIRMATION_RESPONSE);
    EXPECT_EQ(decoded.confirmation.id(), 7u);
    EXPECT_TRUE(decoded.confirmation.accept_connection());
}

TEST(UiControlTest, DamagedCommandPayloadsKeepDefaults)
{
    struct Case { const char* name; QByteArray payload; qint32 type; } const cases[] = {
        { "empty", QByteArray(), 0 },
        { "type cut short", bytes({ 0, 0 }), 0 },
        { "confirmation length beyond the payload", bytes({ 0, 0, 0, 5, 0, 0, 1, 0, 8 }), 5 },
        { "confirmation that is no message", bytes({ 0, 0, 0, 5, 0, 0, 0, 2, 0xFF, 0xFF }), 5 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UiControlCommand command = UiControlCommand::deserialize(c.payload);
        EXPECT_EQ(command.type, c.type);
        EXPECT_EQ(command.confirmation.id(), 0u);
        EXPECT_FALSE(command.confirmation.accept_connection());
    }
}

TEST(UiControlTest, CommandFraming)
{
    UiControlCommand status;
    status.type = UiControlCommand::GET_STATUS;
    UiControlCommand credentials;
    credentials.type = UiControlCommand::GET_CREDENTIALS;
    const QByteArray first = frameCommand(status.serialize());
    const QByteArray second = frameCommand(credentials.serialize());

    // Two frames in one read come out in order.
    QByteArray buffer = first + second;
    QByteArray payload;
    ASSERT_EQ(takeCommandFrame(&buffer, &payload), FrameResult::FRAME);
    EXPECT_EQ(UiControlCommand::deserialize(payload).type, UiControlCommand::GET_STATUS);
    ASSERT_EQ(takeCommandFrame(&buffer, &payload), FrameResult::FRAME);
    EXPECT_EQ(UiControlCommand::deserialize(payload).type, UiControlCommand::GET_CREDENTIALS);
    EXPECT_EQ(takeCommandFrame(&buffer, &payload), FrameResult::NEED_MORE);
    EXPECT_TRUE(buffer.isEmpty());

    // One byte at a time: a frame only once its last byte is there.
    buffer.clear();
    int frames = 0;
    for (qsizetype i = 0; i < first.size(); ++i)
    {
        buffer.append(first[i]);
        const FrameResult result = takeCommandFrame(&buffer, &payload);
        if (i + 1 < first.size())
            EXPECT_EQ(result, FrameResult::NEED_MORE) << i;
        else if (result == FrameResult::FRAME)
            ++frames;
    }
    EXPECT_EQ(frames, 1);
}

TEST(UiControlTest, BadCommandLengthsAreRefused)
{
    struct Case { const char* name; QByteArray buffer; FrameResult result; } const cases[] = {
        { "negative", bytes({ 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 3 }), FrameResult::INVALID },
        { "little-endian written length", bytes({ 8, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0 }), FrameResult::INVALID },
        { "just above the cap", bytes({ 0, 1, 0, 1 }), FrameResult::INVALID },
        { "at the cap waits", bytes({ 0, 1, 0, 0 }), FrameResult::NEED_MORE },
        { "empty payload", bytes({ 0, 0, 0, 0 }), FrameResult::FRAME },
        { "short header", bytes({ 0, 0, 0 }), FrameResult::NEED_MORE },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QByteArray buffer = c.buffer;
        QByteArray payload;
        EXPECT_EQ(takeCommandFrame(&buffer, &payload), c.result);
    }
}

TEST(UiControlTest, ResponseFraming)
{
    UiControlResponse response;
    response.type = UiControlResponse::ROUTER_STOPPED;
    QByteArray buffer = frameResponse(response.serialize());
    buffer += buffer.left(10);
    QByteArray payload;
    ASSERT_EQ(takeResponseFrame(&buffer, &payload), FrameResult::FRAME);
    EXPECT_EQ(UiControlResponse::deserialize(payload).type, UiControlResponse::ROUTER_STOPPED);
    EXPECT_EQ(takeResponseFrame(&buffer, &payload), FrameResult::NEED_MORE);
    EXPECT_EQ(buffer.size(), 10);
}

} // namespace
} // namespace all_in_one
