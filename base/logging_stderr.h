// Whether ERROR lines reach standard error when standard error is not one of the log
// destinations. By default they do; a command that prints its own result and cause turns this
// off so that its log lines stay in the file. FATAL lines always reach standard error.
// Implemented in logging.cc; may be called before or after startLogging().

#ifndef BASE_LOGGING_STDERR_H
#define BASE_LOGGING_STDERR_H

namespace base {

void setErrorsToStdErr(bool enabled);

} // namespace base

#endif // BASE_LOGGING_STDERR_H
