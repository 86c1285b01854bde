// The software, account, log and process categories.

#include "base/logging.h"
#include "base/sys/registry.h"
#include "base/win/event_enumerator.h"
#include "base/win/installed_applications.h"
#include "base/win/service_enumerator.h"
#include "base/win/system_enumerators.h"
#include "host/system_info/process_monitor.h"
#include "host/system_info/system_info_collectors.h"

#include <QThread>

namespace host {

namespace {

using Event = proto::system_info::EventLogs_Event;

std::optional<Event::Level> levelOf(base::EventEnumerator::Type type)
{
    switch (type)
    {
        case base::EventEnumerator::Type::SUCCESS: return Event::LEVEL_SUCCESS;
        case base::EventEnumerator::Type::ERR: return Event::LEVEL_ERROR;
        case base::EventEnumerator::Type::WARN: return Event::LEVEL_WARNING;
        case base::EventEnumerator::Type::INFO: return Event::LEVEL_INFORMATION;
        case base::EventEnumerator::Type::AUDIT_SUCCESS: return Event::LEVEL_AUDIT_SUCCESS;
        case base::EventEnumerator::Type::AUDIT_FAILURE: return Event::LEVEL_AUDIT_FAILURE;
        default: return std::nullopt;
    }
}

} // namespace

void fillDrivers(SystemInfo* info)
{
    for (base::ServiceEnumerator it(base::ServiceEnumerator::Type::DRIVERS); !it.isAtEnd(); it.advance())
    {
        proto::system_info::Drivers_Driver* driver = info->mutable_drivers()->add_driver();
        driver->set_name(it.name().toStdString());
        driver->set_display_name(it.displayName().toStdString());
        driver->set_description(it.description().toStdString());
        driver->set_status(static_cast<proto::system_info::Drivers_Driver::Status>(it.status()));
        driver->set_startup_type(static_cast<proto::system_info::Drivers_Driver::StartupType>(it.startupType()));
        driver->set_binary_path(it.binaryPath().toStdString());
    }
}

void fillServices(SystemInfo* info)
{
    for (base::ServiceEnumerator it(base::ServiceEnumerator::Type::SERVICES); !it.isAtEnd(); it.advance())
    {
        proto::system_info::Services_Service* service = info->mutable_services()->add_service();
        service->set_name(it.name().toStdString());
        service->set_display_name(it.displayName().toStdString());
        service->set_description(it.description().toStdString());
        service->set_status(static_cast<proto::system_info::Services_Service::Status>(it.status()));
        service->set_startup_type(static_cast<proto::system_info::Services_Service::StartupType>(it.startupType()));
        service->set_binary_path(it.binaryPath().toStdString());
        service->set_start_name(it.startName().toStdString());
    }
}

void fillEnvironmentVariables(const QStringList& environment, SystemInfo* info)
{
    for (const QString& entry : environment)
    {
        proto::system_info::EnvironmentVariables_Variable* variable = info->mutable_env_vars()->add_variable();
        const QStringList parts = entry.split(QLatin1Char('='));
        if (parts.size() != 2)
            continue;
        variable->set_name(parts[0].toStdString());
        variable->set_value(parts[1].toStdString());
    }
}

void fillEventLogs(const proto::system_info::EventLogsData& data, SystemInfo* info)
{
    QString log_name;
    switch (data.type())
    {
        case proto::system_info::EventLogs::TYPE_APPLICATION: log_name = QStringLiteral("Application"); break;
        case proto::system_info::EventLogs::TYPE_SECURITY: log_name = QStringLiteral("Security"); break;
        case proto::system_info::EventLogs::TYPE_SYSTEM: log_name = QStringLiteral("System"); break;
        default: return;
    }

    base::EventEnumerator enumerator(log_name, data.record_start(), data.record_count());
    proto::system_info::EventLogs* logs = info->mutable_event_logs();
    logs->set_type(data.type());
    logs->set_total_records(enumerator.count());

    for (; !enumerator.isAtEnd(); enumerator.advance())
    {
        const std::optional<Event::Level> level = levelOf(enumerator.type());
        if (!level)
            continue;
        Event* event = logs->add_event();
        event->set_level(*level);
        event->set_time(enumerator.time());
        event->set_category(enumerator.category().toStdString());
        event->set_event_id(enumerator.eventId());
        event->set_source(enumerator.source().toStdString());
        event->set_description(enumerator.description().toStdString());
    }
}

void fillLicenses(SystemInfo* info)
{
    proto::system_info::Licenses* licenses = info->mutable_licenses();
    for (uint32_t view : { static_cast<uint32_t>(base::sys::REGISTRY_ACCESS_WOW64_32KEY), 0u })
    {
        base::LicenseCollector::addMicrosoftLicenses(licenses, view);
        base::LicenseCollector::addVisualStudioLicenses(licenses, view);
        base::LicenseCollector::addVmwareLicenses(licenses, view);
    }
}

void fillApplications(SystemInfo* info)
{
    base::collectInstalledApplications(info->mutable_applications());
}

void fillLocalUsers(SystemInfo* info)
{
    for (base::LocalUserEnumerator it; !it.isAtEnd(); it.advance())
    {
        const base::sys::Account& account = it.account();
        proto::system_info::LocalUsers_LocalUser* user = info->mutable_local_users()->add_local_user();
        user->set_name(account.name.toStdString());
        user->set_full_name(account.full_name.toStdString());
        user->set_comment(account.comment.toStdString());
        user->set_home_dir(account.home_dir.toStdString());
        for (const auto& [name, comment] : it.groups())
        {
            proto::system_info::LocalUsers_LocalUser_LocalUserGroup* group = user->add_group();
            group->set_name(name.toStdString());
            group->set_comment(comment.toStdString());
        }
        user->set_disabled(account.disabled);
        user->set_password_cant_change(account.password_cant_change);
        user->set_password_expired(account.password_expired);
        user->set_dont_expire_password(account.dont_expire_password);
        // A locked password is Linux's lockout; logon counters and bad-password counts are not
        // kept: 0.
        user->set_lockout(account.password_locked);
        if (account.last_logon)
            user->set_last_logon_time(static_cast<uint64_t>(*account.last_logon));
        else
            user->set_last_logon_unknown(true);
    }
}

void fillLocalUserGroups(SystemInfo* info)
{
    for (base::LocalGroupEnumerator it; !it.isAtEnd(); it.advance())
    {
        proto::system_info::LocalUserGroups_LocalUserGroup* group =
            info->mutable_local_user_groups()->add_local_user_group();
        group->set_name(it.name().toStdString());
        group->set_comment(it.comment().toStdString());
    }
}

void fillProcesses(SystemInfo* info, std::chrono::milliseconds interval, const QString& proc_root)
{
    ProcessMonitor monitor(proc_root);
    monitor.processes(true);
    const auto deadline = std::chrono::steady_clock::now() + interval;

    // The collector runs on the session's thread and may block it, as the request waits for it.
    for (;;)
    {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        QThread::usleep(static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
    }

    if (monitor.takeSnapshot())
        monitor.updateTable();
    const ProcessMonitor::ProcessTable table = monitor.table();
    for (auto it = table.cbegin(); it != table.cend(); ++it)
    {
        const ProcessMonitor::ProcessEntry& entry = it.value();
        proto::system_info::Processes_Process* process = info->mutable_processes()->add_process();
        process->set_name(entry.name.toStdString());
        process->set_pid(it.key());
        process->set_sid(entry.session_id);
        process->set_user(entry.user.toStdString());
        process->set_path(entry.path.toStdString());
        process->set_cpu(static_cast<int32_t>(entry.cpu_usage));
        process->set_memory(static_cast<int64_t>(entry.private_working_set));
    }
}

} // namespace host
