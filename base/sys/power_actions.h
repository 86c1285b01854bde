// Power actions and power requests for the power controller and the sleep blocker: shut down
// or reboot the machine (logind through systemctl; the emulated backend appends the request to
// <sys root>/power.log and carries nothing out), and a request that keeps the display on
// (XScreenSaverSuspend on the session's display; emulated: a request file under
// <sys root>/power/requests, listed by the test tool).

#ifndef BASE_SYS_POWER_ACTIONS_H
#define BASE_SYS_POWER_ACTIONS_H

#include <QString>
#include <QStringList>

namespace base::sys {

class PowerActions
{
public:
    // True when the process may shut the machine down (root).
    static bool hasShutdownRight();
    // Forced shutdown or reboot, without delay. False when it was refused.
    static bool shutdown(bool reboot);
    // The requests recorded by the emulated backend, oldest first.
    static QStringList recordedRequests();
};

// Keeps the display on for its lifetime. Invalid when no request could be made.
class DisplayKeepAwake
{
public:
    explicit DisplayKeepAwake(const QString& reason);
    ~DisplayKeepAwake();

    bool isValid() const { return valid_; }

    // Reasons of the requests that exist now (emulated backend).
    static QStringList activeRequests();

private:
    bool valid_ = false;
    QString request_file_;  // Emulated backend.
    void* display_ = nullptr;  // Real backend: the X display connection.

    DisplayKeepAwake(const DisplayKeepAwake&) = delete;
    DisplayKeepAwake& operator=(const DisplayKeepAwake&) = delete;
};

} // namespace base::sys

#endif // BASE_SYS_POWER_ACTIONS_H
