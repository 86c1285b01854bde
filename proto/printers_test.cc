// Golden tests of the generated debug printers: each table prints messages and enums of one
// package and compares with the exact log form.

#include "proto/address_book.pb.h"
#include "proto/desktop.pb.h"
#include "proto/file_transfer.pb.h"
#include "proto/internal_desktop.pb.h"
#include "proto/internal_ui.pb.h"
#include "proto/key_exchange.pb.h"
#include "proto/peer.pb.h"
#include "proto/port_forwarding.pb.h"
#include "proto/relay.pb.h"
#include "proto/router_admin.pb.h"
#include "proto/router_common.pb.h"
#include "proto/router_peer.pb.h"
#include "proto/router_relay.pb.h"
#include "proto/system_info.pb.h"
#include "proto/task_manager.pb.h"
#include "proto/text_chat.pb.h"

#include <QDebug>
#include <QString>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

template <typename T>
QString printed(const T& value)
{
    QString text;
    QDebug(&text) << value;
    if (text.endsWith(u' '))
        text.chop(1);
    return text;
}

struct Case
{
    const char* name;
    QString (*print)();
    const char* expected;
};

void checkCases(const Case* begin, const Case* end)
{
    for (const Case* c = begin; c != end; ++c)
    {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(c->print().toStdString(), std::string(c->expected));
    }
}

template <size_t N>
void checkCases(const Case (&cases)[N])
{
    checkCases(cases, cases + N);
}

TEST(PrintersTest, Desktop)
{
    using namespace proto::desktop;
    const Case cases[] = {
        { "default point", [] { return printed(Point()); }, "Point( x: 0 y: 0 )" },
        { "set point",
          [] {
              Point point;
              point.set_x(10);
              point.set_y(-20);
              return printed(point);
          },
          "Point( x: 10 y: -20 )" },
        { "error-only video packet",
          [] {
              VideoPacket packet;
              packet.set_error_code(VIDEO_ERROR_CODE_PAUSED);
              return printed(packet);
          },
          "VideoPacket( encoding: VIDEO_ENCODING_UNKNOWN data: \"\" "
          "error_code: VIDEO_ERROR_CODE_PAUSED )" },
        { "video packet with format and rectangles",
          [] {
              VideoPacket packet;
              packet.set_encoding(VIDEO_ENCODING_VP8);
              packet.mutable_format()->mutable_video_rect()->set_width(640);
              packet.mutable_format()->set_capturer_type(4);
              packet.add_dirty_rect()->set_x(1);
              packet.add_dirty_rect()->set_height(2);
              packet.set_data(std::string("\x00\xab\xff", 3));
              return printed(packet);
          },
          "VideoPacket( encoding: VIDEO_ENCODING_VP8 format: VideoPacketFormat( video_rect: "
          "Rect( x: 0 y: 0 width: 640 height: 0 ) capturer_type: 4 ) "
          "dirty_rect# 0 : Rect( x: 1 y: 0 width: 0 height: 0 ) "
          "dirty_rect# 1 : Rect( x: 0 y: 0 width: 0 height: 2 ) data: \"00abff\" "
          "error_code: VIDEO_ERROR_CODE_OK )" },
        { "config",
          [] {
              Config config;
              config.set_flags(271);
              config.set_video_encoding(VIDEO_ENCODING_VP8);
              config.set_compress_ratio(8);
              config.set_audio_encoding(AUDIO_ENCODING_OPUS);
              return printed(config);
          },
          "Config( flags: 271 video_encoding: VIDEO_ENCODING_VP8 compress_ratio: 8 "
          "audio_encoding: AUDIO_ENCODING_OPUS chroma_subsampling: CHROMA_SUBSAMPLING_420 )" },
        { "config with default pixel format",
          [] {
              Config config;
              config.mutable_pixel_format();
              return printed(config);
          },
          "Config( flags: 0 video_encoding: VIDEO_ENCODING_UNKNOWN pixel_format: PixelFormat( "
          "bits_per_pixel: 0 red_max: 0 green_max: 0 blue_max: 0 red_shift: 0 green_shift: 0 "
          "blue_shift: 0 ) compress_ratio: 0 audio_encoding: AUDIO_ENCODING_UNKNOWN "
          "chroma_subsampling: CHROMA_SUBSAMPLING_420 )" },
        { "audio packet with frames and unknown rate",
          [] {
              AudioPacket packet;
              packet.add_data("\x01\x02");
              packet.add_data("\x7f");
              packet.set_encoding(AUDIO_ENCODING_OPUS);
              packet.set_sampling_rate(static_cast<AudioPacket::SamplingRate>(12345));
              packet.set_channels(AudioPacket::CHANNELS_STEREO);
              return printed(packet);
          },
          "AudioPacket( timestamp: 0 data# 0 : \"0102\" data# 1 : \"7f\" "
          "encoding: AUDIO_ENCODING_OPUS "
          "sampling_rate: proto::desktop::AudioPacket::SamplingRate(UNKNOWN) "
          "bytes_per_sample: BYTES_PER_SAMPLE_INVALID channels: CHANNELS_STEREO )" },
        { "nested file of a file list",
          [] {
              ClipboardEvent::FileList::File file;
              file.set_path("C:/docs/a.txt");
              file.set_file_size(-1);
              file.set_modify_time(1609459200);
              return printed(file);
          },
          "File( path: \"C:/docs/a.txt\" is_dir: false file_size: -1 create_time: 0 "
          "access_time: 0 modify_time: 1609459200 )" },
        { "text with quotes and backslash",
          [] {
              TextEvent event;
              event.set_text("say \"hi\"\\");
              return printed(event);
          },
          "TextEvent( text: \"say \\\"hi\\\"\\\\\" )" },
        { "touch point floats",
          [] {
              TouchEventPoint point;
              point.set_id(3);
              point.set_x(1.5f);
              point.set_pressure(0.25f);
              return printed(point);
          },
          "TouchEventPoint( id: 3 x: 1.5 y: 0 radius_x: 0 radius_y: 0 angle: 0 pressure: 0.25 )" },
        { "screen list",
          [] {
              ScreenList list;
              Screen* screen = list.add_screen();
              screen->set_id(-1);
              screen->set_title("All");
              screen->mutable_resolution()->set_width(1920);
              list.set_current_screen(-1);
              list.add_resolution()->set_height(600);
              return printed(list);
          },
          "ScreenList( screen# 0 : Screen( id: -1 title: \"All\" resolution: Size( width: 1920 "
          "height: 0 ) ) current_screen: -1 primary_screen: 0 "
          "resolution# 0 : Size( width: 0 height: 600 ) )" },
        { "envelope with a default sub-message",
          [] {
              HostToClient message;
              message.mutable_cursor_position();
              return printed(message);
          },
          "HostToClient( cursor_position: CursorPosition( x: 0 y: 0 ) )" },
        { "capabilities with flag",
          [] {
              Capabilities capabilities;
              capabilities.set_extensions("select_screen;;video_pause");
              // Every encoding: the mask prints as 31.
              capabilities.set_video_encodings(
                  VIDEO_ENCODING_ZSTD | VIDEO_ENCODING_VP8 | VIDEO_ENCODING_VP9 |
                  VIDEO_ENCODING_H264 | VIDEO_ENCODING_H265);
              capabilities.set_os_type(Capabilities::OS_TYPE_LINUX);
              Capabilities::Flag* flag = capabilities.add_flag();
              flag->set_name("disable_audio");
              flag->set_value(true);
              return printed(capabilities);
          },
          "Capabilities( extensions: \"select_screen;;video_pause\" video_encodings: 31 "
          "audio_encodings: 0 os_type: OS_TYPE_LINUX flag# 0 : Flag( name: \"disable_audio\" "
          "value: true ) )" },
        { "enum by value", [] { return printed(VIDEO_ENCODING_H265); }, "VIDEO_ENCODING_H265" },
        { "unknown enum",
          [] { return printed(static_cast<VideoErrorCode>(9)); },
          "proto::desktop::VideoErrorCode(UNKNOWN)" },
        { "nested enum",
          [] { return printed(MouseEvent::WHEEL_DOWN); },
          "WHEEL_DOWN" },
        { "unknown nested enum",
          [] { return printed(static_cast<ScreenType::Type>(-3)); },
          "proto::desktop::ScreenType::Type(UNKNOWN)" },
    };
    checkCases(cases);
}

TEST(PrintersTest, PeerAndKeyExchange)
{
    const Case cases[] = {
        { "default version",
          [] { return printed(proto::peer::Version()); },
          "Version( major: 0 minor: 0 patch: 0 revision: 0 )" },
        { "all sessions",
          [] { return printed(proto::peer::SESSION_TYPE_ALL); },
          "SESSION_TYPE_ALL" },
        { "mask of two sessions as a session type",
          [] { return printed(static_cast<proto::peer::SessionType>(3)); },
          "proto::peer::SessionType(UNKNOWN)" },
        { "channel id 2",
          [] { return printed(static_cast<proto::peer::ChannelId>(2)); },
          "proto::peer::ChannelId(UNKNOWN)" },
        { "session error",
          [] { return printed(proto::peer::SESSION_ERROR_ACCESS_DENIED); },
          "SESSION_ERROR_ACCESS_DENIED" },
        { "client hello",
          [] {
              proto::key_exchange::ClientHello hello;
              hello.set_encryption(3);
              hello.set_identify(proto::key_exchange::IDENTIFY_ANONYMOUS);
              hello.set_public_key("\x0a\x0b");
              hello.set_iv("\xff");
              proto::peer::Version* version = hello.mutable_version();
              version->set_major(3);
              version->set_revision(5543);
              return printed(hello);
          },
          "ClientHello( encryption: 3 identify: IDENTIFY_ANONYMOUS public_key: \"0a0b\" "
          "iv: \"ff\" version: Version( major: 3 minor: 0 patch: 0 revision: 5543 ) )" },
        { "server hello without version",
          [] {
              proto::key_exchange::ServerHello hello;
              hello.set_encryption(proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305);
              return printed(hello);
          },
          "ServerHello( encryption: ENCRYPTION_CHACHA20_POLY1305 iv: \"\" )" },
        { "srp client key exchange",
          [] {
              proto::key_exchange::SrpClientKeyExchange exchange;
              exchange.set_a("\x01");
              return printed(exchange);
          },
          "SrpClientKeyExchange( A: \"01\" iv: \"\" )" },
        { "session response",
          [] {
              proto::key_exchange::SessionResponse response;
              response.set_session_type(1);
              response.set_computer_name("pc");
              return printed(response);
          },
          "SessionResponse( session_type: 1 cpu_cores: 0 os_name: \"\" computer_name: \"pc\" "
          "arch: \"\" display_name: \"\" )" },
        { "unknown identify",
          [] { return printed(static_cast<proto::key_exchange::Identify>(5)); },
          "proto::key_exchange::Identify(UNKNOWN)" },
    };
    checkCases(cases);
}

TEST(PrintersTest, RelayAndRouter)
{
    const Case cases[] = {
        { "relay secret",
          [] {
              proto::relay::PeerToRelay::Secret secret;
              secret.set_random_data(std::string(16, '\x5a'));
              secret.set_client_user_name("user");
              secret.set_host_id(std::numeric_limits<uint64_t>::max());
              return printed(secret);
          },
          "Secret( random_data: 16 client_address: \"\" client_user_name: \"user\" "
          "host_address: \"\" host_id: 18446744073709551615 )" },
        { "peer to relay",
          [] {
              proto::relay::PeerToRelay message;
              message.set_key_id(7);
              message.set_data("\x10");
              return printed(message);
          },
          "PeerToRelay( key_id: 7 public_key: \"\" data: \"10\" )" },
        { "host id response with key",
          [] {
              proto::router::HostIdResponse response;
              response.set_host_id(42);
              response.set_key(std::string(512, '\x01'));
              return printed(response);
          },
          "HostIdResponse( host_id: 42 key: 512 error_code: SUCCESS )" },
        { "connection offer",
          [] {
              proto::router::ConnectionOffer offer;
              offer.set_peer_role(proto::router::ConnectionOffer::CLIENT);
              offer.set_error_code(proto::router::ConnectionOffer::PEER_NOT_FOUND);
              return printed(offer);
          },
          "ConnectionOffer( peer_role: CLIENT error_code: PEER_NOT_FOUND )" },
        { "relay credentials",
          [] {
              proto::router::RelayCredentials credentials;
              credentials.set_host("relay");
              credentials.set_port(8070);
              proto::router::RelayKey* key = credentials.mutable_key();
              key->set_key_id(1);
              key->set_type(proto::router::RelayKey::TYPE_X25519);
              key->set_encryption(static_cast<proto::router::RelayKey::Encryption>(4));
              key->set_iv("\xab");
              credentials.set_secret(std::string(70, 'x'));
              return printed(credentials);
          },
          "RelayCredentials( host: \"relay\" port: 8070 key: RelayKey( key_id: 1 "
          "type: TYPE_X25519 encryption: proto::router::RelayKey::Encryption(UNKNOWN) "
          "public_key: \"\" iv: \"ab\" ) secret: 70 )" },
        { "relay key pool",
          [] {
              proto::router::RelayKeyPool pool;
              pool.set_peer_host("h");
              pool.add_key()->set_key_id(5);
              return printed(pool);
          },
          "RelayKeyPool( peer_host: \"h\" peer_port: 0 key# 0 : RelayKey( key_id: 5 "
          "type: TYPE_UNKNOWN encryption: ENCRYPTION_UNKNOWN public_key: \"\" iv: \"\" ) )" },
        { "router account",
          [] {
              proto::router::User user;
              user.set_entry_id(2);
              user.set_name("admin");
              user.set_group("4096");
              user.set_salt("\x01\x02");
              user.set_verifier(std::string(512, '\x09'));
              user.set_sessions(3);
              user.set_flags(1);
              return printed(user);
          },
          "User( entry_id: 2 name: \"admin\" group: \"4096\" salt: \"0102\" verifier: 512 "
          "sessions: 3 flags: 1 )" },
        { "host session data",
          [] {
              proto::router::HostSessionData data;
              data.add_host_id(11);
              data.add_host_id(std::numeric_limits<uint64_t>::max());
              return printed(data);
          },
          "HostSessionData( host_id# 0 : 11 host_id# 1 : 18446744073709551615 )" },
        { "relay session data",
          [] {
              proto::router::RelaySessionData data;
              data.set_pool_size(3);
              data.mutable_relay_stat()->set_uptime(60);
              return printed(data);
          },
          "RelaySessionData( pool_size: 3 relay_stat: RelayStat( uptime: 60 ) )" },
        { "router session with version",
          [] {
              proto::router::Session session;
              session.set_session_id(1);
              session.set_session_type(proto::router::SESSION_TYPE_ADMIN);
              session.set_timepoint(std::numeric_limits<uint64_t>::max());
              session.mutable_version();
              return printed(session);
          },
          "Session( session_id: 1 session_type: SESSION_TYPE_ADMIN session_data: \"\" "
          "timepoint: 18446744073709551615 ip_address: \"\" version: Version( major: 0 "
          "minor: 0 patch: 0 revision: 0 ) os_name: \"\" computer_name: \"\" "
          "architecture: \"\" )" },
        { "unknown user request type",
          [] { return printed(static_cast<proto::router::UserRequestType>(9)); },
          "proto::router::UserRequestType(UNKNOWN)" },
        { "router session type relay",
          [] { return printed(proto::router::SESSION_TYPE_RELAY); },
          "SESSION_TYPE_RELAY" },
    };
    checkCases(cases);
}

TEST(PrintersTest, TextChatAndPortForwarding)
{
    const Case cases[] = {
        { "status with unknown code",
          [] {
              proto::text_chat::Status status;
              status.set_source("pc");
              status.set_code(static_cast<proto::text_chat::Status::Code>(9));
              return printed(status);
          },
          "Status( timestamp: 0 source: \"pc\" target: \"\" "
          "code: proto::text_chat::Status::Code(UNKNOWN) )" },
        { "chat line",
          [] {
              proto::text_chat::TextChat chat;
              chat.mutable_chat_message()->set_timestamp(1700000000);
              chat.mutable_chat_message()->set_text("hello");
              return printed(chat);
          },
          "TextChat( chat_message: Message( timestamp: 1700000000 source: \"\" target: \"\" "
          "text: \"hello\" ) )" },
        { "result with unknown code",
          [] {
              proto::port_forwarding::Result result;
              result.set_error_code(static_cast<proto::port_forwarding::Result::ErrorCode>(7));
              return printed(result);
          },
          "Result( error_code: proto::port_forwarding::Result::ErrorCode(UNKNOWN) )" },
        { "client to host with data",
          [] {
              proto::port_forwarding::ClientToHost message;
              message.mutable_data()->set_data("ab");
              return printed(message);
          },
          "ClientToHost( data: Data( data: \"6162\" ) )" },
        { "config",
          [] {
              proto::port_forwarding::Config config;
              config.set_remote_port(22);
              config.set_local_port(2222);
              return printed(config);
          },
          "Config( remote_host: \"\" remote_port: 22 local_port: 2222 command_line: \"\" )" },
    };
    checkCases(cases);
}

TEST(PrintersTest, Internal)
{
    const Case cases[] = {
        { "credentials with password",
          [] {
              proto::internal::Credentials credentials;
              credentials.set_host_id(123);
              credentials.set_password("s3cret");
              return printed(credentials);
          },
          "Credentials( host_id: 123 password: *** )" },
        { "credentials without password",
          [] {
              proto::internal::Credentials credentials;
              credentials.set_host_id(123);
              return printed(credentials);
          },
          "Credentials( host_id: 123 password: (empty) )" },
        { "service control prints every parameter member",
          [] {
              proto::internal::ServiceControl control;
              control.set_code(proto::internal::ServiceControl::CODE_LOCK_MOUSE);
              control.set_boolean(true);
              return printed(control);
          },
          "ServiceControl( code: CODE_LOCK_MOUSE signed_integer: 0 unsigned_integer: 0 "
          "boolean: true utf8_string: \"\" )" },
        { "connect confirmation request",
          [] {
              proto::internal::ConnectConfirmationRequest request;
              request.set_id(1);
              request.set_timeout(15000);
              request.set_session_type(proto::peer::SESSION_TYPE_FILE_TRANSFER);
              return printed(request);
          },
          "ConnectConfirmationRequest( id: 1 timeout: 15000 user_name: \"\" computer_name: \"\" "
          "session_type: SESSION_TYPE_FILE_TRANSFER )" },
        { "unknown router state",
          [] { return printed(static_cast<proto::internal::RouterState::State>(5)); },
          "proto::internal::RouterState::State(UNKNOWN)" },
        { "desktop frame",
          [] {
              proto::internal::DesktopFrame frame;
              frame.set_capturer_type(2);
              frame.set_shared_buffer_id(-5);
              frame.set_width(10);
              proto::desktop::Rect* rect = frame.add_dirty_rect();
              rect->set_x(10);
              rect->set_y(20);
              rect->set_width(10);
              rect->set_height(10);
              return printed(frame);
          },
          "DesktopFrame( capturer_type: 2 shared_buffer_id: -5 width: 10 height: 0 "
          "dirty_rect# 0 : Rect( x: 10 y: 20 width: 10 height: 10 ) )" },
        { "agent envelope",
          [] {
              proto::internal::ServiceToDesktop message;
              message.mutable_next_screen_capture()->set_update_interval(-40);
              message.mutable_control()->set_action(
                  static_cast<proto::internal::DesktopControl::Action>(7));
              return printed(message);
          },
          "ServiceToDesktop( control: DesktopControl( "
          "action: proto::internal::DesktopControl::Action(UNKNOWN) ) next_screen_capture: "
          "NextScreenCapture( update_interval: -40 ) )" },
    };
    checkCases(cases);
}

TEST(PrintersTest, FileTransferAndAddressBook)
{
    const Case cases[] = {
        { "drive list prints the item type as a number",
          [] {
              proto::file_transfer::DriveList list;
              proto::file_transfer::DriveList::Item* item = list.add_item();
              item->set_type(proto::file_transfer::DriveList::Item::TYPE_FIXED);
              item->set_path("C:/");
              return printed(list);
          },
          "DriveList( item# 0 : Item( type: 3 path: \"C:/\" ) )" },
        { "request prints only set fields",
          [] {
              proto::file_transfer::Request request;
              request.mutable_file_list_request()->set_path("/home");
              return printed(request);
          },
          "Request( file_list_request: ListRequest( path: \"/home\" ) )" },
        { "reply with packet",
          [] {
              proto::file_transfer::Reply reply;
              reply.set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
              proto::file_transfer::Packet* packet = reply.mutable_packet();
              packet->set_flags(3);
              return printed(reply);
          },
          "Reply( error_code: ERROR_CODE_SUCCESS packet: Packet( flags: 3 file_size: 0 "
          "data: \"\" ) )" },
        { "packet flags enum",
          [] { return printed(static_cast<proto::file_transfer::Packet::Flags>(3)); },
          "proto::file_transfer::Packet::Flags(UNKNOWN)" },
        { "computer hides its password",
          [] {
              proto::address_book::Computer computer;
              computer.set_name("office");
              computer.set_port(8050);
              computer.set_username("bob");
              computer.set_password("hunter2");
              computer.mutable_inherit()->set_desktop_view(true);
              computer.set_session_type(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
              return printed(computer);
          },
          "Computer( create_time: 0 modify_time: 0 name: \"office\" comment: \"\" address: \"\" "
          "port: 8050 username: \"bob\" password: *** inherit: InheritConfig( credentials: false "
          "desktop_manage: false desktop_view: true port_forwarding: false ) "
          "session_type: SESSION_TYPE_DESKTOP_MANAGE )" },
        { "router with empty password",
          [] { return printed(proto::address_book::Router()); },
          "Router( address: \"\" port: 0 username: \"\" password: (empty) )" },
        { "group config and session config",
          [] {
              proto::address_book::ComputerGroupConfig config;
              config.set_password("x");
              config.mutable_session_config()->mutable_port_forwarding()->set_local_port(1);
              return printed(config);
          },
          "ComputerGroupConfig( username: \"\" password: *** session_config: SessionConfig( "
          "port_forwarding: Config( remote_host: \"\" remote_port: 0 local_port: 1 "
          "command_line: \"\" ) ) )" },
        { "group with children",
          [] {
              proto::address_book::ComputerGroup group;
              group.add_computer()->set_name("a");
              group.add_computer_group()->set_name("sub");
              return printed(group);
          },
          "ComputerGroup( create_time: 0 modify_time: 0 computer# 0 : Computer( create_time: 0 "
          "modify_time: 0 name: \"a\" comment: \"\" address: \"\" port: 0 username: \"\" "
          "password: (empty) session_type: SESSION_TYPE_UNKNOWN ) computer_group# 0 : "
          "ComputerGroup( create_time: 0 modify_time: 0 name: \"sub\" comment: \"\" "
          "expanded: false ) name: \"\" comment: \"\" expanded: false )" },
        { "file hides its data",
          [] {
              proto::address_book::File file;
              file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
              file.set_hashing_salt("\xde\xad");
              file.set_data(std::string(512, '\x00'));
              return printed(file);
          },
          "File( encryption_type: ENCRYPTION_TYPE_CHACHA20_POLY1305 hashing_salt: \"dead\" "
          "data: 512 )" },
    };
    checkCases(cases);
}

TEST(PrintersTest, TaskManager)
{
    using namespace proto::task_manager;
    const Case cases[] = {
        { "empty envelope", [] { return printed(ClientToHost()); }, "ClientToHost( )" },
        { "present empty request",
          [] {
              ClientToHost message;
              message.mutable_service_list_request();
              return printed(message);
          },
          "ClientToHost( service_list_request: ServiceListRequest( dummy: 0 ) )" },
        { "default process",
          [] { return printed(Process()); },
          "Process( process_id: 0 session_id: 0 process_name: \"\" user_name: \"\" "
          "file_path: \"\" cpu_usage: 0 mem_working_set: 0 mem_peak_working_set: 0 "
          "mem_working_set_delta: 0 mem_private_working_set: 0 thread_count: 0 )" },
        { "service with unknown status",
          [] {
              Service service;
              service.set_name("svc");
              service.set_status(static_cast<Service::Status>(9));
              service.set_startup_type(Service::STARTUP_TYPE_DISABLED);
              return printed(service);
          },
          "Service( name: \"svc\" display_name: \"\" description: \"\" "
          "status: proto::task_manager::Service::Status(UNKNOWN) "
          "startup_type: STARTUP_TYPE_DISABLED )" },
        { "user with negative connect state",
          [] {
              User user;
              user.set_connect_state(static_cast<User::ConnectState>(-1));
              return printed(user);
          },
          "User( user_name: \"\" session_id: 0 client_name: \"\" session_name: \"\" "
          "connect_state: proto::task_manager::User::ConnectState(UNKNOWN) )" },
        { "process list request flags as a number",
          [] {
              ProcessListRequest request;
              request.set_flags(1);
              return printed(request);
          },
          "ProcessListRequest( flags: 1 )" },
        { "flags enum", [] { return printed(ProcessListRequest::RESET_CACHE); }, "RESET_CACHE" },
        { "empty process list",
          [] {
              ProcessList list;
              list.set_cpu_usage(5);
              return printed(list);
          },
          "ProcessList( cpu_usage: 5 memory_usage: 0 )" },
    };
    checkCases(cases);
}

TEST(PrintersTest, SystemInfo)
{
    using namespace proto::system_info;
    const Case cases[] = {
        { "default computer",
          [] { return printed(Computer()); },
          "Computer( name: \"\" domain: \"\" workgroup: \"\" uptime: 0 )" },
        { "empty reply", [] { return printed(SystemInfo()); }, "SystemInfo( )" },
        { "reply with event logs and footer",
          [] {
              SystemInfo info;
              info.mutable_footer()->set_category("{ID}");
              EventLogs* logs = info.mutable_event_logs();
              logs->set_type(EventLogs::TYPE_SYSTEM);
              EventLogs::Event* event = logs->add_event();
              event->set_level(EventLogs::Event::LEVEL_ERROR);
              event->set_time(-1);
              return printed(info);
          },
          "SystemInfo( event_logs: EventLogs( type: 3 total_records: 0 event# 0 : Event( "
          "level: 8 time: -1 category: \"\" event_id: 0 source: \"\" description: \"\" ) ) "
          "footer: SystemInfoFooter( category: \"{ID}\" ) )" },
        { "request with zero event-log data",
          [] {
              SystemInfoRequest request;
              request.mutable_event_logs_data();
              return printed(request);
          },
          "SystemInfoRequest( category: \"\" event_logs_data: EventLogsData( type: 0 "
          "record_start: 0 record_count: 0 ) )" },
        { "power options",
          [] {
              PowerOptions options;
              options.set_power_source(static_cast<PowerOptions::PowerSource>(7));
              options.set_battery_status(PowerOptions::BATTERY_STATUS_NO_BATTERY);
              options.add_battery()->set_state(9);
              return printed(options);
          },
          "PowerOptions( power_source: proto::system_info::PowerOptions::PowerSource(UNKNOWN) "
          "battery_status: BATTERY_STATUS_NO_BATTERY full_battery_life_time: 0 "
          "remaining_battery_life_time: 0 battery_life_percent: 0 battery# 0 : Battery( "
          "device_name: \"\" manufacturer: \"\" manufacture_date: \"\" unique_id: \"\" "
          "serial_number: \"\" temperature: \"\" design_capacity: 0 type: \"\" "
          "full_charged_capacity: 0 depreciation: 0 current_capacity: 0 voltage: 0 state: 9 ) )" },
        { "adapter with repeated strings",
          [] {
              NetworkAdapters::Adapter adapter;
              adapter.set_speed(1000000000);
              adapter.add_gateway("10.0.0.1");
              NetworkAdapters::Adapter::Address* address = adapter.add_address();
              address->set_ip("10.0.0.2");
              adapter.add_dns("1.1.1.1");
              return printed(adapter);
          },
          "Adapter( adapter_name: \"\" connection_name: \"\" iface: \"\" speed: 1000000000 "
          "mac: \"\" dhcp_enabled: false gateway# 0 : \"10.0.0.1\" address# 0 : Address( "
          "ip: \"10.0.0.2\" mask: \"\" ) dns# 0 : \"1.1.1.1\" )" },
        { "monitor",
          [] {
              Monitors::Monitor monitor;
              monitor.set_gamma(2.2);
              monitor.set_input_signal_type(static_cast<Monitors::Monitor::InputSignalType>(5));
              monitor.add_timings()->set_width(800);
              monitor.add_timings()->set_frequency(60);
              return printed(monitor);
          },
          "Monitor( system_name: \"\" monitor_name: \"\" manufacturer_name: \"\" "
          "monitor_id: \"\" serial_number: \"\" edid_version: 0 edid_revision: 0 "
          "week_of_manufacture: 0 year_of_manufacture: 0 max_horizontal_image_size: 0 "
          "max_vertical_image_size: 0 horizontal_resolution: 0 vertical_resoulution: 0 "
          "gamma: 2.2 min_horizontal_rate: 0 max_horizontal_rate: 0 min_vertical_rate: 0 "
          "max_vertical_rate: 0 pixel_clock: 0 max_pixel_clock: 0 input_signal_type: 5 "
          "default_gtf_supported: false suspend_supported: false standby_supported: false "
          "active_off_supported: false preferred_timing_mode_supported: false "
          "srgb_supported: false timings# 0 : Timing( width: 800 height: 0 frequency: 0 ) "
          "timings# 1 : Timing( width: 0 height: 0 frequency: 60 ) )" },
        { "both user groups print alike",
          []() -> QString {
              LocalUsers::LocalUser::LocalUserGroup a;
              a.set_name("wheel");
              LocalUserGroups::LocalUserGroup b;
              b.set_name("wheel");
              return printed(a) + u'|' + printed(b);
          },
          "LocalUserGroup( name: \"wheel\" comment: \"\" )|"
          "LocalUserGroup( name: \"wheel\" comment: \"\" )" },
        { "driver has no start name",
          [] { return printed(Drivers::Driver()); },
          "Driver( name: \"\" display_name: \"\" description: \"\" status: 0 startup_type: 0 "
          "binary_path: \"\" )" },
        { "licence field type without a name",
          [] {
              Licenses::License::Field field;
              field.set_type(static_cast<Licenses::License::Field::Type>(1));
              return printed(field);
          },
          "Field( type: 1 value: \"\" )" },
        { "negative process values",
          [] {
              Processes::Process process;
              process.set_cpu(-1);
              process.set_memory(-2);
              return printed(process);
          },
          "Process( name: \"\" pid: 0 sid: 0 user: \"\" path: \"\" cpu: -1 memory: -2 )" },
    };
    checkCases(cases);
}

} // namespace
