// The operating-system service registry that the service controller and the service
// enumerator use: install, remove, configure, start, control and query services by name.
// Two backends: systemd (unit files and systemctl, when systemd runs as PID 1 and no sys root
// is set) and an emulated one that keeps JSON records and per-service control sockets below
// the sys root and starts services itself. Results are Windows-style error numbers (0 = done)
// because the callers branch on them. Objects are not shared between threads; every call
// blocks for at most a few seconds.

#ifndef BASE_SYS_SERVICE_MANAGER_H
#define BASE_SYS_SERVICE_MANAGER_H

#include "base/sys/process_info.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace base::sys {

// Error numbers of the service registry, in addition to those of process_info.h.
enum ServiceError : uint32_t
{
    SERVICE_ERROR_INVALID_SERVICE_CONTROL = 1052,
    SERVICE_ERROR_REQUEST_TIMEOUT = 1053,
    SERVICE_ERROR_ALREADY_RUNNING = 1056,
    SERVICE_ERROR_DISABLED = 1058,
    SERVICE_ERROR_DOES_NOT_EXIST = 1060,
    SERVICE_ERROR_CANNOT_ACCEPT_CTRL = 1061,
    SERVICE_ERROR_NOT_ACTIVE = 1062,
    SERVICE_ERROR_FAILED_CONTROLLER_CONNECT = 1063,
    SERVICE_ERROR_MARKED_FOR_DELETE = 1072,
    SERVICE_ERROR_EXISTS = 1073,
    SERVICE_ERROR_INVALID_NAME = 123,
    SERVICE_ERROR_GEN_FAILURE = 31,
};

enum ServiceState : uint32_t
{
    SERVICE_STATE_STOPPED = 1,
    SERVICE_STATE_START_PENDING = 2,
    SERVICE_STATE_STOP_PENDING = 3,
    SERVICE_STATE_RUNNING = 4,
    SERVICE_STATE_CONTINUE_PENDING = 5,
    SERVICE_STATE_PAUSE_PENDING = 6,
    SERVICE_STATE_PAUSED = 7,
};

enum ServiceControl : uint32_t
{
    SERVICE_CONTROL_STOP = 1,
    SERVICE_CONTROL_PAUSE = 2,
    SERVICE_CONTROL_CONTINUE = 3,
    SERVICE_CONTROL_INTERROGATE = 4,
    SERVICE_CONTROL_SHUTDOWN = 5,
    SERVICE_CONTROL_POWEREVENT = 13,
    SERVICE_CONTROL_SESSIONCHANGE = 14,
};

// Bits of ServiceStatus::controls_accepted.
enum ServiceAccept : uint32_t
{
    SERVICE_ACCEPT_STOP = 0x01,
    SERVICE_ACCEPT_SHUTDOWN = 0x04,
    SERVICE_ACCEPT_POWEREVENT = 0x40,
    SERVICE_ACCEPT_SESSIONCHANGE = 0x80,
};

enum ServiceStartType : uint32_t
{
    SERVICE_START_TYPE_BOOT = 0,
    SERVICE_START_TYPE_SYSTEM = 1,
    SERVICE_START_TYPE_AUTO = 2,
    SERVICE_START_TYPE_DEMAND = 3,
    SERVICE_START_TYPE_DISABLED = 4,
};

struct ServiceConfig
{
    QString name;
    QString display_name;
    // The command line: the executable's path in double quotes, then the arguments.
    QString binary_path;
    uint32_t start_type = SERVICE_START_TYPE_AUTO;
    QStringList dependencies;
    QString description;
    // Failure action: restart after this many milliseconds; 0 = no action. Recorded; the
    // emulated backend has no supervisor to carry it out.
    int32_t restart_delay_ms = 0;
    // Account the service runs as; empty = the system account.
    QString account;
};

// A change of configuration: only the fields that are set change.
struct ServiceConfigChange
{
    std::optional<QString> display_name;
    std::optional<QString> binary_path;
    std::optional<uint32_t> start_type;
    std::optional<QStringList> dependencies;
    std::optional<QString> description;
    std::optional<int32_t> restart_delay_ms;

    // Overwrites the fields of |config| that this change sets.
    void applyTo(ServiceConfig* config) const;
};

struct ServiceStatus
{
    uint32_t state = SERVICE_STATE_STOPPED;
    uint32_t controls_accepted = 0;
    uint32_t win32_exit_code = 0;
    uint32_t service_exit_code = 0;
    uint32_t checkpoint = 0;
    uint32_t wait_hint = 0;
    int64_t pid = 0;  // 0 when not running.
};

struct ServiceEntry
{
    ServiceConfig config;
    ServiceStatus status;
};

class ServiceManager
{
public:
    enum Kind
    {
        KIND_SERVICES = 0,
        KIND_DRIVERS = 1,
    };

    virtual ~ServiceManager() = default;

    // The backend for this machine: emulated when a sys root is set or systemd does not run.
    static std::unique_ptr<ServiceManager> create();
    static std::unique_ptr<ServiceManager> createEmulated();
    static std::unique_ptr<ServiceManager> createSystemd();
    static bool isSystemdRunning();

    virtual uint32_t install(const ServiceConfig& config) = 0;
    // Deletes the service; a running service is marked and goes once it has stopped.
    virtual uint32_t remove(const QString& name) = 0;
    virtual uint32_t queryConfig(const QString& name, ServiceConfig* config) = 0;
    virtual uint32_t changeConfig(const QString& name, const ServiceConfigChange& change) = 0;
    virtual uint32_t queryStatus(const QString& name, ServiceStatus* status) = 0;
    // Starts the service; |args| reach its service main after the service name.
    virtual uint32_t start(const QString& name, const QStringList& args) = 0;
    // Sends a control. |event_type| and |session_id| go with power and session-change events.
    // |status| (may be null) receives the status after the control.
    virtual uint32_t control(const QString& name, uint32_t code, uint32_t event_type,
                             uint32_t session_id, ServiceStatus* status) = 0;
    virtual QList<ServiceEntry> enumerate(Kind kind) = 0;

    // The loaded kernel modules as drivers (<sysfs root>/proc/modules): "Live" modules are
    // RUNNING, all of them start with the system.
    static QList<ServiceEntry> drivers();

    // Sends a control to every running service that accepts it (session and power events).
    void broadcastControl(uint32_t code, uint32_t accept_bit, uint32_t event_type,
                          uint32_t session_id);

    // What failed on this system in the calls since the last clearErrorDetail(): the file or
    // command involved and its error text, for the log line and the message beside the error
    // number. Empty when no such cause was seen (the error number then says all).
    const QString& errorDetail() const { return error_detail_; }
    void clearErrorDetail() { error_detail_.clear(); }

protected:
    // Keeps the latest cause; an earlier one of the same call is replaced.
    void setErrorDetail(const QString& detail) { error_detail_ = detail; }

private:
    QString error_detail_;
};

// True for names that can be a service: 1..80 characters of letters, digits, '-', '_', '.', '@'.
bool isValidServiceName(const QString& name);

// Splits a stored command line into program and arguments (double quotes group).
QStringList splitServiceCommandLine(const QString& command_line);

} // namespace base::sys

#endif // BASE_SYS_SERVICE_MANAGER_H
