#include "host/server/service.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "host/config_migration.h"
#include "host/safe_mode_boot.h"
#include "host/server/server.h"

#include <sys/resource.h>

#include <cerrno>

namespace host {

Service::Service()
    : base::Service(QLatin1String(kServiceName))
{
    LOG(INFO) << "Ctor";
}

Service::~Service()
{
    LOG(INFO) << "Dtor";
}

// static
const char* Service::powerEventName(uint32_t event)
{
    switch (event)
    {
        case 4:
            return "PBT_APMSUSPEND";
        case 7:
            return "PBT_APMRESUMESUSPEND";
        case 10:
            return "PBT_APMPOWERSTATUSCHANGE";
        case 18:
            return "PBT_APMRESUMEAUTOMATIC";
        case 32787:
            return "PBT_POWERSETTINGCHANGE";
        default:
            return "UNKNOWN";
    }
}

void Service::onStart()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Service is started";

    // The high priority class: a raised scheduling priority, which only root may set.
    errno = 0;
    if (::setpriority(PRIO_PROCESS, 0, -10) != 0)
        LOG(ERROR) << "SetPriorityClass failed:" << "setpriority(PRIO_PROCESS, 0, -10):" << base::lastSystemErrorString();

    if (isMigrationNeeded())
        migrateOldConfiguration();

    leaveSafeModeBoot(QLatin1String(kServiceName));

    server_ = new Server(this);
    server_->start();
}

void Service::onStop()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Service stopping...";
    delete server_.data();
    LOG(INFO) << "Service is stopped";
}

void Service::onSessionEvent(base::SessionStatus status, base::SessionId session_id)
{
    DCHECK_ON_OWN_THREAD(this);
    forwardSessionEvent(server_, status, session_id);
}

void Service::onPowerEvent(uint32_t event)
{
    DCHECK_ON_OWN_THREAD(this);
    forwardPowerEvent(server_, event);
}

// static
void Service::forwardSessionEvent(Server* server, base::SessionStatus status,
                                  base::SessionId session_id)
{
    LOG(INFO) << "Session event detected (status:" << base::sessionStatusToString(status)
              << ", session_id:" << session_id << ")";
    if (!server)
    {
        LOG(ERROR) << "No server instance";
        return;
    }
    server->setSessionEvent(status, session_id);
}

// static
void Service::forwardPowerEvent(Server* server, uint32_t event)
{
    LOG(INFO) << "Power event detected:"
              << qPrintable(QStringLiteral("%1 (%2)").arg(QLatin1String(powerEventName(event))).arg(event));
    if (!server)
    {
        LOG(ERROR) << "No server instance";
        return;
    }
    server->setPowerEvent(event);
}

} // namespace host
