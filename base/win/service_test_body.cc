// A service body for the service framework's tests. It appends what happens to it to the file
// given with "--events": "start", "log-level <n>", "session <name> <id>", "power <n>",
// "stop <state seen by the registry>". "--quit-after-start" ends the event loop after the start
// (for console mode); "--slow-start <ms>" makes the start take that long; "--power-monitor
// <file>" has the power-event monitor read that file instead of watching the system bus; power event 98 ends the loop without a stop and sends the service a
// session change while the main thread leaves the loop, so that it finds the loop gone.

#include "base/application.h"
#include "base/logging.h"
#include "base/sys/power_event_monitor.h"
#include "base/sys/service_manager.h"
#include "base/win/service.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <thread>

namespace {

class TestService final : public base::Service
{
public:
    TestService(const QString& events_path, bool quit_after_start, int slow_start_ms)
        : base::Service(QStringLiteral("kelto-test-service")),
          events_path_(events_path),
          quit_after_start_(quit_after_start),
          slow_start_ms_(slow_start_ms)
    {
    }

protected:
    void onStart() final
    {
        if (slow_start_ms_ > 0)
            QThread::msleep(static_cast<unsigned long>(slow_start_ms_));
        record(QStringLiteral("start"));
        record(QStringLiteral("log-level %1").arg(base::minLogLevel()));
        if (quit_after_start_)
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    }

    void onStop() final
    {
        base::sys::ServiceStatus status;
        base::sys::ServiceManager::create()->queryStatus(name(), &status);
        record(QStringLiteral("stop %1").arg(base::serviceStateToString(status.state)));
    }

    void onSessionEvent(base::SessionStatus status, base::SessionId session_id) final
    {
        record(QStringLiteral("session %1 %2").arg(QLatin1String(base::sessionStatusToString(status)))
                   .arg(session_id));
    }

    void onPowerEvent(uint32_t event) final
    {
        record(QStringLiteral("power %1").arg(event));
        if (event != 98)
            return;
        // The loop ends now; while the main thread is still in aboutToQuit a session change
        // arrives that no loop will ever run. Half a second gives it ample time to reach the
        // control handler.
        const QString name = this->name();
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [name]() {
            std::thread([name]() {
                base::sys::ServiceManager::create()->control(
                    name, base::sys::SERVICE_CONTROL_SESSIONCHANGE, 5, 2, nullptr);
            }).detach();
            QThread::msleep(500);
        });
        QCoreApplication::quit();
    }

private:
    void record(const QString& line)
    {
        QFile file(events_path_);
        if (file.open(QIODevice::Append))
            file.write(line.toUtf8() + '\n');
    }

    const QString events_path_;
    const bool quit_after_start_;
    const int slow_start_ms_;
};

} // namespace

int main(int argc, char* argv[])
{
    base::Application application(argc, argv);

    QString events_path;
    bool quit_after_start = false;
    int slow_start_ms = 0;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i)
    {
        if (args[i] == QLatin1String("--events") && i + 1 < args.size())
            events_path = args[++i];
        else if (args[i] == QLatin1String("--quit-after-start"))
            quit_after_start = true;
        else if (args[i] == QLatin1String("--slow-start") && i + 1 < args.size())
            slow_start_ms = args[++i].toInt();
        else if (args[i] == QLatin1String("--power-monitor") && i + 1 < args.size())
            base::sys::PowerEventMonitor::setCommandForTesting({ QStringLiteral("/bin/cat"), args[++i] });
    }

    TestService service(events_path, quit_after_start, slow_start_ms);
    return service.exec();
}
