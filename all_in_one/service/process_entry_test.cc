#include "all_in_one/service/process_entry.h"

#include "base/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace all_in_one {
namespace {

QStringList args(std::initializer_list<const char*> values)
{
    QStringList result = { QStringLiteral("kelto_all_in_one") };
    for (const char* value : values)
        result.append(QString::fromUtf8(value));
    return result;
}

TEST(ProcessEntryTest, RoleAndChannelId)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        ProcessRole role;
        const char* channel_id;
        bool file_transfer;
    } const cases[] = {
        { "prefix form", args({ "--channel_id=abc" }), ProcessRole::AGENT, "abc", false },
        { "separate form", args({ "--channel_id", "abc" }), ProcessRole::AGENT, "abc", false },
        { "id with '=' keeps the last part", args({ "--channel_id=a=b=c" }), ProcessRole::AGENT, "c", false },
        { "empty prefix form", args({ "--channel_id=" }), ProcessRole::USER_INTERFACE, "", false },
        { "separate form without id", args({ "--channel_id" }), ProcessRole::USER_INTERFACE, "", false },
        { "later id wins", args({ "--channel_id=one", "--channel_id", "two" }), ProcessRole::AGENT, "two", false },
        { "file agent", args({ "--file-transfer", "--channel_id=x" }), ProcessRole::AGENT, "x", true },
        { "file transfer alone", args({ "--file-transfer" }), ProcessRole::USER_INTERFACE, "", true },
        { "agent before service", args({ "--service", "--channel_id=x" }), ProcessRole::AGENT, "x", false },
        { "service", args({ "--service" }), ProcessRole::SERVICE, "", false },
        { "install", args({ "--log-level", "1", "--install-service" }), ProcessRole::SERVICE, "", false },
        { "remove", args({ "--remove-service" }), ProcessRole::SERVICE, "", false },
        { "start", args({ "--start-service" }), ProcessRole::SERVICE, "", false },
        { "stop", args({ "--stop-service" }), ProcessRole::SERVICE, "", false },
        { "case matters", args({ "--Service" }), ProcessRole::USER_INTERFACE, "", false },
        { "program name is no option", QStringList{ QStringLiteral("--service") }, ProcessRole::USER_INTERFACE, "", false },
        { "nothing", args({}), ProcessRole::USER_INTERFACE, "", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ProcessArguments parsed = scanProcessArguments(c.arguments);
        EXPECT_EQ(parsed.role, c.role);
        EXPECT_EQ(parsed.channel_id, QString::fromUtf8(c.channel_id));
        EXPECT_EQ(parsed.file_transfer, c.file_transfer);
    }
    EXPECT_TRUE(scanProcessArguments(args({ "--hidden" })).hidden);
    EXPECT_FALSE(scanProcessArguments(args({ "--hidden=1" })).hidden);
}

TEST(ProcessEntryTest, LogLevel)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        std::optional<QByteArray> environment;
        int32_t level;
    } const cases[] = {
        { "default", args({}), std::nullopt, 0 },
        { "environment taken unclamped", args({}), QByteArray("7"), 7 },
        { "non-numeric environment", args({}), QByteArray("loud"), 0 },
        { "option overrides environment", args({ "--log-level=error" }), QByteArray("7"), 2 },
        { "separate form", args({ "--log-level", "Warning" }), std::nullopt, 1 },
        { "digit", args({ "--log-level=3" }), std::nullopt, 3 },
        { "unknown keeps previous", args({ "--log-level=1", "--log-level=loud" }), std::nullopt, 1 },
        { "empty keeps previous", args({ "--log-level=2", "--log-level=" }), std::nullopt, 2 },
        { "later wins", args({ "--log-level=FATAL", "--log-level", "info" }), std::nullopt, 0 },
        { "last '=' part", args({ "--log-level=x=error" }), std::nullopt, 2 },
        { "separate form at the end", args({ "--log-level" }), QByteArray("2"), 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logLevelFromArguments(c.arguments, c.environment), c.level);
    }
}

TEST(ProcessEntryTest, ServiceImagePath)
{
    struct Case { const char* name; const char* configured; bool current; } const cases[] = {
        { "quoted with argument", "\"/opt/kelto/kelto_all_in_one\" --service", true },
        { "other letter case", "\"/OPT/Kelto/kelto_all_in_one\" --service", true },
        { "unquoted", "/opt/kelto/kelto_all_in_one --service", true },
        { "no argument", "\"/opt/kelto/kelto_all_in_one\"", true },
        { "backslashes", "\"\\opt\\kelto\\kelto_all_in_one\" --service", true },
        { "other folder", "\"/usr/local/kelto/kelto_all_in_one\" --service", false },
        { "empty", "", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isServiceImagePathCurrent(QString::fromUtf8(c.configured),
                                            QStringLiteral("/opt/kelto/kelto_all_in_one")),
                  c.current);
    }
}

TEST(ProcessEntryTest, UserInterfaceCommandLine)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        const char* unknown;
        bool plain;
    } const cases[] = {
        { "nothing", args({}), "", true },
        { "log level, both forms", args({ "--log-level", "--help", "--log-level=1" }), "", true },
        { "hidden", args({ "--hidden" }), "", false },
        { "help", args({ "--help" }), "--help", false },
        { "version", args({ "--version" }), "--version", false },
        { "host id without the service", args({ "--host-id" }), "--host-id", false },
        { "short help", args({ "-h" }), "-h", false },
        { "first unknown", args({ "--hidden", "--bogus", "--help" }), "--bogus", false },
        { "host-only interface", args({ "--host-ui", "--config" }), "", false },
        { "agent option without id", args({ "--file-transfer", "--channel_id=" }), "", false },
        { "channel id value is no option", args({ "--channel_id", "--x" }), "", false },
        { "Qt's own option", args({ "-platform", "offscreen" }), "", false },
        { "a word", args({ "hello" }), "", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unknownUserInterfaceOption(c.arguments), QString::fromUtf8(c.unknown));
        EXPECT_EQ(isPlainStart(c.arguments), c.plain);
    }
    const QString message = unknownOptionMessage(QStringLiteral("./kelto_all_in_one"), QStringLiteral("--help"));
    EXPECT_TRUE(message.contains(QStringLiteral("'--help'")));
    EXPECT_TRUE(message.contains(QStringLiteral("./kelto_all_in_one --service --help")));
    EXPECT_FALSE(message.contains(QLatin1Char('\n')));
}

TEST(ProcessEntryTest, UnknownServiceOptions)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        const char* unknown;
    } const cases[] = {
        { "the service", args({ "--service" }), "" },
        { "each command", args({ "--install-service", "--remove-service", "--start-service", "--stop-service" }), "" },
        { "host ID", args({ "--service", "--host-id" }), "" },
        { "help and version", args({ "--service", "--help", "--help-all", "-h", "-?", "--version", "-v" }), "" },
        { "log level with its value", args({ "--service", "--log-level", "--bogus" }), "" },
        { "log level joined", args({ "--service", "--log-level=2" }), "" },
        { "a word that is not an option", args({ "--service", "extra" }), "" },
        { "unknown long option", args({ "--service", "--bogus" }), "--bogus" },
        { "unknown before a known one", args({ "--service", "--bogus", "--host-id" }), "--bogus" },
        { "a value for an option without one", args({ "--service=1" }), "--service=1" },
        { "short options", args({ "--service", "-x" }), "-x" },
        { "an option of the user interface", args({ "--service", "--hidden" }), "--hidden" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unknownServiceOption(c.arguments), QString::fromUtf8(c.unknown));
    }
    const QString message = unknownServiceOptionMessage(QStringLiteral("./kelto_all_in_one"), QStringLiteral("--bogus"));
    EXPECT_TRUE(message.contains(QStringLiteral("'--bogus'")));
    EXPECT_TRUE(message.contains(QStringLiteral("./kelto_all_in_one --service --help")));
    EXPECT_FALSE(message.contains(QLatin1Char('\n')));
}

TEST(ProcessEntryTest, DisplayNeededByThePlatform)
{
    const std::optional<QByteArray> none;
    struct Case
    {
        const char* name;
        QStringList arguments;
        std::optional<QByteArray> platform;
        std::optional<QByteArray> display;
        bool missing;
    } const cases[] = {
        { "X11 by default, no DISPLAY", args({}), none, none, true },
        { "X11 by default, empty DISPLAY", args({}), none, QByteArray(""), true },
        { "X11 by default", args({}), none, QByteArray(":0"), false },
        { "xcb named", args({}), QByteArray("xcb"), none, true },
        { "xcb with options", args({}), QByteArray("xcb:foo=1"), none, true },
        { "offscreen", args({}), QByteArray("offscreen"), none, false },
        { "list led by offscreen", args({}), QByteArray("offscreen;xcb"), none, false },
        { "option over variable", args({ "-platform", "xcb" }), QByteArray("offscreen"), none, true },
        { "option to offscreen", args({ "-platform", "offscreen" }), none, none, false },
        { "wayland", args({}), QByteArray("wayland"), none, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString reason = missingDisplayReason(c.arguments, c.platform, c.display);
        EXPECT_EQ(!reason.isEmpty(), c.missing) << reason.toStdString();
    }
}

TEST(ProcessEntryTest, ServiceCommandsLogToTheFileAlone)
{
    const uint32_t file = base::LogConfig::DESTINATION_FILE;
    const uint32_t both = base::LogConfig::DESTINATION_FILE | base::LogConfig::DESTINATION_STDERR;
    struct Case
    {
        const char* name;
        QStringList arguments;
        uint32_t asked;
        uint32_t destinations;
    } const cases[] = {
        { "the service itself", args({ "--service" }), file, both },
        { "the service, level given", args({ "--service", "--log-level", "1" }), file, both },
        { "install", args({ "--install-service" }), file, file },
        { "start", args({ "--start-service" }), file, file },
        { "host id", args({ "--service", "--host-id" }), file, file },
        { "help", args({ "--service", "--help" }), file, file },
        { "version", args({ "--service", "-v" }), file, file },
        { "asked for the terminal", args({ "--stop-service" }), both, both },
        { "asked for the terminal alone", args({ "--remove-service" }), base::LogConfig::DESTINATION_STDERR, both },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serviceLogDestinations(c.arguments, c.asked), c.destinations);
    }
}

TEST(ProcessEntryTest, InstanceNamesAndShowCommand)
{
    EXPECT_EQ(instanceName(false), QStringLiteral("KeltoAllInOneInstance"));
    EXPECT_EQ(instanceName(true), QStringLiteral("KeltoAgentInstance"));

    EXPECT_TRUE(isShowCommand("SHOW"));
    for (const char* other : { "SHOWSHOW", "SHO", "show", "SHOW\n", "" })
    {
        SCOPED_TRACE(other);
        EXPECT_FALSE(isShowCommand(other));
    }
}

// Sets an environment variable (or removes it) for one scope.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const std::optional<QByteArray>& value)
        : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedVariable()
    {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

// The single-instance socket never lies where another user may write: a runtime folder that is
// not the user's alone, or none, gives a private folder in the user's home; a home folder
// already taken by something else gives no name at all.
TEST(ProcessEntryTest, InstanceSocketLiesInAFolderOfTheUsersOwn)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString home = temp.filePath(QStringLiteral("home"));
    const QString runtime = temp.filePath(QStringLiteral("runtime"));
    const QString shared = temp.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString name = instanceName(false);
    const QString in_home = home + QStringLiteral("/.cache/kelto/") + name;

    struct Case
    {
        const char* what;
        std::optional<QByteArray> runtime_dir;
        QString expected;
    } const cases[] = {
        { "private runtime folder", QFile::encodeName(runtime), runtime + QLatin1Char('/') + name },
        { "shared runtime folder", QFile::encodeName(shared), in_home },
        { "no runtime folder", std::nullopt, in_home },
        { "empty runtime folder", QByteArray(), in_home },
    };
    const ScopedVariable home_variable("HOME", QFile::encodeName(home));
    const ScopedVariable display_variable("DISPLAY", std::nullopt);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ScopedVariable runtime_variable("XDG_RUNTIME_DIR", c.runtime_dir);
        EXPECT_EQ(instanceServerName(name), c.expected);
    }
    struct stat info;
    ASSERT_EQ(::lstat(QFile::encodeName(home + QStringLiteral("/.cache/kelto")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    // The folder in the home is a link to the shared one (or someone else's): no name.
    ASSERT_TRUE(QDir(home + QStringLiteral("/.cache/kelto")).removeRecursively());
    ASSERT_TRUE(QFile::link(shared, home + QStringLiteral("/.cache/kelto")));
    const ScopedVariable runtime_variable("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(instanceServerName(name), QString());
}

// Each login session of a user has its own window: the socket name carries the session's
// display, so a window started on a new display does not hand over to one of another session.
TEST(ProcessEntryTest, InstanceSocketNameCarriesTheDisplay)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    const ScopedVariable runtime_variable("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString name = instanceName(true);
    struct Case
    {
        const char* display;
        const char* tag;
    } const cases[] = {
        { ":1", "_1" },
        { ":1.0", "_1" },
        { ":12.1", "_12" },
        { "localhost:10.0", "localhost_10" },
        { "/tmp/.X11-unix/X3", "_tmp__X11_unix_X3" },
        { "", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(instanceDisplayTag(QString::fromLatin1(c.display)), QString::fromLatin1(c.tag));
        const ScopedVariable display_variable("DISPLAY", QByteArray(c.display));
        const QString expected = *c.tag ? name + QLatin1Char('-') + QString::fromLatin1(c.tag) : name;
        EXPECT_EQ(instanceServerName(name), runtime.path() + QLatin1Char('/') + expected);
    }

    // Two sessions of one user: two names; the unseen window and the person's of one session:
    // one name for each mode, as before.
    QString first;
    QString second;
    {
        const ScopedVariable display_variable("DISPLAY", QByteArray(":1"));
        first = instanceServerName(name);
    }
    {
        const ScopedVariable display_variable("DISPLAY", QByteArray(":2"));
        second = instanceServerName(name);
    }
    EXPECT_NE(first, second);
}

} // namespace
} // namespace all_in_one
