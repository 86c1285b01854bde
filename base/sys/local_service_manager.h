// The emulated service registry: each service is a JSON record in <sys root>/services and,
// while it runs, a status file and a control socket in <sys root>/svc. Starting a service
// forks, detaches (setsid) and executes its command line with KELTO_SVC_NAME,
// KELTO_SVC_CONTROL and KELTO_SVC_ARGS set, which the dispatcher side of the started process
// reads. A status whose process has died reads as STOPPED; a record marked for deletion goes
// at the first look after its process has stopped. Used through ServiceManager::create().

#ifndef BASE_SYS_LOCAL_SERVICE_MANAGER_H
#define BASE_SYS_LOCAL_SERVICE_MANAGER_H

#include "base/sys/service_manager.h"

#include <QJsonObject>

namespace base::sys {

class LocalServiceManager final : public ServiceManager
{
public:
    LocalServiceManager();
    ~LocalServiceManager() final;

    uint32_t install(const ServiceConfig& config) final;
    uint32_t remove(const QString& name) final;
    uint32_t queryConfig(const QString& name, ServiceConfig* config) final;
    uint32_t changeConfig(const QString& name, const ServiceConfigChange& change) final;
    uint32_t queryStatus(const QString& name, ServiceStatus* status) final;
    uint32_t start(const QString& name, const QStringList& args) final;
    uint32_t control(const QString& name, uint32_t code, uint32_t event_type,
                     uint32_t session_id, ServiceStatus* status) final;
    QList<ServiceEntry> enumerate(Kind kind) final;

    // Files of one service below the sys root.
    static QString recordPath(const QString& name);
    static QString statusPath(const QString& name);
    static QString controlSocketPath(const QString& name);

    // One request on a control socket (a SOCK_SEQPACKET datagram) and its answer.
    struct ControlRequest
    {
        uint32_t control;
        uint32_t event_type;
        uint32_t session_id;
    };
    struct ControlReply
    {
        uint32_t result;
    };

    // Reads a status file; a missing file or a dead process reads as STOPPED.
    static ServiceStatus readStatus(const QString& name);
    // Writes a status file atomically.
    static bool writeStatus(const QString& name, const ServiceStatus& status);

private:
    // Loads the record; removes it first when it is marked for deletion and stopped.
    bool loadRecord(const QString& name, QJsonObject* record);
    bool saveRecord(const QString& name, const QJsonObject& record);
    // SERVICE_ERROR_DOES_NOT_EXIST, with the record that is missing as the detail.
    uint32_t notInstalled(const QString& name);

    Q_DISABLE_COPY_MOVE(LocalServiceManager)
};

} // namespace base::sys

#endif // BASE_SYS_LOCAL_SERVICE_MANAGER_H
