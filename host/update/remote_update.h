// The remote update a desktop-manage client asks for: the updater ("kelto_host --update",
// beside the executable) is started in the client session's user session, as the user logged
// on there, and left running. Failures are logged and returned; nothing goes back to the
// client.

#ifndef HOST_UPDATE_REMOTE_UPDATE_H
#define HOST_UPDATE_REMOTE_UPDATE_H

#include "base/win/session_status.h"

#include <QString>
#include <QStringList>

namespace base::sys {
struct SessionToken;
} // namespace base::sys

namespace host {

// The updater's file name beside the executable.
extern const char kUpdaterFileName[];

bool launchUpdaterInSession(base::SessionId session_id);

// Starts |program| with |arguments| (a list, never re-split) under |token| and leaves it
// running.
bool createProcessWithToken(const base::sys::SessionToken& token, const QString& program,
                            const QStringList& arguments);

} // namespace host

#endif // HOST_UPDATE_REMOTE_UPDATE_H
