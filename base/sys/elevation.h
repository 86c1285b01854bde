// Starting a program with administrator rights through an elevation helper (pkexec) that asks
// the user, then replaces itself with the program. The caller learns whether the request was
// granted: the helper ends with its own codes when the user declines or it fails, and hands
// over to the program otherwise.

#ifndef BASE_SYS_ELEVATION_H
#define BASE_SYS_ELEVATION_H

#include <QString>
#include <QStringList>

#include <chrono>

namespace base::sys {

enum class ElevatedStart
{
    STARTED,   // The program runs (or already ran) with the helper's rights.
    DECLINED,  // The user declined or was not allowed (the helper's exit code 126).
    FAILED,    // The helper could not be started, failed (exit code 127 or a signal) or did not
               // answer in time.
};

// Runs |helper| with |program| and |arguments| as its arguments (kept apart, never re-split)
// and waits, at most |timeout|, until the helper has handed over to |program| or has ended.
// A program still running when this returns keeps running; its end is collected in the
// background.
ElevatedStart startThroughElevationHelper(const QString& helper, const QString& program,
                                          const QStringList& arguments,
                                          std::chrono::milliseconds timeout);

} // namespace base::sys

#endif // BASE_SYS_ELEVATION_H
