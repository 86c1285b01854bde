#include "base/logging.h"
#include "base/logging_stderr.h"

#include "base/sys/crash_handler.h"
#include "base/sys/paths.h"
#include "base/sys/process_info.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include <unistd.h>

namespace base {

namespace {

// Process-wide logging state, guarded by |g_log_mutex|.
struct LogState
{
    uint32_t destinations = LogConfig::DESTINATION_FILE;
    int32_t min_log_level = LOG_ERROR;
    QString log_dir;
    int64_t max_file_size = 2 * 1024 * 1024;
    int64_t max_file_age = 14;
    int64_t max_total_size = int64_t{ 256 } * 1024 * 1024;

    QFile file;
    QString file_path;
    QString file_base_name;
    int32_t file_counter = -1;
    bool started = false;
    // A failed open during rotation is told once on stderr and retried on the next line.
    bool reopen_failure_reported = false;
};

QBasicMutex g_log_mutex;

LogState& state()
{
    static LogState* log_state = new LogState();
    return *log_state;
}

// The minimum severity is read for every Qt message before a line is built, so it is kept
// outside the mutex as well.
std::atomic<int32_t> g_min_log_level { LOG_ERROR };
std::atomic<uint32_t> g_destinations { LogConfig::DESTINATION_FILE };
std::atomic<bool> g_errors_to_stderr { true };

const char* severityName(int32_t severity)
{
    switch (severity)
    {
        case LOG_INFO: return "INFO";
        case LOG_WARNING: return "WARNING";
        case LOG_ERROR: return "ERROR";
        case LOG_FATAL: return "FATAL";
        default: return "UNKNOWN";
    }
}

void readIntVariable(const char* name, const std::function<void(int)>& apply)
{
    if (!qEnvironmentVariableIsSet(name))
        return;
    bool ok = false;
    int value = qEnvironmentVariableIntValue(name, &ok);
    if (ok)
        apply(value);
}

// Removes our own log files whose last change is older than |max_file_age| days.
void deleteOldLogFiles(const QString& directory, const QString& base_name, int64_t max_file_age)
{
    if (max_file_age <= 0)
        return;

    QDateTime threshold = QDateTime::currentDateTime().addDays(-max_file_age);
    QDirIterator it(directory, { base_name + QStringLiteral("-*.log") },
                    QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    while (it.hasNext())
    {
        it.next();
        if (it.fileInfo().lastModified() < threshold)
            QFile::remove(it.filePath());
    }
}

// Removes our own log files, oldest first, until they take no more than |max_total_size| bytes
// together; the file being written, |current|, stays.
void deleteLogFilesOverTotal(const QString& directory, const QString& base_name,
                             const QString& current, int64_t max_total_size)
{
    QFileInfoList files = QDir(directory).entryInfoList(
        { base_name + QStringLiteral("-*.log") }, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    int64_t total = 0;
    for (const QFileInfo& info : std::as_const(files))
        total += info.size();
    if (total <= max_total_size)
        return;

    // The names hold the time the file was opened: oldest first, by last change then by name.
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime a_time = a.lastModified();
        const QDateTime b_time = b.lastModified();
        return a_time != b_time ? a_time < b_time : a.fileName() < b.fileName();
    });
    for (const QFileInfo& info : std::as_const(files))
    {
        if (total <= max_total_size)
            break;
        if (info.absoluteFilePath() == QFileInfo(current).absoluteFilePath())
            continue;
        if (QFile::remove(info.filePath()))
            total -= info.size();
    }
}

// Opens the next log file. Called with the log mutex held.
bool openLogFile(LogState& s, const QString& base_name)
{
    s.file.close();

    if (!(s.destinations & LogConfig::DESTINATION_FILE))
        return true;

    s.file_counter = (s.file_counter < 0) ? 0 : s.file_counter + 1;

    QString directory = s.log_dir.isEmpty() ? defaultLogDirectory() : s.log_dir;
    if (directory.isEmpty())
        return false;

    // Log lines name users, hosts and addresses: a folder we create is private (0700), and so is
    // our own default folder even when it exists. A root process writes only into a folder that
    // no other user can swap or fill (never through a symbolic link), as a folder under a
    // shared parent could be planted in advance.
    const bool exists = QFileInfo::exists(directory) || QFileInfo(directory).isSymLink();
    if (!exists || s.log_dir.isEmpty())
    {
        if (!sys::makePrivateDirectory(directory))
            return false;
    }
    else if (geteuid() == 0 && !sys::isTrustedDirectory(directory))
    {
        return false;
    }

    QString path = QStringLiteral("%1/%2-%3.%4.log")
        .arg(directory, base_name,
             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss.zzz")))
        .arg(s.file_counter);

    s.file.setFileName(path);
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    {
        return false;
    }

    deleteOldLogFiles(directory, base_name, s.max_file_age);
    deleteLogFilesOverTotal(directory, base_name, path, s.max_total_size);

    s.file_path = path;
    return true;
}

void writeToStdErr(const QByteArray& text)
{
    if (!sys::hasStdErr())
        return;
    fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    fflush(stderr);
}

void writeLine(int32_t severity, const QByteArray& text)
{
    uint32_t destinations = g_destinations.load(std::memory_order_relaxed);

    if (destinations & LogConfig::DESTINATION_STDERR)
    {
        sys::debugOutput(text.constData(), static_cast<size_t>(text.size()));
        writeToStdErr(text);
    }
    else if (severity >= LOG_FATAL ||
             (severity >= LOG_ERROR && g_errors_to_stderr.load(std::memory_order_relaxed)))
    {
        writeToStdErr(text);
    }

    if (!(destinations & LogConfig::DESTINATION_FILE))
        return;

    std::lock_guard lock(g_log_mutex);
    LogState& s = state();

    bool need_new_file = s.file.isOpen() ? (s.file.size() >= s.max_file_size)
                                         : (s.started && (s.destinations & LogConfig::DESTINATION_FILE));
    if (need_new_file)
    {
        if (!openLogFile(s, s.file_base_name))
        {
            if (!s.reopen_failure_reported)
            {
                s.reopen_failure_reported = true;
                writeToStdErr(QByteArrayLiteral("Unable to open the next log file; "
                                                "log lines are not written to a file until it opens\n"));
            }
            return;
        }
        s.reopen_failure_reported = false;
    }

    if (!s.file.isOpen())
        return;

    s.file.write(text);
    s.file.flush();
}

} // namespace

LogConfig::LogConfig()
{
    readIntVariable("KELTO_LOG_LEVEL", [this](int value)
    {
        min_log_level = std::clamp(value, static_cast<int>(LOG_INFO), static_cast<int>(LOG_FATAL));
    });

    bool to_file = true;
    bool to_stderr = false;
    readIntVariable("KELTO_LOG_TO_FILE", [&](int value) { to_file = value != 0; });
    readIntVariable("KELTO_LOG_TO_STDOUT", [&](int value) { to_stderr = value != 0; });
    destinations = (to_file ? DESTINATION_FILE : 0u) | (to_stderr ? DESTINATION_STDERR : 0u);

    readIntVariable("KELTO_MAX_LOG_FILE_SIZE", [this](int value)
    {
        max_file_size = std::clamp<int64_t>(value, 1024, 10 * 1024 * 1024);
    });

    // A negative age would move the deletion threshold into the future and remove current
    // files: it is taken as 0 (no deletion).
    readIntVariable("KELTO_MAX_LOG_FILE_AGE", [this](int value)
    {
        max_file_age = std::clamp<int64_t>(value, 0, 366);
    });

    // In MiB: from one up to a TiB.
    readIntVariable("KELTO_MAX_LOG_FOLDER_SIZE", [this](int value)
    {
        max_total_size = std::clamp<int64_t>(value, 1, 1024 * 1024) * 1024 * 1024;
    });
}

bool startLogging(const LogConfig& config)
{
    QString executable_path = executableFilePath();
    if (!executable_path.isEmpty())
    {
        QByteArray crash_dir = QFile::encodeName(sys::privateTempPath() + QStringLiteral("/kelto"));
        QByteArray exe_base = QFileInfo(executable_path).completeBaseName().left(31).toUtf8();
        sys::installCrashHandler(exe_base.constData(), crash_dir.constData());
    }

    {
        std::lock_guard lock(g_log_mutex);
        LogState& s = state();

        s.destinations = config.destinations;
        s.min_log_level = config.min_log_level;
        s.log_dir = config.log_dir;
        s.max_file_size = config.max_file_size;
        s.max_file_age = config.max_file_age;
        s.max_total_size = config.max_total_size;
        g_min_log_level = config.min_log_level;
        g_destinations = config.destinations;

        if (s.started)
            return true;

        s.file_base_name = QFileInfo(executable_path).completeBaseName();
        if (!openLogFile(s, s.file_base_name))
            return false;

        s.started = true;
        s.reopen_failure_reported = false;
    }

    qInstallMessageHandler(messageHandler);

    LOG(INFO) << "Executable file:" << executable_path;
    if (config.destinations & LogConfig::DESTINATION_FILE)
        LOG(INFO) << "Logging file:" << logFilePath();
    LOG(INFO) << "Logging level:" << config.min_log_level;
    LOG(INFO) << "Debug build: No";
    LOG(INFO) << "Logging started";
    return true;
}

void stopLogging()
{
    LOG(INFO) << "Logging finished";

    std::lock_guard lock(g_log_mutex);
    LogState& s = state();
    s.file.close();
    s.started = false;
    s.file_counter = -1;
}

int32_t minLogLevel()
{
    return g_min_log_level.load(std::memory_order_relaxed);
}

bool isLogEnabled(int32_t severity)
{
    return severity >= g_min_log_level.load(std::memory_order_relaxed);
}

QString logDirectory()
{
    std::lock_guard lock(g_log_mutex);
    return state().log_dir;
}

QString logFilePath()
{
    std::lock_guard lock(g_log_mutex);
    return state().file_path;
}

QString defaultLogDirectory()
{
    return sys::privateTempPath() + QStringLiteral("/kelto");
}

QString executableFilePath()
{
    return sys::executablePath();
}

QString systemErrorString(uint32_t error_code)
{
    // What a message lookup reports when the system has no text for a code.
    constexpr uint32_t kMessageNotFound = 317;

    bool known = false;
    QString text = sys::errorText(error_code, &known);
    if (!known)
    {
        return QStringLiteral("Error (0x%1) while retrieving error. (0x%2)")
            .arg(QString::number(kMessageNotFound, 16), QString::number(error_code, 16));
    }
    return text.trimmed() + QLatin1Char(' ') + QString::number(error_code, 16);
}

QString errnoString(int errno_value)
{
    bool known = false;
    QString text = sys::errnoText(errno_value, &known);
    if (!known)
        text = QStringLiteral("Unknown error");
    return text.trimmed() + QLatin1Char(' ') + QString::number(static_cast<uint32_t>(errno_value), 16);
}

void setErrorsToStdErr(bool enabled)
{
    g_errors_to_stderr = enabled;
}

QString lastSystemErrorString()
{
    return errnoString(ScopedErrorSaver::callerErrno());
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    int32_t severity;
    switch (type)
    {
        case QtWarningMsg: severity = LOG_WARNING; break;
        case QtCriticalMsg:
        case QtFatalMsg: severity = LOG_ERROR; break;
        default: severity = LOG_INFO; break;
    }

    if (severity < minLogLevel())
        return;

    LogEntry entry(static_cast<LogSeverity>(severity),
                   context.file ? context.file : "<filename>",
                   context.line,
                   context.function ? context.function : "<function>");
    entry.stream() << message;
}

std::unique_ptr<QString> checkOpMessage(const int32_t& a, const int32_t& b, const char* expr)
{
    auto message = std::make_unique<QString>();
    QDebug(message.get()) << expr << " (" << a << " vs. " << b << ")";
    return message;
}

namespace {

// The innermost active saver of the thread.
thread_local ScopedErrorSaver* t_error_saver = nullptr;

} // namespace

ScopedErrorSaver::ScopedErrorSaver()
    : saved_errno_(errno),
      outer_(t_error_saver)
{
    t_error_saver = this;
    errno = 0;
}

ScopedErrorSaver::~ScopedErrorSaver()
{
    t_error_saver = outer_;
    errno = saved_errno_;
}

// static
int ScopedErrorSaver::callerErrno()
{
    return t_error_saver ? t_error_saver->saved_errno_ : errno;
}

namespace {

QDebug qtStream(LogSeverity severity, const char* file, int line, const char* function)
{
    // The logger keeps the place it is given whatever the build type.
    const QMessageLogger logger(file, line, function);
    switch (severity)
    {
        case LOG_WARNING: return logger.warning();
        case LOG_ERROR: return logger.critical();
        default: return logger.debug();
    }
}

} // namespace

LogStream::LogStream(LogSeverity severity, const char* file, int line, const char* function)
    : stream_(qtStream(severity, file, line, function))
{
    // Nothing
}

LogEntry::LogEntry(LogSeverity severity, const char* file, int line, const char* function)
    : severity_(severity),
      stream_(&buffer_)
{
    if (severity == LOG_FATAL && function && std::strchr(function, '('))
    {
        QByteArray qualified = qualifiedFunctionName(function);
        writeHeader(stream_, severity, file, line, qualified.constData());
    }
    else
    {
        writeHeader(stream_, severity, file, line, function);
    }
}

LogEntry::~LogEntry()
{
    stream_ << Qt::endl;
    QByteArray text = buffer_.toUtf8();
    writeLine(severity_, text);

    if (severity_ == LOG_FATAL)
        sys::breakIntoCrashHandler();
}

// static
void LogEntry::writeHeader(QDebug& stream, int32_t severity, const char* file, int line,
                           const char* function)
{
    stream << QString::fromLatin1(severityName(severity))
           << QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz"))
           << static_cast<quint64>(sys::threadId())
           << fileBaseName(file)
           << ':'
           << line
           << function
           << "]";
}

QByteArray qualifiedFunctionName(const char* pretty_function)
{
    QByteArray text(pretty_function);

    // Cut the parameter list: the '(' that opens it is the last one at template depth 0 before
    // any trailing qualifiers; "operator()" keeps its own parentheses.
    int depth = 0;
    qsizetype open = -1;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '<') ++depth;
        else if (c == '>') --depth;
        else if (c == '(' && depth == 0)
        {
            if (text.mid(0, i).endsWith("operator") && i + 1 < text.size() && text[i + 1] == ')')
            {
                ++i;
                continue;
            }
            open = i;
            break;
        }
    }
    if (open >= 0)
        text.truncate(open);

    // Drop the return type: what precedes the last space at template depth 0.
    depth = 0;
    for (qsizetype i = text.size() - 1; i >= 0; --i)
    {
        char c = text[i];
        if (c == '>') ++depth;
        else if (c == '<') --depth;
        else if (c == ' ' && depth == 0)
            return text.mid(i + 1);
    }
    return text;
}

} // namespace base

QDebug operator<<(QDebug out, const wchar_t* string)
{
    if (!string)
        return out << QStringLiteral("nullptr");
    return out << QString::fromWCharArray(string);
}

QDebug operator<<(QDebug out, const std::error_code& error_code)
{
    return out << QString::fromLocal8Bit(error_code.message().c_str()) << "(" << error_code.value()
               << ')';
}

QDebug operator<<(QDebug out, const QStringList& list)
{
    out << "QStringList(";
    for (qsizetype i = 0; i < list.size(); ++i)
    {
        if (i != 0)
            out << ",";
        out << list[i];
    }
    return out << ')';
}

QDebug operator<<(QDebug out, const std::string& string)
{
    return out << QString::fromStdString(string);
}
