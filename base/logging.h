// Process-wide logging for every role of the executable.
//
// Log statements are Qt messages: LOG(INFO) is a debug message, LOG(WARNING) a warning and
// LOG(ERROR) a critical message, all without source context. The handler installed by
// startLogging() turns each one into one line of the rotating log file (and of standard
// error when asked). CHECK and the comparison checks write their own FATAL line with the real
// source place and then stop the program through the crash handler.
//
//   LOG(INFO) << "Connecting to" << host << port;
//   CHECK(channel_) << "no channel";
//   CHECK_GT(frames, 0);

#ifndef BASE_LOGGING_H
#define BASE_LOGGING_H

#include "base/source_location.h"

#include <QDebug>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <system_error>

namespace base {

enum LogSeverity : int
{
    LOG_INFO = 0,
    LOG_WARNING = 1,
    LOG_ERROR = 2,
    LOG_FATAL = 3,
};

// Logging settings. The constructor fills the defaults and applies the environment
// (KELTO_LOG_LEVEL, KELTO_LOG_TO_FILE, KELTO_LOG_TO_STDOUT, KELTO_MAX_LOG_FILE_SIZE,
// KELTO_MAX_LOG_FILE_AGE, KELTO_MAX_LOG_FOLDER_SIZE); main() may then overwrite the level,
// destinations and directory.
struct LogConfig
{
    enum Destination : uint32_t
    {
        DESTINATION_FILE = 1,
        DESTINATION_STDERR = 2,
    };

    LogConfig();

    uint32_t destinations = DESTINATION_FILE;
    int32_t min_log_level = LOG_FATAL;
    QString log_dir;                          // Empty: defaultLogDirectory().
    int64_t max_file_size = 2 * 1024 * 1024;  // Bytes at which the file is rotated.
    int64_t max_file_age = 14;                // Days after which old files go; 0 = never.
    // Bytes that the program's log files in the folder may take together; at each new file the
    // oldest go until they fit, so whatever is logged the folder stays within this and one file.
    int64_t max_total_size = int64_t{ 256 } * 1024 * 1024;
};

// Applies |config|, opens the first log file, installs the crash handler and the Qt message
// handler. A second call while started only replaces the settings. False when the log file
// cannot be opened.
bool startLogging(const LogConfig& config);

// Writes "Logging finished" and closes the log file.
void stopLogging();

int32_t minLogLevel();
QString logDirectory();
QString logFilePath();
QString defaultLogDirectory();
QString executableFilePath();

// Text of one of the layer's Windows-style error codes (sys::ErrorCode), followed by the code in
// lower-case hex. Not for errno values: use errnoString() for those.
QString systemErrorString(uint32_t error_code);
// Text of an errno value, followed by the value in lower-case hex.
QString errnoString(int errno_value);
// errnoString() of the calling thread's errno; inside a log statement, of the errno the caller
// had when the line began (a line clears errno while it is built).
QString lastSystemErrorString();

// The installed Qt message handler.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Returns the text of a failed comparison check: "<expr>  ( <a>  vs.  <b> ) ".
std::unique_ptr<QString> checkOpMessage(const int32_t& a, const int32_t& b, const char* expr);

// Saves errno and clears it; restores it on destruction, so logging never changes the caller's
// error state.
class ScopedErrorSaver
{
public:
    ScopedErrorSaver();
    ~ScopedErrorSaver();

    // errno as the caller left it before the innermost saver of this thread cleared it; errno
    // itself when no saver is active.
    static int callerErrno();

private:
    int saved_errno_;
    ScopedErrorSaver* outer_;
    Q_DISABLE_COPY_MOVE(ScopedErrorSaver)
};

// One log line under construction. Its destructor writes the line; a FATAL line then stops the
// program.
class LogEntry
{
public:
    LogEntry(LogSeverity severity, const char* file, int line, const char* function);
    ~LogEntry();

    QDebug& stream() { return stream_; }

    static void writeHeader(QDebug& stream, int32_t severity, const char* file, int line,
                            const char* function);

private:
    ScopedErrorSaver error_saver_;
    const int32_t severity_;
    QString buffer_;
    QDebug stream_;
    Q_DISABLE_COPY_MOVE(LogEntry)
};

// One LOG statement: saves the caller's errno before Qt builds the message and restores it
// after the line has been written.
class LogStream
{
public:
    // The line carries |file|, |line| and |function|, the place of the log statement.
    LogStream(LogSeverity severity, const char* file, int line, const char* function);
    ~LogStream() = default;

    QDebug& stream() { return stream_; }

private:
    ScopedErrorSaver error_saver_; // Declared first: restored after |stream_| has written.
    QDebug stream_;
    Q_DISABLE_COPY_MOVE(LogStream)
};

// Lets the conditional log macros evaluate to void.
struct LogVoidify
{
    void operator&(const QDebug&) {}
};

// True when a Qt message of |severity| would be written. Checked before a line is built.
bool isLogEnabled(int32_t severity);

// "base::TcpChannel::start" out of a compiler's pretty function signature.
QByteArray qualifiedFunctionName(const char* pretty_function);

namespace internal {
inline std::unique_ptr<QString> checkEq(int32_t a, int32_t b, const char* e) { return a == b ? nullptr : checkOpMessage(a, b, e); }
inline std::unique_ptr<QString> checkLe(int32_t a, int32_t b, const char* e) { return a <= b ? nullptr : checkOpMessage(a, b, e); }
inline std::unique_ptr<QString> checkGt(int32_t a, int32_t b, const char* e) { return a > b ? nullptr : checkOpMessage(a, b, e); }
inline std::unique_ptr<QString> checkGe(int32_t a, int32_t b, const char* e) { return a >= b ? nullptr : checkOpMessage(a, b, e); }
} // namespace internal

} // namespace base

#define LOG(severity)                                                   \
    !base::isLogEnabled(base::LOG_##severity) ? (void)0                 \
        : base::LogVoidify() &                                          \
              base::LogStream(base::LOG_##severity, __FILE__, __LINE__, __FUNCTION__).stream()

// A log statement that writes nothing, and builds nothing, while |quiet| holds.
#define LOG_UNLESS(quiet, severity) (quiet) ? (void)0 : LOG(severity)

#define KELTO_FATAL_ENTRY() \
    base::LogEntry(base::LOG_FATAL, __FILE__, __LINE__, Q_FUNC_INFO).stream()

#define CHECK(condition)                                                \
    (condition) ? (void)0                                               \
        : base::LogVoidify() & KELTO_FATAL_ENTRY() << "Check failed: " << #condition << ". "

#define KELTO_CHECK_OP(func, op, a, b)                                               \
    for (std::unique_ptr<QString> kelto_check_message_ =                             \
             base::internal::func((a), (b), #a " " #op " " #b);                      \
         kelto_check_message_; kelto_check_message_.reset())                        \
        KELTO_FATAL_ENTRY() << "Check failed: " << *kelto_check_message_

#define CHECK_EQ(a, b) KELTO_CHECK_OP(checkEq, ==, a, b)
#define CHECK_LE(a, b) KELTO_CHECK_OP(checkLe, <=, a, b)
#define CHECK_GT(a, b) KELTO_CHECK_OP(checkGt, >, a, b)
#define CHECK_GE(a, b) KELTO_CHECK_OP(checkGe, >=, a, b)

#define NOTREACHED() CHECK(false)

// Stream operators for log statements.
QDebug operator<<(QDebug out, const wchar_t* string);
QDebug operator<<(QDebug out, const std::error_code& error_code);
QDebug operator<<(QDebug out, const QStringList& list);
QDebug operator<<(QDebug out, const std::string& string);

#endif // BASE_LOGGING_H
