// The two records of the local control channel between the all-in-one service and the main
// windows, and the framing of each direction. Commands travel with a big-endian length,
// responses with a little-endian one; both payloads are QDataStream serialisations (big-endian
// fields, protobuf messages as byte arrays, a default message as an empty array).
//
// Every command comes from another process and is untrusted: takeCommandFrame() is the one
// place that checks its length, and deserialize() reads nothing beyond the payload.
// Value types; no threading concerns.

#ifndef ALL_IN_ONE_CONTROL_UI_CONTROL_H
#define ALL_IN_ONE_CONTROL_UI_CONTROL_H

#include "proto/internal_ui.pb.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace all_in_one {

struct UiControlCommand
{
    enum Type : qint32
    {
        START_HOST = 1,
        STOP_HOST = 2,
        GET_STATUS = 3,
        GET_CREDENTIALS = 4,
        CONNECT_CONFIRMATION_RESPONSE = 5,
        GENERATE_PASSWORD = 6,
        START_ROUTER = 100,
        STOP_ROUTER = 101,
    };

    qint32 type = 0;
    proto::internal::ConnectConfirmation confirmation;

    QByteArray serialize() const;
    // A payload that ends early leaves the missing fields at their defaults; a confirmation
    // that does not parse stays a default message.
    static UiControlCommand deserialize(const QByteArray& payload);
};

// Who may give each command. The console's user who is no administrator gets the status, the
// credentials and the answers to connection confirmations; the machine-wide commands are an
// administrator's, and |description| names one in its refusal. A type not listed is nobody's
// to refuse: the service logs it as unknown.
struct CommandRight
{
    qint32 type;
    bool administrator_only;
    const char* description;
};

inline constexpr CommandRight kCommandRights[] = {
    { UiControlCommand::START_HOST, true, "start the host" },
    { UiControlCommand::STOP_HOST, true, "stop the host" },
    { UiControlCommand::GET_STATUS, false, "get the status" },
    { UiControlCommand::GET_CREDENTIALS, false, "get the credentials" },
    { UiControlCommand::CONNECT_CONFIRMATION_RESPONSE, false, "answer a connection confirmation" },
    { UiControlCommand::GENERATE_PASSWORD, true, "make a new one-time password" },
    { UiControlCommand::START_ROUTER, true, "start the router" },
    { UiControlCommand::STOP_ROUTER, true, "stop the router" },
};

bool isAdministratorOnly(qint32 type);
// "Only an administrator may <description>." for a command of the table; an unlisted type is
// called "change the service".
QString administratorRefusal(qint32 type);

// The host's state as HOST_STATUS, HOST_STARTED and HOST_STOPPED carry it in |status|.
enum HostStatus : qint32
{
    HOST_STATUS_STOPPED = 0,
    HOST_STATUS_STARTING = 1,
    HOST_STATUS_RUNNING = 2,
    HOST_STATUS_STOPPING = 3,
    HOST_STATUS_FAILED = 4,
};

// The router's state as ROUTER_STATE, ROUTER_STARTED and ROUTER_STOPPED carry it in
// |router_server_state|. It numbers failure apart from the host.
enum RouterServerState : qint32
{
    ROUTER_SERVER_STOPPED = 0,
    ROUTER_SERVER_STARTING = 1,
    ROUTER_SERVER_RUNNING = 2,
    ROUTER_SERVER_START_FAILED = 3,
};

struct UiControlResponse
{
    enum Type : qint32
    {
        HOST_STARTED = 101,
        HOST_STOPPED = 102,
        HOST_STATUS = 103,
        CREDENTIALS = 104,
        ROUTER_STATE = 105,
        CONNECT_CONFIRMATION_REQUEST = 106,
        SERVICE_ERROR = 199,
        ROUTER_STARTED = 200,
        ROUTER_STOPPED = 201,
    };

    qint32 type = 0;
    qint32 status = HOST_STATUS_STOPPED;  // A HostStatus.
    qint64 host_id = 0;
    QString password;                // Null when the host has reported none.
    QString error_message;           // Null unless SERVICE_ERROR.
    proto::internal::RouterState router_state;
    proto::internal::ConnectConfirmationRequest confirmation_request;
    qint32 router_server_state = ROUTER_SERVER_STOPPED;  // A RouterServerState.

    QByteArray serialize() const;
    // An older writer stops after confirmation_request: router_server_state then stays 0.
    static UiControlResponse deserialize(const QByteArray& payload);
};

// Commands above this many payload bytes are refused: a real command is 8 bytes, a few dozen
// with a confirmation.
constexpr qint32 kMaxCommandSize = 64 * 1024;

enum class FrameResult
{
    NEED_MORE,  // |buffer| holds no complete frame yet; keep it and read on.
    FRAME,      // |payload| holds the first frame, which was removed from |buffer|.
    INVALID,    // A negative or oversized length: drop the connection.
};

// Cuts the first command frame off |buffer|.
FrameResult takeCommandFrame(QByteArray* buffer, QByteArray* payload);
// The same for the responses a client receives (little-endian length, no size limit beyond
// what fits in the buffer).
FrameResult takeResponseFrame(QByteArray* buffer, QByteArray* payload);

// A command frame: the payload length as a big-endian qint32, then the payload.
// The service names the port of its control channel in the folder of its sockets, which every
// user reaches: the settings that hold the host port also hold the accounts' verifiers and are
// closed to ordinary users, whose windows read the port here instead. A window checks that the
// port's owner is the service before it trusts the link, so the name is only a pointer.
QString publishedControlPortPath();
bool publishControlPort(uint16_t port);
// 0 when no port is published or the file holds no port.
uint16_t publishedControlPort();

QByteArray frameCommand(const QByteArray& payload);
// A response frame: the payload length as a little-endian 32-bit number, then the payload.
QByteArray frameResponse(const QByteArray& payload);

} // namespace all_in_one

#endif // ALL_IN_ONE_CONTROL_UI_CONTROL_H
