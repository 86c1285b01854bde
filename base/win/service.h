// The base of every service body ("kelto-service", "kelto-host-service"). A subclass names the
// service and implements the four operations; exec() runs the service's whole life: the
// registry's control dispatcher on a thread of its own, logging from the start arguments, the
// status reports, and every request of the registry as a call on the main thread's event loop
// while the registry's thread waits. Outside the registry (from a console) the body is started
// once and lives in the event loop like an ordinary program.
//
// Threading: construct, exec() and destroy on the main thread, with the core application
// object already built. The four operations run on the main thread, never two at a time:
// onStart once, then session and power events, then onStop at most once.

#ifndef BASE_WIN_SERVICE_H
#define BASE_WIN_SERVICE_H

#include "base/win/session_status.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace base {

class ServiceThread;

class Service : public QObject
{
    Q_OBJECT

public:
    explicit Service(const QString& name, QObject* parent = nullptr);
    ~Service() override;

    // The process exit code: the event loop's result after a normal end, 1 when the dispatcher
    // could not start or the control handler could not be registered, -1 after an exception.
    int exec();

    const QString& name() const { return name_; }

protected:
    friend class ServiceThread;

    virtual void onStart() = 0;
    // The event loop ends right after it returns.
    virtual void onStop() = 0;
    virtual void onSessionEvent(base::SessionStatus status, base::SessionId session_id) = 0;
    // |event| is the power event type; the event's data is not passed on.
    virtual void onPowerEvent(uint32_t event) = 0;

private:
    const QString name_;

    Q_DISABLE_COPY_MOVE(Service)
};

// The log level of the start arguments: the decimal number after the last "--log-level" that
// has one; 0 (INFO) with |found| false when there is none. Not clamped.
int32_t serviceLogLevelFromArgs(const QStringList& args, bool* found);

// "SERVICE_STOPPED" … "SERVICE_PAUSED"; "Unknown State (<n>)" for any other value.
QString serviceStateToString(uint32_t state);

} // namespace base

#endif // BASE_WIN_SERVICE_H
