#include "base/sys/systemd_service_manager.h"

#include "base/logging.h"
#include "base/sys/store_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

namespace base::sys {

namespace {

const char kMarker[] = "# Kelto service unit";
const char kStartArgs[] = " $KELTO_START_ARGS";
constexpr int kSystemctlTimeoutMs = 30000;

// Unit values are single lines, and '%' starts a systemd specifier.
QString escapeValue(QString value)
{
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return value;
}

QString unescapeValue(QString value)
{
    value.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return value;
}

QString unitName(const QString& name)
{
    return name + QStringLiteral(".service");
}

} // namespace

SystemdServiceManager::SystemdServiceManager(const QString& unit_dir, const QString& env_dir,
                                             const QString& systemctl)
    : unit_dir_(unit_dir),
      env_dir_(env_dir),
      systemctl_(systemctl)
{
}

SystemdServiceManager::~SystemdServiceManager() = default;

// static
QString SystemdServiceManager::unitFileText(const ServiceConfig& config, const QString& env_dir)
{
    QStringList dependencies;
    for (const QString& dependency : config.dependencies)
    {
        if (isValidServiceName(dependency))
            dependencies.append(unitName(dependency));
    }

    QString text;
    text += QLatin1String(kMarker) + QStringLiteral(" \"") + config.name + QStringLiteral("\"\n");
    text += QStringLiteral("[Unit]\n");
    text += QStringLiteral("Description=") + escapeValue(config.display_name) + QLatin1Char('\n');
    if (!config.description.isEmpty())
        text += QStringLiteral("X-KeltoDescription=") + escapeValue(config.description) + QLatin1Char('\n');
    if (!dependencies.isEmpty())
    {
        text += QStringLiteral("After=") + dependencies.join(QLatin1Char(' ')) + QLatin1Char('\n');
        text += QStringLiteral("Requires=") + dependencies.join(QLatin1Char(' ')) + QLatin1Char('\n');
    }
    text += QStringLiteral("\n[Service]\n");
    text += QStringLiteral("Type=notify\n");
    text += QStringLiteral("NotifyAccess=main\n");
    // One process serves every role: pending handshakes of all of them, sessions, the database
    // and the local channels need far more than the default 1024 descriptors.
    text += QStringLiteral("LimitNOFILE=65536\n");
    text += QStringLiteral("Environment=KELTO_SVC_NAME=") + config.name + QLatin1Char('\n');
    text += QStringLiteral("EnvironmentFile=-") + env_dir + QLatin1Char('/') + config.name +
            QStringLiteral(".env\n");
    text += QStringLiteral("ExecStart=") + escapeValue(config.binary_path) +
            QLatin1String(kStartArgs) + QLatin1Char('\n');
    if (config.restart_delay_ms > 0)
    {
        text += QStringLiteral("Restart=on-failure\n");
        text += QStringLiteral("RestartSec=%1ms\n").arg(config.restart_delay_ms);
    }
    else
    {
        text += QStringLiteral("Restart=no\n");
    }
    if (!config.account.isEmpty())
        text += QStringLiteral("User=") + escapeValue(config.account) + QLatin1Char('\n');
    text += QStringLiteral("\n[Install]\nWantedBy=multi-user.target\n");
    text += QStringLiteral("X-KeltoStartType=%1\n").arg(config.start_type);
    return text;
}

// static
bool SystemdServiceManager::parseUnitFile(const QString& text, ServiceConfig* config)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.isEmpty() || !lines.first().startsWith(QLatin1String(kMarker)))
        return false;

    ServiceConfig result;
    result.restart_delay_ms = 0;
    for (const QString& line : lines)
    {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);

        if (key == QLatin1String("Description"))
            result.display_name = unescapeValue(value);
        else if (key == QLatin1String("X-KeltoDescription"))
            result.description = unescapeValue(value);
        else if (key == QLatin1String("Requires"))
        {
            for (const QString& unit : value.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                result.dependencies.append(unit.endsWith(QLatin1String(".service")) ? unit.chopped(8) : unit);
        }
        else if (key == QLatin1String("Environment") && value.startsWith(QLatin1String("KELTO_SVC_NAME=")))
            result.name = value.mid(15);
        else if (key == QLatin1String("ExecStart"))
        {
            QString command = value;
            if (command.endsWith(QLatin1String(kStartArgs)))
                command.chop(static_cast<qsizetype>(sizeof(kStartArgs) - 1));
            result.binary_path = unescapeValue(command);
        }
        else if (key == QLatin1String("RestartSec"))
            result.restart_delay_ms = value.chopped(2).toInt();
        else if (key == QLatin1String("User"))
            result.account = unescapeValue(value);
        else if (key == QLatin1String("X-KeltoStartType"))
            result.start_type = value.toUInt();
    }
    *config = result;
    return true;
}

// static
uint32_t SystemdServiceManager::stateFromActiveState(const QString& active_state)
{
    if (active_state == QLatin1String("active") || active_state == QLatin1String("reloading"))
        return SERVICE_STATE_RUNNING;
    if (active_state == QLatin1String("activating"))
        return SERVICE_STATE_START_PENDING;
    if (active_state == QLatin1String("deactivating"))
        return SERVICE_STATE_STOP_PENDING;
    return SERVICE_STATE_STOPPED;
}

QString SystemdServiceManager::unitPath(const QString& name) const
{
    return unit_dir_ + QLatin1Char('/') + unitName(name);
}

bool SystemdServiceManager::runSystemctl(const QStringList& args, QString* output)
{
    const QString command = systemctl_ + QLatin1Char(' ') + args.join(QLatin1Char(' '));
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Without it, a refusal to an ordinary user starts a password prompt of its own on the
    // user's terminal, which writes over the command's answer; the refusal comes back instead.
    QStringList asked = args;
    asked.insert(std::min<qsizetype>(1, asked.size()), QStringLiteral("--no-ask-password"));
    process.start(systemctl_, asked);
    if (!process.waitForStarted(kSystemctlTimeoutMs))
    {
        setErrorDetail(QStringLiteral("unable to run %1: %2").arg(systemctl_, process.errorString()));
        LOG(ERROR) << "Unable to run" << systemctl_ << ":" << process.errorString();
        return false;
    }
    if (!process.waitForFinished(kSystemctlTimeoutMs))
    {
        setErrorDetail(QStringLiteral("%1 did not finish within %2 s").arg(command).arg(kSystemctlTimeoutMs / 1000));
        LOG(ERROR) << "systemctl did not finish:" << args;
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    {
        // One line for the command's answer: a carriage return or escape sequence in it would
        // move the terminal's cursor over what was printed before.
        QString error = QString::fromLocal8Bit(process.readAllStandardError());
        for (QChar& c : error)
        {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                c = QLatin1Char(' ');
        }
        error = error.simplified();
        setErrorDetail(process.exitStatus() != QProcess::NormalExit
                           ? QStringLiteral("%1 crashed").arg(command)
                           : QStringLiteral("%1 exited with %2: %3").arg(command).arg(process.exitCode()).arg(error));
        LOG(WARNING) << "systemctl" << args << "failed:" << error;
        return false;
    }
    return true;
}

uint32_t SystemdServiceManager::notInstalled(const QString& name)
{
    setErrorDetail(QStringLiteral("systemd knows no unit %1 and there is no %2").arg(unitName(name), unitPath(name)));
    return SERVICE_ERROR_DOES_NOT_EXIST;
}

QMap<QString, QString> SystemdServiceManager::showProperties(const QString& name,
                                                             const QStringList& properties)
{
    QMap<QString, QString> result;
    QString output;
    if (!runSystemctl({ QStringLiteral("show"), QStringLiteral("--no-pager"),
                        QStringLiteral("-p"), properties.join(QLatin1Char(',')), unitName(name) },
                      &output))
    {
        return result;
    }
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            result.insert(line.left(equals), line.mid(equals + 1));
    }
    return result;
}

bool SystemdServiceManager::writeUnit(const ServiceConfig& config)
{
    // Requires= on a unit that does not exist here (a Windows service name such as "RpcSs")
    // would keep the service from ever starting: such dependencies are left out.
    ServiceConfig written = config;
    written.dependencies.clear();
    for (const QString& dependency : config.dependencies)
    {
        const QMap<QString, QString> properties = showProperties(dependency, { QStringLiteral("LoadState") });
        if (properties.value(QStringLiteral("LoadState"), QStringLiteral("not-found")) == QLatin1String("not-found"))
        {
            LOG(WARNING) << "Dependency without a unit left out:" << dependency;
            continue;
        }
        written.dependencies.append(dependency);
    }

    if (!QDir().mkpath(unit_dir_))
    {
        setErrorDetail(QStringLiteral("cannot create %1").arg(unit_dir_));
        return false;
    }
    base::sys::StoreWriteOptions options;
    options.mode = 0644;
    QString error;
    if (!writeStoreFile(unitPath(config.name), unitFileText(written, env_dir_).toUtf8(), options, &error))
    {
        setErrorDetail(QStringLiteral("cannot write %1: %2").arg(unitPath(config.name), error));
        return false;
    }
    return true;
}

uint32_t SystemdServiceManager::install(const ServiceConfig& config)
{
    if (!isValidServiceName(config.name))
        return SERVICE_ERROR_INVALID_NAME;
    if (QFileInfo::exists(unitPath(config.name)))
    {
        setErrorDetail(QStringLiteral("%1 is there already").arg(unitPath(config.name)));
        return SERVICE_ERROR_EXISTS;
    }
    const QMap<QString, QString> properties = showProperties(config.name, { QStringLiteral("LoadState") });
    if (properties.value(QStringLiteral("LoadState"), QStringLiteral("not-found")) != QLatin1String("not-found"))
    {
        setErrorDetail(QStringLiteral("systemd has a unit %1 already").arg(unitName(config.name)));
        return SERVICE_ERROR_EXISTS;
    }

    if (!writeUnit(config))
        return ERROR_CODE_ACCESS_DENIED;
    if (!runSystemctl({ QStringLiteral("daemon-reload") }))
        return SERVICE_ERROR_GEN_FAILURE;
    if (config.start_type == SERVICE_START_TYPE_AUTO ||
        config.start_type == SERVICE_START_TYPE_BOOT ||
        config.start_type == SERVICE_START_TYPE_SYSTEM)
    {
        if (!runSystemctl({ QStringLiteral("enable"), unitName(config.name) }))
            return SERVICE_ERROR_GEN_FAILURE;
    }
    return ERROR_CODE_SUCCESS;
}

uint32_t SystemdServiceManager::remove(const QString& name)
{
    if (!isValidServiceName(name))
        return SERVICE_ERROR_INVALID_NAME;
    if (!QFileInfo::exists(unitPath(name)))
    {
        // Units that we did not write are not ours to delete.
        const QMap<QString, QString> properties = showProperties(name, { QStringLiteral("LoadState") });
        if (properties.value(QStringLiteral("LoadState"), QStringLiteral("not-found")) == QLatin1String("not-found"))
            return notInstalled(name);
        setErrorDetail(QStringLiteral("the unit %1 was not installed by this program").arg(unitName(name)));
        return ERROR_CODE_ACCESS_DENIED;
    }
    runSystemctl({ QStringLiteral("disable"), unitName(name) });
    QFile unit(unitPath(name));
    if (!unit.remove())
    {
        setErrorDetail(QStringLiteral("cannot remove %1: %2").arg(unitPath(name), unit.errorString()));
        return ERROR_CODE_ACCESS_DENIED;
    }
    QFile::remove(env_dir_ + QLatin1Char('/') + name + QStringLiteral(".env"));
    // A running unit stays loaded until it stops, as a service marked for deletion does.
    runSystemctl({ QStringLiteral("daemon-reload") });
    return ERROR_CODE_SUCCESS;
}

uint32_t SystemdServiceManager::queryConfig(const QString& name, ServiceConfig* config)
{
    if (!isValidServiceName(name))
        return SERVICE_ERROR_INVALID_NAME;
    QFile file(unitPath(name));
    if (file.open(QIODevice::ReadOnly) && parseUnitFile(QString::fromUtf8(file.readAll()), config))
    {
        config->name = name;
        return ERROR_CODE_SUCCESS;
    }

    const QMap<QString, QString> properties = showProperties(
        name, { QStringLiteral("LoadState"), QStringLiteral("Description"),
                QStringLiteral("UnitFileState"), QStringLiteral("Requires"), QStringLiteral("User") });
    if (properties.value(QStringLiteral("LoadState"), QStringLiteral("not-found")) == QLatin1String("not-found"))
        return notInstalled(name);

    ServiceConfig result;
    result.name = name;
    result.display_name = properties.value(QStringLiteral("Description"));
    result.account = properties.value(QStringLiteral("User"));
    const QString file_state = properties.value(QStringLiteral("UnitFileState"));
    if (file_state == QLatin1String("enabled") || file_state == QLatin1String("static"))
        result.start_type = SERVICE_START_TYPE_AUTO;
    else if (file_state == QLatin1String("masked"))
        result.start_type = SERVICE_START_TYPE_DISABLED;
    else
        result.start_type = SERVICE_START_TYPE_DEMAND;
    for (const QString& unit : properties.value(QStringLiteral("Requires")).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        result.dependencies.append(unit.endsWith(QLatin1String(".service")) ? unit.chopped(8) : unit);
    *config = result;
    return ERROR_CODE_SUCCESS;
}

uint32_t SystemdServiceManager::changeConfig(const QString& name, const ServiceConfigChange& change)
{
    ServiceConfig config;
    if (!isValidServiceName(name))
        return SERVICE_ERROR_INVALID_NAME;
    QByteArray content;
    QString error;
    const StoreRead state = readStoreFile(unitPath(name), &content, &error);
    if (state != StoreRead::OK)
    {
        setErrorDetail(QStringLiteral("cannot read %1: %2")
                           .arg(unitPath(name), state == StoreRead::ABSENT ? QStringLiteral("no such file") : error));
        return SERVICE_ERROR_DOES_NOT_EXIST;
    }
    if (!parseUnitFile(QString::fromUtf8(content), &config))
    {
        // Not ours, or ours but damaged: either way it is not written over.
        LOG(ERROR) << "The unit file" << unitPath(name) << "was not installed by this program or is damaged; not changed";
        setErrorDetail(QStringLiteral("the unit %1 was not installed by this program").arg(unitName(name)));
        return ERROR_CODE_ACCESS_DENIED;
    }

    config.name = name;
    change.applyTo(&config);

    if (!writeUnit(config))
        return ERROR_CODE_ACCESS_DENIED;
    if (!runSystemctl({ QStringLiteral("daemon-reload") }))
        return SERVICE_ERROR_GEN_FAILURE;
    if (change.start_type)
    {
        const bool enable = config.start_type != SERVICE_START_TYPE_DEMAND &&
                            config.start_type != SERVICE_START_TYPE_DISABLED;
        runSystemctl({ enable ? QStringLiteral("enable") : QStringLiteral("disable"), unitName(name) });
    }
    return ERROR_CODE_SUCCESS;
}

uint32_t SystemdServiceManager::queryStatus(const QString& name, ServiceStatus* status)
{
    if (!isValidServiceName(name))
        return SERVICE_ERROR_INVALID_NAME;
    const QMap<QString, QString> properties = showProperties(
        name, { QStringLiteral("LoadState"), QStringLiteral("ActiveState"), QStringLiteral("MainPID") });
    if (properties.isEmpty())
        return SERVICE_ERROR_GEN_FAILURE;
    if (properties.value(QStringLiteral("LoadState")) == QLatin1String("not-found"))
        return notInstalled(name);

    ServiceStatus result;
    result.state = stateFromActiveState(properties.value(QStringLiteral("ActiveState")));
    result.pid = properties.value(QStringLiteral("MainPID")).toLongLong();
    if (result.state == SERVICE_STATE_RUNNING)
    {
        result.controls_accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                                   SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_SESSIONCHANGE;
    }
    *status = result;
    return ERROR_CODE_SUCCESS;
}

uint32_t SystemdServiceManager::start(const QString& name, const QStringList& args)
{
    ServiceStatus status;
    const uint32_t error = queryStatus(name, &status);
    if (error != ERROR_CODE_SUCCESS)
        return error;
    if (status.state != SERVICE_STATE_STOPPED)
        return SERVICE_ERROR_ALREADY_RUNNING;

    ServiceConfig config;
    QFile unit(unitPath(name));
    const bool ours = unit.open(QIODevice::ReadOnly) &&
                      parseUnitFile(QString::fromUtf8(unit.readAll()), &config);
    if (ours)
    {
        if (config.start_type == SERVICE_START_TYPE_DISABLED)
            return SERVICE_ERROR_DISABLED;
        // systemd splits $KELTO_START_ARGS at white space; arguments that hold any are refused
        // rather than split differently from what the caller passed.
        for (const QString& arg : args)
        {
            for (QChar ch : arg)
            {
                if (ch.isSpace() || ch == QLatin1Char('"') || ch == QLatin1Char('\\'))
                {
                    setErrorDetail(QStringLiteral("the start argument \"%1\" holds a space, quote or backslash").arg(arg));
                    return ERROR_CODE_CALL_NOT_IMPLEMENTED;
                }
            }
        }
        if (!QDir().mkpath(env_dir_))
        {
            setErrorDetail(QStringLiteral("cannot create %1").arg(env_dir_));
            return ERROR_CODE_ACCESS_DENIED;
        }
        const QString env_path = env_dir_ + QLatin1Char('/') + name + QStringLiteral(".env");
        base::sys::StoreWriteOptions options;
        options.mode = 0644;
        QString error;
        if (!writeStoreFile(env_path, QStringLiteral("KELTO_START_ARGS=%1\n").arg(args.join(QLatin1Char(' '))).toUtf8(),
                            options, &error))
        {
            setErrorDetail(QStringLiteral("cannot write %1: %2").arg(env_path, error));
            return ERROR_CODE_ACCESS_DENIED;
        }
    }

    if (!runSystemctl({ QStringLiteral("start"), QStringLiteral("--no-block"), unitName(name) }))
        return SERVICE_ERROR_GEN_FAILURE;
    return ERROR_CODE_SUCCESS;
}

uint32_t SystemdServiceManager::control(const QString& name, uint32_t code, uint32_t event_type,
                                        uint32_t session_id, ServiceStatus* status)
{
    ServiceStatus current;
    const uint32_t error = queryStatus(name, &current);
    if (error != ERROR_CODE_SUCCESS)
        return error;
    if (current.state == SERVICE_STATE_STOPPED)
    {
        if (status)
            *status = current;
        return SERVICE_ERROR_NOT_ACTIVE;
    }

    uint32_t result = ERROR_CODE_SUCCESS;
    switch (code)
    {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            if (!runSystemctl({ QStringLiteral("stop"), QStringLiteral("--no-block"), unitName(name) }))
                result = SERVICE_ERROR_GEN_FAILURE;
            break;
        case SERVICE_CONTROL_INTERROGATE:
            break;
        default:
            // Session and power events reach a systemd service from logind, not through here.
            result = SERVICE_ERROR_INVALID_SERVICE_CONTROL;
            break;
    }
    if (status)
        queryStatus(name, status);
    return result;
}

QList<ServiceEntry> SystemdServiceManager::enumerate(Kind kind)
{
    QList<ServiceEntry> entries;
    if (kind == KIND_DRIVERS)
        return drivers();

    QString output;
    if (!runSystemctl({ QStringLiteral("list-units"), QStringLiteral("--type=service"),
                        QStringLiteral("--all"), QStringLiteral("--no-legend"),
                        QStringLiteral("--plain"), QStringLiteral("--no-pager") },
                      &output))
    {
        return entries;
    }

    // "<unit> <load> <active> <sub> <description...>"
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 4 || !fields[0].endsWith(QLatin1String(".service")))
            continue;
        if (fields[1] == QLatin1String("not-found"))
            continue;
        ServiceEntry entry;
        entry.config.name = fields[0].chopped(8);
        entry.config.display_name = fields.mid(4).join(QLatin1Char(' '));
        entry.status.state = stateFromActiveState(fields[2]);
        entries.append(entry);
    }
    return entries;
}

} // namespace base::sys
