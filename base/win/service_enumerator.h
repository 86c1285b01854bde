// Walks over the installed services or drivers (loaded kernel modules) of the service registry
// for the task manager and system information. The list is taken at construction; the
// configuration of the current service is read on first need and dropped by advance().
// Not shared between threads.

#ifndef BASE_WIN_SERVICE_ENUMERATOR_H
#define BASE_WIN_SERVICE_ENUMERATOR_H

#include "base/sys/service_manager.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace base {

class ServiceEnumerator
{
    Q_GADGET

public:
    enum class Type
    {
        SERVICES = 0,
        DRIVERS = 1
    };
    Q_ENUM(Type)

    enum class Status
    {
        UNKNOWN = 0,
        CONTINUE_PENDING = 1,
        PAUSE_PENDING = 2,
        PAUSED = 3,
        RUNNING = 4,
        START_PENDING = 5,
        STOP_PENDING = 6,
        STOPPED = 7
    };
    Q_ENUM(Status)

    enum class StartupType
    {
        UNKNOWN = 0,
        AUTO_START = 1,
        DEMAND_START = 2,
        DISABLED = 3,
        BOOT_START = 4,
        SYSTEM_START = 5
    };
    Q_ENUM(StartupType)

    explicit ServiceEnumerator(Type type);
    // For tests: walks |entries| of |manager| (may be null: configurations then come from the
    // entries themselves).
    ServiceEnumerator(Type type, std::unique_ptr<sys::ServiceManager> manager);
    ~ServiceEnumerator();

    bool isAtEnd() const { return index_ >= entries_.size(); }
    void advance();

    QString name() const;
    QString displayName() const;
    QString description() const;
    Status status() const;
    StartupType startupType() const;
    QString binaryPath() const;
    QString startName() const;

    static Status statusOf(uint32_t state);
    static StartupType startupTypeOf(uint32_t start_type);

private:
    const sys::ServiceConfig* serviceConfig() const;

    Type type_;
    std::unique_ptr<sys::ServiceManager> manager_;
    QList<sys::ServiceEntry> entries_;
    qsizetype index_ = 0;
    mutable std::optional<std::optional<sys::ServiceConfig>> config_;

    Q_DISABLE_COPY_MOVE(ServiceEnumerator)
};

} // namespace base

#endif // BASE_WIN_SERVICE_ENUMERATOR_H
