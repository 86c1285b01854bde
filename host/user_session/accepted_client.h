// What a user session needs of an accepted client session, copied on arrival: the session
// itself may change or end on its own thread at any time. The user session keeps one per
// accepted session, in order of acceptance, and marks it finished on its own thread.

#ifndef HOST_USER_SESSION_ACCEPTED_CLIENT_H
#define HOST_USER_SESSION_ACCEPTED_CLIENT_H

#include "proto/peer.pb.h"

#include <QString>

#include <cstdint>

namespace host {

class ClientSession;

struct AcceptedClient
{
    ClientSession* session = nullptr;
    uint32_t id = 0;
    proto::peer::SessionType type = proto::peer::SESSION_TYPE_UNKNOWN;
    QString user_name;
    QString computer_name;
    QString display_name;
    bool finished = false;
};

} // namespace host

#endif // HOST_USER_SESSION_ACCEPTED_CLIENT_H
