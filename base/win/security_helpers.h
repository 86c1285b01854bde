// Security helpers of the foundation: the process's user as a SID text, whether the process
// runs elevated, starting a program elevated, and process-wide COM security (which has
// nothing to set up here and succeeds). Failures return false with one log line.

#ifndef BASE_WIN_SECURITY_HELPERS_H
#define BASE_WIN_SECURITY_HELPERS_H

#include <QString>
#include <QStringList>

namespace base {

// Succeeds: there is no process-wide COM security on this system.
bool initializeComSecurity();

// The process's effective user as "S-1-22-1-<uid>", the customary SID form of a Unix user.
bool currentUserSid(QString* sid);

// True when the process runs as root.
bool isProcessElevated();

// Starts |program| with |arguments| (passed as a list, never re-split) with administrator
// rights: directly when already root, else through pkexec. Returns once the start was
// accepted; nothing waits for the program.
bool runElevated(const QString& program, const QStringList& arguments);

} // namespace base

#endif // BASE_WIN_SECURITY_HELPERS_H
