#include "all_in_one/service/process_entry.h"

#include "base/logging.h"
#include "base/sys/paths.h"
#include "base/sys/sys_root.h"
#include "base/sys/x11_event_window.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace all_in_one {

namespace {

const char kLogLevelOption[] = "--log-level";
const char kLogLevelPrefix[] = "--log-level=";

// The level named by |text|; nullopt for an empty or unknown text.
std::optional<int32_t> levelFromText(const QString& text)
{
    const QString upper = text.toUpper();
    if (upper == QLatin1String("INFO") || upper == QLatin1String("0"))
        return 0;
    if (upper == QLatin1String("WARNING") || upper == QLatin1String("1"))
        return 1;
    if (upper == QLatin1String("ERROR") || upper == QLatin1String("2"))
        return 2;
    if (upper == QLatin1String("FATAL") || upper == QLatin1String("3"))
        return 3;
    return std::nullopt;
}

// The machine's log folder (the emulated root's "log" stands for it) is the service's: only root
// creates folders there. A process of any other user logs below its own private folder, also
// when the backends are emulated.
bool logsToTheMachineFolder()
{
    return base::sys::isEmulated() && ::geteuid() == 0;
}

QString roleLogDirectory(const QString& name)
{
    if (logsToTheMachineFolder())
        return base::sys::sysRootPath(QStringLiteral("log/") + name);
    return base::sys::privateTempPath() + QLatin1Char('/') + name;
}

} // namespace

const char kShowCommand[] = "SHOW";

int32_t logLevelFromArguments(const QStringList& arguments, const std::optional<QByteArray>& environment)
{
    int32_t level = 0;
    if (environment)
    {
        bool ok = false;
        const int32_t value = environment->trimmed().toInt(&ok);
        if (ok)
            level = value;
    }

    for (qsizetype i = 1; i < arguments.size(); ++i)
    {
        const QString& argument = arguments[i];
        QString text;
        if (argument.startsWith(QLatin1String(kLogLevelPrefix)))
            text = argument.split(QLatin1Char('=')).last();
        else if (argument == QLatin1String(kLogLevelOption) && i + 1 < arguments.size())
            text = arguments[i + 1];
        else
            continue;

        if (const std::optional<int32_t> value = levelFromText(text))
            level = *value;
    }
    return level;
}

int32_t logLevelFromArguments(const QStringList& arguments)
{
    std::optional<QByteArray> environment;
    if (qEnvironmentVariableIsSet("KELTO_LOG_LEVEL"))
        environment = qgetenv("KELTO_LOG_LEVEL");
    return logLevelFromArguments(arguments, environment);
}

uint32_t serviceLogDestinations(const QStringList& arguments, uint32_t asked)
{
    if (!isServiceCommand(arguments))
        return base::LogConfig::DESTINATION_FILE | base::LogConfig::DESTINATION_STDERR;
    return base::LogConfig::DESTINATION_FILE | (asked & base::LogConfig::DESTINATION_STDERR);
}

QString agentLogDirectory()
{
    return roleLogDirectory(QStringLiteral("kelto_agent"));
}

QString serviceLogDirectory()
{
    return roleLogDirectory(QStringLiteral("kelto_service"));
}

QString userInterfaceLogDirectory()
{
    if (logsToTheMachineFolder())
        return base::sys::sysRootPath(QStringLiteral("log/kelto"));
    return QString();
}

bool isServiceImagePathCurrent(const QString& configured, const QString& executable)
{
    static const QString kServiceSuffix = QStringLiteral("--service");
    QString path = configured;
    if (path.endsWith(kServiceSuffix))
        path.chop(kServiceSuffix.size());
    path = path.trimmed();
    if (path.size() >= 2 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"')))
        path = path.mid(1, path.size() - 2);

    const auto normal = [](const QString& text) {
        QString normal = text;
        return normal.replace(QLatin1Char('\\'), QLatin1Char('/')).toLower();
    };
    return normal(path) == normal(executable);
}

QString instanceName(bool hidden)
{
    return hidden ? QStringLiteral("KeltoAgentInstance") : QStringLiteral("KeltoAllInOneInstance");
}

QStringList instanceNamesToAsk(bool hidden)
{
    return { instanceName(hidden), instanceName(!hidden) };
}

QString instanceDisplayTag(const QString& display)
{
    QString tag = display;
    // ":1" and ":1.0" are one display; the screen number does not make another session.
    const qsizetype colon = tag.lastIndexOf(QLatin1Char(':'));
    const qsizetype dot = tag.lastIndexOf(QLatin1Char('.'));
    if (colon >= 0 && dot > colon)
        tag.truncate(dot);
    for (QChar& c : tag)
    {
        if (!c.isLetterOrNumber() || c.unicode() > 0x7F)
            c = QLatin1Char('_');
    }
    return tag;
}

QString instanceServerName(const QString& name)
{
    // One window per login session, not per user: the sessions of one user share the runtime
    // folder and the home, and each has a display of its own.
    const QString tag = instanceDisplayTag(qEnvironmentVariable("DISPLAY"));
    const QString file = tag.isEmpty() ? name : name + QLatin1Char('-') + tag;
    const QString runtime_dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime_dir.isEmpty() && base::sys::isTrustedDirectory(runtime_dir))
        return runtime_dir + QLatin1Char('/') + file;
    // Not the shared temporary folder: another user could put a socket of the same name there
    // first and answer this one's starts.
    const QString private_dir = QDir::homePath() + QStringLiteral("/.cache/kelto");
    if (base::sys::makePrivateDirectory(private_dir))
        return private_dir + QLatin1Char('/') + file;
    return QString();
}

QString unknownUserInterfaceOption(const QStringList& arguments)
{
    // Options of the other roles that leave the process the user interface (an agent option
    // without its id) and the user interface's own.
    static const char* const kKnown[] = { "--hidden", "--file-transfer", kChannelIdOption, kLogLevelOption,
                                          "--host-ui", "--host-service", "--config" };
    static const char* const kShortHelp[] = { "-h", "-?", "-v", "-help", "-version" };
    for (qsizetype i = 1; i < arguments.size(); ++i)
    {
        const QString& argument = arguments[i];
        if (argument == QLatin1String(kLogLevelOption) || argument == QLatin1String(kChannelIdOption))
        {
            ++i; // Its value.
            continue;
        }
        if (argument.startsWith(QLatin1String(kLogLevelPrefix)) || argument.startsWith(QLatin1String(kChannelIdPrefix)))
            continue;

        bool known = false;
        for (const char* option : kKnown)
            known |= argument == QLatin1String(option);
        if (known)
            continue;
        for (const char* option : kShortHelp)
        {
            if (argument == QLatin1String(option))
                return argument;
        }
        if (argument.startsWith(QLatin1String("--")))
            return argument;
    }
    return QString();
}

QString unknownServiceOption(const QStringList& arguments)
{
    static const char* const kKnown[] = { "--service", "--install-service", "--remove-service", "--start-service",
                                          "--stop-service", "--host-id", "--help", "--help-all", "-h", "-?",
                                          "--version", "-v" };
    for (qsizetype i = 1; i < arguments.size(); ++i)
    {
        const QString& argument = arguments[i];
        if (argument == QLatin1String(kLogLevelOption))
        {
            ++i; // Its value.
            continue;
        }
        if (argument.startsWith(QLatin1String(kLogLevelPrefix)) || !argument.startsWith(QLatin1Char('-')))
            continue;
        bool known = false;
        for (const char* option : kKnown)
            known |= argument == QLatin1String(option);
        if (!known)
            return argument;
    }
    return QString();
}

QString unknownServiceOptionMessage(const QString& program, const QString& option)
{
    return QStringLiteral("Unknown option '%1': the service's options are listed by: %2 --service --help")
        .arg(option, program);
}

bool isPlainStart(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i)
    {
        const QString& argument = arguments[i];
        if (argument == QLatin1String(kLogLevelOption))
            ++i;
        else if (!argument.startsWith(QLatin1String(kLogLevelPrefix)))
            return false;
    }
    return true;
}

QString unknownOptionMessage(const QString& program, const QString& option)
{
    return QStringLiteral("Unknown option '%1': the user interface takes only --hidden and --log-level. "
                          "The service commands (install, start, stop, remove, host ID) are listed by: %2 --service --help")
        .arg(option, program);
}

namespace {

// The platform Qt will load first: "-platform" wins over QT_QPA_PLATFORM; xcb when neither
// names one.
QString firstPlatform(const QStringList& arguments, const std::optional<QByteArray>& qpa_platform)
{
    QString platform = qpa_platform ? QString::fromLocal8Bit(*qpa_platform) : QString();
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i)
    {
        if (arguments[i] == QLatin1String("-platform") || arguments[i] == QLatin1String("--platform"))
            platform = arguments[i + 1];
    }
    // Qt tries a list such as "wayland;xcb" in order: the first entry decides what is needed.
    platform = platform.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0).trimmed();
    return platform.isEmpty() ? QStringLiteral("xcb") : platform;
}

} // namespace

QString missingDisplayReason(const QStringList& arguments, const std::optional<QByteArray>& qpa_platform,
                             const std::optional<QByteArray>& display)
{
    if (firstPlatform(arguments, qpa_platform) == QLatin1String("xcb") && (!display || display->trimmed().isEmpty()))
        return QStringLiteral("no X display to show the user interface on (DISPLAY is not set)");
    return QString();
}

QString missingDisplayReason(const QStringList& arguments)
{
    const auto variable = [](const char* name) -> std::optional<QByteArray> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qgetenv(name);
    };
    const std::optional<QByteArray> qpa_platform = variable("QT_QPA_PLATFORM");
    const std::optional<QByteArray> display = variable("DISPLAY");
    QString reason = missingDisplayReason(arguments, qpa_platform, display);
    // A DISPLAY naming a display that does not answer ends the process in Qt as well.
    if (reason.isEmpty() && firstPlatform(arguments, qpa_platform) == QLatin1String("xcb"))
        reason = base::sys::x11ConnectionError(QString::fromLocal8Bit(*display));
    return reason;
}

bool isShowCommand(const QByteArray& data)
{
    return data == QByteArray(kShowCommand);
}

} // namespace all_in_one
