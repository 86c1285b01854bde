// The service registry on a machine that runs systemd: each service is a unit file written by
// install() into the unit folder, managed through systemctl. The unit runs the command line with
// $KELTO_START_ARGS from an environment file that start() writes (only for units that carry our
// marker; other units never get our arguments), reports its state with sd_notify datagrams
// (Type=notify) and is stopped with SIGTERM. Used through ServiceManager::create(); the
// folders and the systemctl program are parameters so that tests can point them elsewhere.

#ifndef BASE_SYS_SYSTEMD_SERVICE_MANAGER_H
#define BASE_SYS_SYSTEMD_SERVICE_MANAGER_H

#include "base/sys/service_manager.h"
#include "base/sys/system_programs.h"

#include <QMap>

namespace base::sys {

class SystemdServiceManager final : public ServiceManager
{
public:
    explicit SystemdServiceManager(const QString& unit_dir = QStringLiteral("/etc/systemd/system"),
                                   const QString& env_dir = QStringLiteral("/run/kelto"),
                                   const QString& systemctl = systemProgram(QStringLiteral("systemctl")));
    ~SystemdServiceManager() final;

    uint32_t install(const ServiceConfig& config) final;
    uint32_t remove(const QString& name) final;
    uint32_t queryConfig(const QString& name, ServiceConfig* config) final;
    uint32_t changeConfig(const QString& name, const ServiceConfigChange& change) final;
    uint32_t queryStatus(const QString& name, ServiceStatus* status) final;
    uint32_t start(const QString& name, const QStringList& args) final;
    uint32_t control(const QString& name, uint32_t code, uint32_t event_type,
                     uint32_t session_id, ServiceStatus* status) final;
    QList<ServiceEntry> enumerate(Kind kind) final;

    // The unit file that install() writes for |config|.
    static QString unitFileText(const ServiceConfig& config, const QString& env_dir);
    // Reads a unit file written by unitFileText(); false when it is not one of ours.
    static bool parseUnitFile(const QString& text, ServiceConfig* config);
    // Maps systemd's ActiveState to a service state.
    static uint32_t stateFromActiveState(const QString& active_state);

private:
    QString unitPath(const QString& name) const;
    bool runSystemctl(const QStringList& args, QString* output = nullptr);
    QMap<QString, QString> showProperties(const QString& name, const QStringList& properties);
    bool writeUnit(const ServiceConfig& config);
    // SERVICE_ERROR_DOES_NOT_EXIST, with the unit that is missing as the detail.
    uint32_t notInstalled(const QString& name);

    const QString unit_dir_;
    const QString env_dir_;
    const QString systemctl_;

    Q_DISABLE_COPY_MOVE(SystemdServiceManager)
};

} // namespace base::sys

#endif // BASE_SYS_SYSTEMD_SERVICE_MANAGER_H
