// Wire behaviour of the generated messages that peers rely on: exact bytes of a few messages,
// unknown fields and enum values passing through, and UTF-8 checks of text fields.

#include "proto/desktop.pb.h"
#include "proto/internal_desktop.pb.h"
#include "proto/internal_ui.pb.h"
#include "proto/shell.pb.h"
#include "proto/system_info.pb.h"
#include "proto/task_manager.pb.h"

#include <QDebug>
#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (int value : values)
        result.push_back(static_cast<char>(value));
    return result;
}

TEST(WireFormatTest, SpelledOutBytes)
{
    struct Case
    {
        const char* name;
        std::string (*serialize)();
        std::string expected;
    } const cases[] = {
        { "system info footer is last under a three-byte key",
          [] {
              proto::system_info::SystemInfo info;
              info.mutable_footer()->set_category("A");
              info.mutable_computer();
              return info.SerializeAsString();
          },
          bytes({ 0x0a, 0x00, 0x82, 0xc0, 0x3e, 0x03, 0x0a, 0x01, 'A' }) },
        { "two-byte keys of fields 16 and 26",
          [] {
              proto::system_info::SystemInfo info;
              info.mutable_services();
              info.mutable_processes();
              return info.SerializeAsString();
          },
          bytes({ 0x82, 0x01, 0x00, 0xd2, 0x01, 0x00 }) },
        { "event-log data key",
          [] {
              proto::system_info::SystemInfoRequest request;
              request.mutable_event_logs_data();
              return request.SerializeAsString();
          },
          bytes({ 0x5a, 0x00 }) },
        { "monitor timing element",
          [] {
              proto::system_info::Monitors::Monitor monitor;
              monitor.add_timings()->set_width(1);
              return monitor.SerializeAsString();
          },
          bytes({ 226, 1, 0x02, 0x08, 0x01 }) },
        { "shared buffer CREATE writes only its id",
          [] {
              proto::internal::SharedBuffer buffer;
              buffer.set_type(proto::internal::SharedBuffer::CREATE);
              buffer.set_shared_buffer_id(-2);
              return buffer.SerializeAsString();
          },
          bytes({ 0x15, 0xfe, 0xff, 0xff, 0xff }) },
        { "rejection writes only the id",
          [] {
              proto::internal::ConnectConfirmation confirmation;
              confirmation.set_id(5);
              confirmation.set_accept_connection(false);
              return confirmation.SerializeAsString();
          },
          bytes({ 0x08, 0x05 }) },
        { "present empty task-manager request",
          [] {
              proto::task_manager::ClientToHost message;
              message.mutable_service_list_request();
              return message.SerializeAsString();
          },
          bytes({ 0x1a, 0x00 }) },
        { "shell stop false is still written",
          [] {
              proto::shell::ShellRequest request;
              request.set_stop(false);
              return request.SerializeAsString();
          },
          bytes({ 0x20, 0x00 }) },
        { "shell input replaces command",
          [] {
              proto::shell::ShellRequest request;
              request.set_command("ls");
              request.set_input("x");
              return request.SerializeAsString();
          },
          bytes({ 0x2a, 0x01, 'x' }) },
        { "exited shell writes no zero exit code",
          [] {
              proto::shell::ShellOutput output;
              output.set_exited(true);
              output.set_exit_code(0);
              return output.SerializeAsString();
          },
          bytes({ 0x10, 0x01 }) },
        { "gamma negative zero is written, positive zero is not",
          [] {
              proto::system_info::Monitors::Monitor a;
              a.set_gamma(0.0);
              proto::system_info::Monitors::Monitor b;
              b.set_gamma(-0.0);
              return a.SerializeAsString() + "|" + b.SerializeAsString();
          },
          "|" + bytes({ 0x71, 0, 0, 0, 0, 0, 0, 0, 0x80 }) },
        { "config skips its unused numbers",
          [] {
              proto::desktop::Config config;
              config.set_compress_ratio(8);
              config.set_audio_encoding(proto::desktop::AUDIO_ENCODING_OPUS);
              return config.SerializeAsString();
          },
          bytes({ 0x28, 0x08, 0x38, 0x03 }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.serialize(), c.expected);
    }
}

TEST(WireFormatTest, UnknownFieldsSurviveParseAndSerialize)
{
    // A newer peer's Point with an extra varint field 9 and an extra string field 10.
    const std::string wire = bytes({ 0x08, 0x0a, 0x48, 0x07, 0x52, 0x02, 'h', 'i', 0x10, 0x14 });

    proto::desktop::Point point;
    ASSERT_TRUE(point.ParseFromString(wire));
    EXPECT_EQ(point.x(), 10);
    EXPECT_EQ(point.y(), 20);

    // Known fields first, then the unknown bytes in wire order.
    EXPECT_EQ(point.SerializeAsString(),
              bytes({ 0x08, 0x0a, 0x10, 0x14, 0x48, 0x07, 0x52, 0x02, 'h', 'i' }));

    proto::desktop::Point merged;
    merged.MergeFrom(point);
    EXPECT_EQ(merged.SerializeAsString(), point.SerializeAsString());

    QString text;
    QDebug(&text) << point;
    EXPECT_EQ(text.trimmed(), QStringLiteral("Point( x: 10 y: 20 )"));

    point.Clear();
    EXPECT_TRUE(point.SerializeAsString().empty());
}

TEST(WireFormatTest, UndeclaredEnumValueRoundTrips)
{
    proto::desktop::VideoPacket packet;
    packet.set_encoding(static_cast<proto::desktop::VideoEncoding>(77));
    const std::string wire = packet.SerializeAsString();

    proto::desktop::VideoPacket parsed;
    ASSERT_TRUE(parsed.ParseFromString(wire));
    EXPECT_EQ(static_cast<int>(parsed.encoding()), 77);
    EXPECT_EQ(parsed.SerializeAsString(), wire);
}

TEST(WireFormatTest, InvalidUtf8FailsTextFieldsOnly)
{
    const std::string invalid = "ok\xff\xfe";

    struct Case
    {
        const char* name;
        std::string (*serialize)(const std::string& value);
        bool (*parse)(const std::string& wire);
        bool parses;
    } const cases[] = {
        { "desktop text",
          [](const std::string& value) {
              proto::desktop::TextEvent event;
              event.set_text(value);
              return event.SerializeAsString();
          },
          [](const std::string& wire) { return proto::desktop::TextEvent().ParseFromString(wire); },
          false },
        { "task manager process name",
          [](const std::string& value) {
              proto::task_manager::Process process;
              process.set_process_name(value);
              return process.SerializeAsString();
          },
          [](const std::string& wire) {
              return proto::task_manager::Process().ParseFromString(wire);
          },
          false },
        { "shell command",
          [](const std::string& value) {
              proto::shell::ShellRequest request;
              request.set_command(value);
              return request.SerializeAsString();
          },
          [](const std::string& wire) { return proto::shell::ShellRequest().ParseFromString(wire); },
          false },
        { "shell input is bytes",
          [](const std::string& value) {
              proto::shell::ShellRequest request;
              request.set_input(value);
              return request.SerializeAsString();
          },
          [](const std::string& wire) { return proto::shell::ShellRequest().ParseFromString(wire); },
          true },
        { "clipboard data is bytes",
          [](const std::string& value) {
              proto::desktop::ClipboardEvent event;
              event.set_data(value);
              return event.SerializeAsString();
          },
          [](const std::string& wire) {
              return proto::desktop::ClipboardEvent().ParseFromString(wire);
          },
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The sender writes the bytes anyway (with the runtime's error log).
        const std::string wire = c.serialize(invalid);
        EXPECT_NE(wire.find(invalid), std::string::npos);
        EXPECT_EQ(c.parse(wire), c.parses);
        EXPECT_TRUE(c.parse(c.serialize("valid \xc3\xa9")));
    }
}

} // namespace
