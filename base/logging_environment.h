// The process environment as the start-up report logs it. Values of variables that may hold a
// secret (tokens and passwords are often handed to programs this way) never reach a log.

#ifndef BASE_LOGGING_ENVIRONMENT_H
#define BASE_LOGGING_ENVIRONMENT_H

#include <QStringList>

namespace base {

// |environment| ("NAME=value" entries) as a log may show it: the value only for PATH, LANG,
// DISPLAY and the XDG_ and KELTO_ variables, the bare name of every other one.
QStringList environmentForLog(const QStringList& environment);
// The same for this process's environment.
QStringList environmentForLog();

} // namespace base

#endif // BASE_LOGGING_ENVIRONMENT_H
