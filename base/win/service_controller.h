// The program's client of the service registry: installs and removes services, tells whether
// one is installed or running, reads and rewrites its command line, sets its description and
// dependencies, starts it (always with "--log-level" and the current log level) and stops it.
// A controller holds an open registry and a service name; it is valid when both are set.
// Used by the process entry, the host configuration dialog and the task manager. Blocking:
// start, stop and remove wait up to a few seconds. Not shared between threads.

#ifndef BASE_WIN_SERVICE_CONTROLLER_H
#define BASE_WIN_SERVICE_CONTROLLER_H

#include <QString>
#include <QStringList>

#include <memory>

namespace base {

namespace sys {
class ServiceManager;
} // namespace sys

class ServiceController
{
public:
    ServiceController();
    ServiceController(ServiceController&& other) noexcept;
    ServiceController& operator=(ServiceController&& other) noexcept;
    virtual ~ServiceController();

    static ServiceController open(const QString& name);
    // Creates the service (own process, automatic start, restart after 60 s on failure). Any
    // failure gives an invalid controller and leaves no service behind.
    static ServiceController install(const QString& name, const QString& display_name,
                                     const QString& file_path, const QString& arguments = QString());
    static bool remove(const QString& name);
    static bool isInstalled(const QString& name);
    static bool isStarted(const QString& name);

    // The command line: the native path in double quotes, then a space and the arguments when
    // there are any.
    static QString commandLine(const QString& file_path, const QString& arguments);

    bool isValid() const;
    bool isRunning() const;
    bool setDescription(const QString& description);
    bool setDependencies(const QStringList& dependencies);
    bool setFilePath(const QString& file_path, const QString& arguments = QString());
    QString filePath() const;
    // True when the service was started and had not stopped again when last seen.
    bool start();
    // True when the service reached the stopped state.
    bool stop();

    // Why the last call of this thread that failed did so, as a sentence for the person who ran
    // a command: the error's text and its cause on this system (the file or command involved).
    // Each failure also writes one log line with the same cause.
    static QString lastError();

private:
    ServiceController(std::unique_ptr<sys::ServiceManager> manager, const QString& name);

    std::unique_ptr<sys::ServiceManager> manager_;
    QString name_;  // Empty when no service is open.

    Q_DISABLE_COPY(ServiceController)
};

} // namespace base

#endif // BASE_WIN_SERVICE_CONTROLLER_H
