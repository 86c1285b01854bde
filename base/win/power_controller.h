// The power actions a remote user with a desktop-manage session may ask for: shut the
// computer down, reboot it, log the calling process's session off, lock it. Shutdown and
// reboot run in the host service; log-off and lock in the desktop agent inside the session.
// Stateless; safe from any thread. Callers log when the result is false.

#ifndef BASE_WIN_POWER_CONTROLLER_H
#define BASE_WIN_POWER_CONTROLLER_H

namespace base {

class PowerController
{
public:
    static bool shutdown();
    static bool reboot();
    // True also when the session is not active (nothing to log off); false when the session
    // cannot be read or the log-off fails.
    static bool logoff();
    static bool lock();

private:
    static bool shutdownOrReboot(bool reboot);
};

} // namespace base

#endif // BASE_WIN_POWER_CONTROLLER_H
