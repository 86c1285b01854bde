#include "base/win/power_controller.h"

#include "base/logging.h"
#include "base/sys/power_actions.h"
#include "base/sys/sessions.h"
#include "base/sys/sys_root.h"
#include "base/win/session_info.h"

#include <QCoreApplication>

namespace base {

// static
bool PowerController::shutdown()
{
    return shutdownOrReboot(false);
}

// static
bool PowerController::reboot()
{
    return shutdownOrReboot(true);
}

// static
bool PowerController::shutdownOrReboot(bool reboot)
{
    if (!sys::PowerActions::shutdown(reboot))
    {
        LOG(ERROR) << "InitiateSystemShutdownExW failed:"
                   << (sys::isEmulated() ? QStringLiteral("cannot append to the emulated power log")
                                         : QStringLiteral("not root, or systemctl %1 --force failed")
                                               .arg(reboot ? QStringLiteral("reboot") : QStringLiteral("poweroff")));
        return false;
    }
    return true;
}

// static
bool PowerController::logoff()
{
    std::unique_ptr<sys::Sessions> sessions = sys::Sessions::create();
    const uint32_t session_id = sessions->sessionOfProcess(QCoreApplication::applicationPid());

    SessionInfo info(session_id);
    if (!info.isValid())
    {
        // Nothing is known about the session, so nothing was logged off.
        LOG(ERROR) << "Unable to read the session of the process:" << session_id;
        return false;
    }
    if (info.connectState() != SessionInfo::ConnectState::ACTIVE)
    {
        LOG(INFO) << "User session not in active state. Logoff not required";
        return true;
    }
    if (!sessions->logoff(session_id))
    {
        LOG(ERROR) << "WTSLogoffSession failed:" << "session" << session_id
                   << (sys::isEmulated() ? "is not one of the emulated sessions"
                                         : "is unknown to logind or loginctl terminate-session failed");
        return false;
    }
    return true;
}

// static
bool PowerController::lock()
{
    std::unique_ptr<sys::Sessions> sessions = sys::Sessions::create();
    if (!sessions->lock(sessions->sessionOfProcess(QCoreApplication::applicationPid())))
    {
        LOG(ERROR) << "LockWorkStation failed:"
                   << (sys::isEmulated() ? "the session is not one of the emulated sessions"
                                         : "the session is unknown to logind or loginctl lock-session failed");
        return false;
    }
    return true;
}

} // namespace base
