#include "base/sys/service_manager.h"

#include "base/sys/host_info.h"
#include "base/sys/local_service_manager.h"
#include "base/sys/sys_root.h"
#include "base/sys/systemd_service_manager.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace base::sys {

void ServiceConfigChange::applyTo(ServiceConfig* config) const
{
    if (display_name)
        config->display_name = *display_name;
    if (binary_path)
        config->binary_path = *binary_path;
    if (start_type)
        config->start_type = *start_type;
    if (dependencies)
        config->dependencies = *dependencies;
    if (description)
        config->description = *description;
    if (restart_delay_ms)
        config->restart_delay_ms = *restart_delay_ms;
}

// static
bool ServiceManager::isSystemdRunning()
{
    return QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
}

// static
std::unique_ptr<ServiceManager> ServiceManager::create()
{
    if (isEmulated() || !isSystemdRunning())
        return createEmulated();
    return createSystemd();
}

// static
std::unique_ptr<ServiceManager> ServiceManager::createEmulated()
{
    return std::make_unique<LocalServiceManager>();
}

// static
std::unique_ptr<ServiceManager> ServiceManager::createSystemd()
{
    return std::make_unique<SystemdServiceManager>();
}

void ServiceManager::broadcastControl(uint32_t code, uint32_t accept_bit, uint32_t event_type,
                                      uint32_t session_id)
{
    for (const ServiceEntry& entry : enumerate(KIND_SERVICES))
    {
        if (entry.status.state == SERVICE_STATE_STOPPED ||
            !(entry.status.controls_accepted & accept_bit))
        {
            continue;
        }
        control(entry.config.name, code, event_type, session_id, nullptr);
    }
}

// static
QList<ServiceEntry> ServiceManager::drivers()
{
    QList<ServiceEntry> entries;
    QFile modules(sysfsRoot() + QStringLiteral("/proc/modules"));
    if (!modules.open(QIODevice::ReadOnly))
        return entries;
    // "<name> <size> <instances> <dependencies> <state> <address>"
    const QStringList lines = QString::fromLatin1(modules.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
    {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 5)
            continue;
        ServiceEntry entry;
        entry.config.name = fields[0];
        entry.config.display_name = fields[0];
        entry.config.start_type = SERVICE_START_TYPE_SYSTEM;
        entry.status.state = fields[4] == QLatin1String("Live") ? SERVICE_STATE_RUNNING : SERVICE_STATE_STOPPED;
        entries.append(entry);
    }
    return entries;
}

bool isValidServiceName(const QString& name)
{
    if (name.isEmpty() || name.size() > 80)
        return false;
    for (QChar ch : name)
    {
        const bool ok = (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) ||
                        (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) ||
                        (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) ||
                        ch == QLatin1Char('-') || ch == QLatin1Char('_') ||
                        ch == QLatin1Char('.') || ch == QLatin1Char('@');
        if (!ok)
            return false;
    }
    // "." and ".." would name folders, not files.
    return name != QLatin1String(".") && name != QLatin1String("..");
}

QStringList splitServiceCommandLine(const QString& command_line)
{
    return QProcess::splitCommand(command_line);
}

} // namespace base::sys
