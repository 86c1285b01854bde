#include "base/logging.h"
#include "base/logging_environment.h"

#include "base/sys/crash_handler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

namespace base {

// Kept out of the anonymous namespace and out of line so the crash report can name them.
__attribute__((noinline)) void crashTestFailCheckGt(int frames)
{
    CHECK_GT(frames, 0);
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int crashTestReadNull(volatile int* pointer)
{
    return *pointer;
}

namespace {

class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv() { qunsetenv(name_); }

private:
    const char* name_;
};

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList logFiles(const QString& dir)
{
    return QDir(dir).entryList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name);
}

QString exeBaseName()
{
    return QFileInfo(executableFilePath()).completeBaseName();
}

struct EnvCase
{
    const char* name;
    const char* value;
    int32_t min_log_level;
    uint32_t destinations;
    int64_t max_file_size;
    int64_t max_file_age;
};

TEST(LogConfigTest, ReadsEnvironment)
{
    const EnvCase cases[] = {
        { nullptr, nullptr, 3, 1, 2097152, 14 },
        { "KELTO_LOG_LEVEL", "abc", 3, 1, 2097152, 14 },
        { "KELTO_LOG_LEVEL", "-5", 0, 1, 2097152, 14 },
        { "KELTO_LOG_LEVEL", "9", 3, 1, 2097152, 14 },
        { "KELTO_LOG_LEVEL", "0x1", 1, 1, 2097152, 14 },
        { "KELTO_LOG_TO_FILE", "0", 3, 0, 2097152, 14 },
        { "KELTO_LOG_TO_STDOUT", "1", 3, 3, 2097152, 14 },
        { "KELTO_MAX_LOG_FILE_SIZE", "100", 3, 1, 1024, 14 },
        { "KELTO_MAX_LOG_FILE_SIZE", "999999999", 3, 1, 10485760, 14 },
        { "KELTO_MAX_LOG_FILE_SIZE", "x", 3, 1, 2097152, 14 },
        { "KELTO_MAX_LOG_FILE_AGE", "1000", 3, 1, 2097152, 366 },
        { "KELTO_MAX_LOG_FILE_AGE", "0", 3, 1, 2097152, 0 },
        // A negative age would delete current files; it turns deletion off instead.
        { "KELTO_MAX_LOG_FILE_AGE", "-3", 3, 1, 2097152, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name ? c.name : "(none)") + "=" + (c.value ? c.value : ""));
        ScopedEnv env(c.name ? c.name : "KELTO_UNUSED_VARIABLE", c.value);
        LogConfig config;
        EXPECT_EQ(config.min_log_level, c.min_log_level);
        EXPECT_EQ(config.destinations, c.destinations);
        EXPECT_EQ(config.max_file_size, c.max_file_size);
        EXPECT_EQ(config.max_file_age, c.max_file_age);
        EXPECT_TRUE(config.log_dir.isEmpty());
    }
}

class LoggingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        config_.destinations = LogConfig::DESTINATION_FILE;
        config_.min_log_level = LOG_INFO;
        config_.log_dir = dir_.path() + QStringLiteral("/logs");
        config_.max_file_age = 0;
    }

    void TearDown() override
    {
        stopLogging();
    }

    QTemporaryDir dir_;
    LogConfig config_;
};

TEST_F(LoggingTest, StartLinesAndLineForm)
{
    ASSERT_TRUE(startLogging(config_));
    QString path = logFilePath();
    const int first_line = __LINE__ + 1;
    LOG(INFO) << "quote \" and backslash \\ inside";
    LOG(WARNING) << "value" << 42;
    stopLogging();

    QString name = QFileInfo(path).fileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1-\\d{8}-\\d{6}\\.\\d{3}\\.0\\.log$")
                                       .arg(QRegularExpression::escape(exeBaseName())))
                    .match(name).hasMatch()) << name.toStdString();

    QStringList lines = readLines(path);
    ASSERT_EQ(lines.size(), 8);

    // Every line names the place of its log statement: file, line and function, in every build.
    QRegularExpression form(QStringLiteral(
        "^\"(INFO|WARNING)\" \"\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\" \\d+ "
        "(\\S+) : (\\d+) (\\S+) \\] (.*) $"));
    QStringList messages;
    QStringList places;
    for (const QString& line : lines)
    {
        auto match = form.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        EXPECT_NE(match.captured(3), QStringLiteral("0")) << line.toStdString();
        places.append(QFileInfo(match.captured(2)).fileName() + QLatin1Char(':') + match.captured(3) +
                      QLatin1Char(' ') + match.captured(4));
        messages.append(match.captured(5));
    }
    EXPECT_EQ(places[5], QStringLiteral("logging_test.cc:%1 TestBody").arg(first_line));
    EXPECT_EQ(places[6], QStringLiteral("logging_test.cc:%1 TestBody").arg(first_line + 1));
    EXPECT_TRUE(places[0].startsWith(QStringLiteral("logging.cc:"))) << places[0].toStdString();

    EXPECT_EQ(messages[0], QStringLiteral("\"Executable file: \\\"%1\\\"\"").arg(executableFilePath()));
    EXPECT_EQ(messages[1], QStringLiteral("\"Logging file: \\\"%1\\\"\"").arg(path));
    EXPECT_EQ(messages[2], QStringLiteral("\"Logging level: 0\""));
    EXPECT_EQ(messages[3], QStringLiteral("\"Debug build: No\""));
    EXPECT_EQ(messages[4], QStringLiteral("\"Logging started\""));
    EXPECT_EQ(messages[5], QStringLiteral("\"quote \\\" and backslash \\\\ inside\""));
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("\"WARNING\"")));
    EXPECT_EQ(messages[6], QStringLiteral("\"value 42\""));
    EXPECT_EQ(messages[7], QStringLiteral("\"Logging finished\""));
}

TEST_F(LoggingTest, MinimumSeverityAndSecondStart)
{
    config_.min_log_level = LOG_WARNING;
    ASSERT_TRUE(startLogging(config_));
    QString path = logFilePath();

    // A second start only replaces the settings.
    config_.min_log_level = LOG_ERROR;
    ASSERT_TRUE(startLogging(config_));
    EXPECT_EQ(logFilePath(), path);
    EXPECT_EQ(minLogLevel(), LOG_ERROR);

    LOG(INFO) << "dropped info";
    LOG(WARNING) << "dropped warning";
    LOG(ERROR) << "kept error";
    stopLogging();

    QStringList lines = readLines(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("\"ERROR\"")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("\"kept error\" ")));
    EXPECT_EQ(logFiles(config_.log_dir).size(), 1);
}

TEST_F(LoggingTest, RotatesAtMaximumSize)
{
    config_.max_file_size = 1024;
    ASSERT_TRUE(startLogging(config_));
    QString first = logFilePath();

    for (int i = 0; i < 20 && logFilePath() == first; ++i)
        LOG(INFO) << "line number" << i << QString(40, QLatin1Char('x'));

    QString second = logFilePath();
    ASSERT_NE(second, first);
    // Files are counted from 0. The start lines name the executable and the log file, so with
    // deep enough folders they alone fill a small file: count from the file the test began in.
    const QRegularExpression counter(QStringLiteral("\\.(\\d+)\\.log$"));
    const QRegularExpressionMatch first_match = counter.match(first);
    const QRegularExpressionMatch second_match = counter.match(second);
    ASSERT_TRUE(first_match.hasMatch()) << first.toStdString();
    ASSERT_TRUE(second_match.hasMatch()) << second.toStdString();
    EXPECT_EQ(second_match.captured(1).toInt(), first_match.captured(1).toInt() + 1);
    EXPECT_TRUE(logFiles(config_.log_dir).value(0).endsWith(QStringLiteral(".0.log")));

    // The file that reached the limit was not written past it by more than one line.
    qint64 first_size = QFileInfo(first).size();
    EXPECT_GE(first_size, 1024);
    EXPECT_LT(first_size, 1024 + 300);

    // The line that found the limit reached is the first line of the new file.
    QStringList lines = readLines(second);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[0].contains(QStringLiteral("line number")));
}

TEST_F(LoggingTest, FailedRotationIsReportedOnceAndRetried)
{
    config_.max_file_size = 1024;
    ASSERT_TRUE(startLogging(config_));

    // Replace the log folder with a file so the next log file cannot be opened.
    QDir(config_.log_dir).removeRecursively();
    {
        QFile blocker(config_.log_dir);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QString first = logFilePath();

    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 30; ++i)
        LOG(INFO) << "lost line" << i << QString(60, QLatin1Char('y'));
    std::string err = ::testing::internal::GetCapturedStderr();
    size_t first_report = err.find("Unable to open the next log file");
    ASSERT_NE(first_report, std::string::npos) << err;
    EXPECT_EQ(err.find("Unable to open the next log file", first_report + 1), std::string::npos);

    // Once the folder can be made again, the next line opens a new file.
    ASSERT_TRUE(QFile::remove(config_.log_dir));
    ASSERT_TRUE(QDir().mkpath(config_.log_dir));
    LOG(INFO) << "back again";
    EXPECT_NE(logFilePath(), first);
    QStringList lines = readLines(logFilePath());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QStringLiteral("back again")));
}

TEST_F(LoggingTest, DeletesOnlyOwnOldFiles)
{
    ASSERT_TRUE(QDir().mkpath(config_.log_dir));
    const QString own_old = config_.log_dir + QLatin1Char('/') + exeBaseName() + QStringLiteral("-20000101-000000.000.0.log");
    const QString other_old = config_.log_dir + QStringLiteral("/other_program.log");
    for (const QString& path : { own_old, other_old })
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old\n");
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime));
    }

    config_.max_file_age = 14;
    ASSERT_TRUE(startLogging(config_));

    EXPECT_FALSE(QFile::exists(own_old));
    EXPECT_TRUE(QFile::exists(other_old));
    EXPECT_TRUE(QFile::exists(logFilePath()));
}

// The program's log files in the folder keep within their total size whatever is logged: each
// new file removes the oldest until they fit, and other programs' files stay.
TEST_F(LoggingTest, FolderKeepsWithinItsTotalSize)
{
    ASSERT_TRUE(QDir().mkpath(config_.log_dir));
    const QString own_old =
        config_.log_dir + QLatin1Char('/') + exeBaseName() + QStringLiteral("-20000101-000000.000.0.log");
    const QString other = config_.log_dir + QStringLiteral("/other_program-20000101-000000.000.0.log");
    for (const QString& path : { own_old, other })
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(6000, 'o'));
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }

    config_.max_file_size = 1024;
    config_.max_total_size = 8 * 1024;
    ASSERT_TRUE(startLogging(config_));
    for (int i = 0; i < 400; ++i)
        LOG(INFO) << "line number" << i << QString(60, QLatin1Char('x'));

    int64_t own_total = 0;
    for (const QFileInfo& info :
         QDir(config_.log_dir).entryInfoList({ exeBaseName() + QStringLiteral("-*.log") }, QDir::Files))
    {
        own_total += info.size();
    }
    // The bound, and the file being written, which may reach the file size and one line.
    EXPECT_LE(own_total, 8 * 1024 + 1024 + 300);
    EXPECT_FALSE(QFile::exists(own_old));
    EXPECT_TRUE(QFile::exists(other));
    // The newest lines are kept.
    EXPECT_TRUE(readLines(logFilePath()).last().contains(QStringLiteral("line number 399")));

    EXPECT_EQ(LogConfig().max_total_size, int64_t{ 256 } * 1024 * 1024);
    ScopedEnv env("KELTO_MAX_LOG_FOLDER_SIZE", "300");
    EXPECT_EQ(LogConfig().max_total_size, int64_t{ 300 } * 1024 * 1024);
}

TEST_F(LoggingTest, NoDestinationsStillWritesErrorsToStdErr)
{
    config_.destinations = 0;
    ASSERT_TRUE(startLogging(config_));
    ::testing::internal::CaptureStderr();
    LOG(INFO) << "quiet";
    LOG(ERROR) << "loud";
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("quiet"), std::string::npos);
    EXPECT_NE(err.find("\"loud\""), std::string::npos);
    EXPECT_FALSE(QDir(config_.log_dir).exists());
}

TEST_F(LoggingTest, UnopenableFolderFailsStart)
{
    QFile blocker(config_.log_dir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    config_.log_dir += QStringLiteral("/inside");
    EXPECT_FALSE(startLogging(config_));
}

uint32_t modeOf(const QString& path)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xFFFFFFFF;
    return st.st_mode & 07777;
}

TEST_F(LoggingTest, LogFolderAndFilesArePrivate)
{
    const QString folder = config_.log_dir + QStringLiteral("/nested");
    config_.log_dir = folder;
    ASSERT_TRUE(startLogging(config_));
    LOG(INFO) << "private line";
    const QString path = logFilePath();
    stopLogging();

    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
}

// A root process (the service) writes its log only into a folder that no other user controls.
TEST_F(LoggingTest, RootRefusesALogFolderOthersControl)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the refusals apply to a process running as root";

    const QString elsewhere = dir_.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString other_users = dir_.path() + QStringLiteral("/other-users");
    ASSERT_TRUE(QDir().mkpath(other_users));
    ASSERT_EQ(chown(QFile::encodeName(other_users).constData(), 65534, 65534), 0);
    const QString shared = dir_.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 0777), 0);
    const QString link = dir_.path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(elsewhere, link));

    struct Case
    {
        const char* name;
        QString folder;
    } const cases[] = {
        { "symbolic link to a folder", link },
        { "folder of another user", other_users },
        { "folder everyone may write", shared },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        config_.log_dir = c.folder;
        EXPECT_FALSE(startLogging(config_));
        stopLogging();
        EXPECT_TRUE(QDir(c.folder).entryList(QDir::Files).isEmpty());
    }
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files).isEmpty());
}

TEST(LoggingFormatTest, EnvironmentShowsValuesOnlyOfAllowedNames)
{
    const QStringList environment = {
        "PATH=/usr/bin:/bin",        "LANG=C.UTF-8",         "DISPLAY=:7",
        "XDG_RUNTIME_DIR=/run/u",   "KELTO_LOG_LEVEL=1",    "API_TOKEN=s3cr3t",
        "PATHEXT=.x",                "HOME=/home/ann",       "DISPLAY_PASSWORD=a=b",
        "LANGUAGE=de",               "EMPTY=",               "xdg_lower=no",
    };
    const QStringList expected = {
        "PATH=/usr/bin:/bin",        "LANG=C.UTF-8",         "DISPLAY=:7",
        "XDG_RUNTIME_DIR=/run/u",   "KELTO_LOG_LEVEL=1",    "API_TOKEN",
        "PATHEXT",                   "HOME",                 "DISPLAY_PASSWORD",
        "LANGUAGE",                  "EMPTY",                "xdg_lower",
    };
    EXPECT_EQ(base::environmentForLog(environment), expected);

    qputenv("KELTO_LOGGING_TEST_SECRET_HOLDER", "x");
    qputenv("LOGGING_TEST_SECRET", "do-not-log-this");
    const QString logged = base::environmentForLog().join(QLatin1Char(' '));
    qunsetenv("KELTO_LOGGING_TEST_SECRET_HOLDER");
    qunsetenv("LOGGING_TEST_SECRET");
    EXPECT_TRUE(logged.contains(QStringLiteral("LOGGING_TEST_SECRET")));
    EXPECT_FALSE(logged.contains(QStringLiteral("do-not-log-this")));
    EXPECT_TRUE(logged.contains(QStringLiteral("KELTO_LOGGING_TEST_SECRET_HOLDER=x")));
}

TEST(LoggingFormatTest, CheckOpMessage)
{
    std::unique_ptr<QString> text = checkOpMessage(-1, 0, "frames > 0");
    EXPECT_EQ(*text, QStringLiteral("frames > 0  ( -1  vs.  0 ) "));
}

TEST(LoggingFormatTest, SystemErrorString)
{
    EXPECT_EQ(systemErrorString(2), QStringLiteral("The system cannot find the file specified. 2"));
    EXPECT_EQ(systemErrorString(1072),
              QStringLiteral("The specified service has been marked for deletion. 430"));
    EXPECT_EQ(systemErrorString(0xDEADBEEF),
              QStringLiteral("Error (0x13d) while retrieving error. (0xdeadbeef)"));
}

// The layer's Windows-style codes and errno values share small numbers; each has its own text.
TEST(LoggingFormatTest, ErrnoAndWindowsStyleCodesAreNeverConfused)
{
    struct Case
    {
        int value;
        const char* as_errno;
        const char* as_windows_code;
    } const cases[] = {
        { EIO, "Input/output error 5", "Access is denied. 5" },
        { ENOENT, "No such file or directory 2", "The system cannot find the file specified. 2" },
        { EACCES, "Permission denied d", "Error (0x13d) while retrieving error. (0xd)" },
        { 0, "Success 0", "The operation completed successfully. 0" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(errnoString(c.value), QString::fromLatin1(c.as_errno));
        EXPECT_EQ(systemErrorString(static_cast<uint32_t>(c.value)), QString::fromLatin1(c.as_windows_code));

        // The usual form: the failing call leaves errno set and the log line reads it.
        errno = c.value;
        QString logged;
        {
            LogStream line(LOG_INFO, __FILE__, __LINE__, __FUNCTION__);
            logged = lastSystemErrorString();
        }
        EXPECT_EQ(logged, errnoString(c.value));
        EXPECT_EQ(errno, c.value);
    }
}

TEST(LoggingFormatTest, StreamOperators)
{
    QString text;
    QDebug(&text) << QStringList{ QStringLiteral("a"), QStringLiteral("b") };
    EXPECT_EQ(text, QStringLiteral("QStringList( \"a\" , \"b\" ) "));

    text.clear();
    QDebug(&text) << SourceLocation("doAuthentication", "/src/base/net/tcp_channel.cc", 138);
    EXPECT_EQ(text, QStringLiteral("\"doAuthentication@tcp_channel.cc:138\" "));

    text.clear();
    QDebug(&text) << static_cast<const wchar_t*>(nullptr) << L"wide";
    EXPECT_EQ(text, QStringLiteral("\"nullptr\" \"wide\" "));

    text.clear();
    QDebug(&text) << std::make_error_code(std::errc::connection_refused);
    EXPECT_EQ(text, QStringLiteral("\"Connection refused\" ( 111 ) "));
}

TEST(LoggingFormatTest, QualifiedFunctionName)
{
    struct Case { const char* pretty; const char* name; } cases[] = {
        { "void base::TcpChannel::start()", "base::TcpChannel::start" },
        { "bool base::Foo<int, char>::run(int, const QString&) const", "base::Foo<int, char>::run" },
        { "base::Foo::operator()(int) const::<lambda()>", "base::Foo::operator()" },
        { "int main(int, char**)", "main" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pretty);
        EXPECT_EQ(qualifiedFunctionName(c.pretty), QByteArray(c.name));
    }
}

TEST(LoggingFormatTest, ErrnoIsKept)
{
    errno = EAGAIN;
    LOG(ERROR) << "keeps errno";
    EXPECT_EQ(errno, EAGAIN);
}

QString readCrashText(const QString& dir)
{
    QStringList texts = QDir(dir).entryList({ QStringLiteral("*.crash.txt") }, QDir::Files);
    if (texts.size() != 1)
        return QString();
    QFile file(dir + QLatin1Char('/') + texts.first());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0xFF || static_cast<uint8_t>(bytes[1]) != 0xFE)
        return QString();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
}

class CrashReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::testing::FLAGS_gtest_death_test_style = "fast";
        ASSERT_TRUE(dir_.isValid());
        crash_dir_ = dir_.path() + QStringLiteral("/crash");
    }

    void startInChild()
    {
        LogConfig config;
        config.log_dir = dir_.path() + QStringLiteral("/logs");
        config.min_log_level = LOG_INFO;
        startLogging(config);
        sys::installCrashHandler("base_tests", QFile::encodeName(crash_dir_).constData());
    }

    QTemporaryDir dir_;
    QString crash_dir_;
};

TEST_F(CrashReportTest, FailedCheckWritesLineAndCrashText)
{
    EXPECT_DEATH(
        {
            startInChild();
            crashTestFailCheckGt(-1);
        },
        "\"FATAL\" .* logging_test\\.cc : [0-9]+ base::crashTestFailCheckGt \\] "
        "Check failed:  \"frames > 0  \\( -1  vs\\.  0 \\) \"");

    QString text = readCrashText(crash_dir_);
    ASSERT_FALSE(text.isEmpty());
    QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Exception: 0x80000003  Thread: "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Fault at:  0x")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("(access N/A)")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Dump:      ")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(".dmp")));
    EXPECT_EQ(lines[3], QStringLiteral("Backtrace:"));
    EXPECT_TRUE(text.contains(QStringLiteral("crashTestFailCheckGt"))) << text.toStdString();

    // The dump sits beside the crash text under the same name.
    QString dump = lines[2].mid(11);
    EXPECT_TRUE(QFile::exists(dump));
    QFile dump_file(dump);
    ASSERT_TRUE(dump_file.open(QIODevice::ReadOnly));
    EXPECT_EQ(dump_file.read(8), QByteArray("KELTODMP"));
}

TEST_F(CrashReportTest, NullReadReportsAccessViolation)
{
    EXPECT_DEATH(
        {
            startInChild();
            crashTestReadNull(nullptr);
        },
        "");

    QString text = readCrashText(crash_dir_);
    ASSERT_FALSE(text.isEmpty());
    QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Exception: 0xc0000005  ")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("(access READ)")));
    EXPECT_EQ(lines[2], QStringLiteral("Target:    0x0000000000000000"));
    EXPECT_TRUE(text.contains(QStringLiteral("crashTestReadNull"))) << text.toStdString();
}

} // namespace
} // namespace base
