#include "host/system_info/task_manager.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/sessions.h"
#include "base/sys/sys_root.h"
#include "base/win/service_controller.h"
#include "base/win/service_enumerator.h"
#include "base/win/session_info.h"

namespace host {

namespace {

constexpr uint32_t kInvalidSessionId = 0xFFFFFFFF;

} // namespace

TaskManager::TaskManager(QObject* parent, const QString& proc_root)
    : QObject(parent),
      process_monitor_(std::make_unique<ProcessMonitor>(proc_root))
{
    LOG(INFO) << "Ctor";
}

TaskManager::~TaskManager()
{
    LOG(INFO) << "Dtor";
}

void TaskManager::readMessage(const proto::task_manager::ClientToHost& message)
{
    DCHECK_ON_OWN_THREAD(this);
    if (message.has_process_list_request())
    {
        sendProcessList(message.process_list_request().flags());
    }
    else if (message.has_end_process_request())
    {
        const uint64_t pid = message.end_process_request().pid();
        const std::optional<uint32_t> user = servedUser();
        if (!user)
            LOG(ERROR) << "OpenProcess failed: nobody to act for";
        else if (process_monitor_ && pid <= UINT32_MAX)
            process_monitor_->endProcess(static_cast<uint32_t>(pid), *user);
        else
            LOG(ERROR) << "Process not found in table";
    }
    else if (message.has_service_list_request())
    {
        sendServiceList();
    }
    else if (message.has_service_request())
    {
        readServiceRequest(message.service_request());
    }
    else if (message.has_user_list_request())
    {
        sendUserList();
    }
    else if (message.has_user_request())
    {
        readUserRequest(message.user_request());
    }
    else
    {
        LOG(ERROR) << "Unhandled task manager request";
    }
}

std::optional<uint32_t> TaskManager::servedUser() const
{
    std::unique_ptr<base::sys::Sessions> sessions = base::sys::Sessions::create();
    const std::optional<base::sys::SessionRecord> record =
        sessions ? sessions->query(served_session_) : std::nullopt;
    if (!record || record->uid < 0)
    {
        LOG(ERROR) << "No user is logged on to session" << served_session_;
        return std::nullopt;
    }
    return static_cast<uint32_t>(record->uid);
}

void TaskManager::sendProcessList(uint32_t flags)
{
    proto::task_manager::HostToClient message;
    proto::task_manager::ProcessList* list = message.mutable_process_list();

    // Total CPU: the processors' idle share since the previous list (or since construction).
    const std::vector<base::sys::ProcessorTimes> times = process_monitor_->reader().processorTimes();
    if (times.empty())
    {
        LOG(ERROR) << "NtQuerySystemInformation failed:" << "no processor times in"
                   << process_monitor_->reader().procRoot() + QStringLiteral("/stat");
    }
    else
    {
        int64_t idle_delta = 0;
        int64_t total_delta = 0;
        const uint32_t count = std::min<uint32_t>(process_monitor_->processorCount(),
                                                  static_cast<uint32_t>(times.size()));
        auto& idle = process_monitor_->idleTimes();
        auto& total = process_monitor_->totalTimes();
        for (uint32_t i = 0; i < count; ++i)
        {
            idle_delta += static_cast<int64_t>(times[i].idle - idle[i]);
            total_delta += static_cast<int64_t>(times[i].total - total[i]);
            idle[i] = times[i].idle;
            total[i] = times[i].total;
        }
        list->set_cpu_usage(total_delta != 0 ? static_cast<int32_t>(100 - idle_delta * 100 / total_delta) : 0);
    }

    if (std::optional<uint32_t> load = process_monitor_->reader().memoryLoad())
        list->set_memory_usage(static_cast<int32_t>(*load));
    else
        LOG(ERROR) << "GlobalMemoryStatusEx failed:" << "no MemTotal/MemAvailable in"
                   << process_monitor_->reader().procRoot() + QStringLiteral("/meminfo");

    const bool reset = (flags & proto::task_manager::ProcessListRequest::RESET_CACHE) != 0;
    const ProcessMonitor::ProcessTable table = process_monitor_->processes(reset);
    for (auto it = table.cbegin(); it != table.cend(); ++it)
    {
        const ProcessMonitor::ProcessEntry& entry = it.value();
        proto::task_manager::Process* process = list->add_process();
        process->set_process_id(it.key());
        process->set_session_id(entry.session_id);
        if (entry.name_changed)
            process->set_process_name(entry.name.toStdString());
        if (entry.user_changed)
            process->set_user_name(entry.user.toStdString());
        if (entry.path_changed)
            process->set_file_path(entry.path.toStdString());
        process->set_cpu_usage(static_cast<int32_t>(entry.cpu_usage));
        process->set_mem_working_set(static_cast<int64_t>(entry.working_set));
        process->set_mem_peak_working_set(static_cast<int64_t>(entry.peak_working_set));
        process->set_mem_working_set_delta(entry.working_set_delta);
        process->set_mem_private_working_set(static_cast<int64_t>(entry.private_working_set));
        process->set_thread_count(entry.thread_count);
    }

    Q_EMIT sig_taskManagerMessage(message);
}

void TaskManager::sendServiceList()
{
    proto::task_manager::HostToClient message;
    proto::task_manager::ServiceList* list = message.mutable_service_list();

    for (base::ServiceEnumerator it(base::ServiceEnumerator::Type::SERVICES); !it.isAtEnd(); it.advance())
    {
        proto::task_manager::Service* service = list->add_service();
        service->set_name(it.name().toStdString());
        service->set_display_name(it.displayName().toStdString());
        service->set_description(it.description().toStdString());
        service->set_status(static_cast<proto::task_manager::Service::Status>(it.status()));
        service->set_startup_type(static_cast<proto::task_manager::Service::StartupType>(it.startupType()));
    }

    Q_EMIT sig_taskManagerMessage(message);
}

void TaskManager::readServiceRequest(const proto::task_manager::ServiceRequest& request)
{
    const QString name = QString::fromStdString(request.name());
    if (name.isEmpty())
    {
        LOG(ERROR) << "Service name not specified";
        return;
    }

    switch (request.command())
    {
        case proto::task_manager::ServiceRequest::COMMAND_START:
        case proto::task_manager::ServiceRequest::COMMAND_STOP:
        {
            const std::optional<uint32_t> user = servedUser();
            if (!user || !base::sys::isAdministrator(*user))
            {
                LOG(ERROR) << "Unable to open service:" << name << "(only an administrator may)";
                return;
            }
            base::ServiceController controller = base::ServiceController::open(name);
            if (!controller.isValid())
            {
                LOG(ERROR) << "Unable to open service:" << name << base::ServiceController::lastError();
                return;
            }
            const bool start = request.command() == proto::task_manager::ServiceRequest::COMMAND_START;
            if (start ? controller.start() : controller.stop())
                sendServiceList();
            else
                LOG(ERROR) << (start ? "Unable to start service:" : "Unable to stop service:") << name
                           << base::ServiceController::lastError();
            break;
        }
        default:
            LOG(ERROR) << "Unknown command for service request:"
                       << proto::task_manager::ServiceRequest::Command_Name(request.command());
            break;
    }
}

void TaskManager::sendUserList()
{
    proto::task_manager::HostToClient message;
    proto::task_manager::UserList* list = message.mutable_user_list();

    std::unique_ptr<base::sys::Sessions> sessions = base::sys::Sessions::create();
    if (!sessions)
    {
        LOG(ERROR) << "WTSEnumerateSessionsExW failed";
        Q_EMIT sig_taskManagerMessage(message);
        return;
    }

    for (const base::sys::SessionRecord& record : sessions->enumerate())
    {
        if (record.id == 0)
            continue;
        base::SessionInfo info(record.id);
        if (!info.isValid())
            continue;

        proto::task_manager::User* user = list->add_user();
        user->set_user_name(record.user.toStdString());
        user->set_session_name(record.name.toStdString());
        user->set_session_id(record.id);
        const QString client_name = info.clientName();
        if (client_name.isEmpty())
            LOG(ERROR) << "Invalid client name";
        user->set_client_name(client_name.toStdString());
        user->set_connect_state(record.state <= base::sys::SESSION_STATE_INIT
            ? static_cast<proto::task_manager::User::ConnectState>(record.state + 1)
            : proto::task_manager::User::CONNECT_STATE_UNKNOWN);
    }

    Q_EMIT sig_taskManagerMessage(message);
}

void TaskManager::readUserRequest(const proto::task_manager::UserRequest& request)
{
    if (request.session_id() == kInvalidSessionId)
    {
        LOG(ERROR) << "Invalid session id";
        return;
    }

    // A session of the served user's own, or any when that user is an administrator.
    const std::optional<uint32_t> user = servedUser();
    if (!user)
    {
        LOG(ERROR) << "WTSLogoffSession failed: nobody to act for";
        return;
    }
    if (!base::sys::isAdministrator(*user))
    {
        std::unique_ptr<base::sys::Sessions> sessions = base::sys::Sessions::create();
        const std::optional<base::sys::SessionRecord> target =
            sessions ? sessions->query(request.session_id()) : std::nullopt;
        if (!target || target->uid < 0 || static_cast<uint32_t>(target->uid) != *user)
        {
            LOG(ERROR) << "WTSLogoffSession failed: user" << *user << "may not act on session"
                       << request.session_id();
            return;
        }
    }

    switch (request.command())
    {
        case proto::task_manager::UserRequest::COMMAND_DISCONNECT:
        {
            // Only the emulated sessions know a disconnected state; logind sessions cannot be
            // detached from their seat.
            bool done = false;
            if (base::sys::isEmulated())
                done = base::sys::EmulatedSessions().disconnect(request.session_id());
            if (!done)
            {
                LOG(ERROR) << "WTSDisconnectSession failed:"
                           << (base::sys::isEmulated()
                                   ? QStringLiteral("no session %1 to disconnect").arg(request.session_id())
                                   : QStringLiteral("logind sessions cannot be disconnected from their seat"));
            }
            break;
        }
        case proto::task_manager::UserRequest::COMMAND_LOGOFF:
        {
            std::unique_ptr<base::sys::Sessions> sessions = base::sys::Sessions::create();
            if (!sessions || !sessions->logoff(request.session_id()))
            {
                LOG(ERROR) << "WTSLogoffSession failed:" << "session" << request.session_id()
                           << (base::sys::isEmulated() ? "is not one of the emulated sessions"
                                                       : "is unknown to logind or loginctl terminate-session failed");
            }
            break;
        }
        default:
            LOG(ERROR) << "Unknown command for user request:"
                       << proto::task_manager::UserRequest::Command_Name(request.command());
            break;
    }
}

} // namespace host
