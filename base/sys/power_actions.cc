#include "base/sys/power_actions.h"

#include "base/logging.h"
#include "base/sys/sys_root.h"
#include "base/sys/system_programs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <atomic>
#include <unistd.h>

namespace base::sys {

namespace {

QString powerLogPath()
{
    return sysRootPath(QStringLiteral("power.log"));
}

QString requestsDir()
{
    return sysRootPath(QStringLiteral("power/requests"));
}

} // namespace

// static
bool PowerActions::hasShutdownRight()
{
    return geteuid() == 0;
}

// static
bool PowerActions::shutdown(bool reboot)
{
    const QString action = reboot ? QStringLiteral("reboot") : QStringLiteral("shutdown");
    if (isEmulated())
    {
        if (!QDir().mkpath(sysRoot()))
            return false;
        QFile log(powerLogPath());
        if (!log.open(QIODevice::Append))
            return false;
        log.write((QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + action +
                   QStringLiteral(" force\n")).toUtf8());
        return true;
    }

    if (!hasShutdownRight())
        return false;
    return QProcess::execute(systemProgram(QStringLiteral("systemctl")),
                             { reboot ? QStringLiteral("reboot") : QStringLiteral("poweroff"),
                               QStringLiteral("--force") }) == 0;
}

// static
QStringList PowerActions::recordedRequests()
{
    QFile log(powerLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

DisplayKeepAwake::DisplayKeepAwake(const QString& reason)
{
    if (isEmulated())
    {
        static std::atomic<int> counter{ 0 };
        if (!QDir().mkpath(requestsDir()))
            return;
        request_file_ = requestsDir() + QStringLiteral("/%1-%2").arg(getpid()).arg(++counter);
        QFile file(request_file_);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("display-required %1\n").arg(reason).toUtf8());
        valid_ = true;
        return;
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display)
    {
        LOG(WARNING) << "No X display to keep awake";
        return;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(display, &event_base, &error_base))
    {
        LOG(WARNING) << "The X server has no screen-saver extension";
        XCloseDisplay(display);
        return;
    }
    XScreenSaverSuspend(display, True);
    XFlush(display);
    display_ = display;
    valid_ = true;
}

DisplayKeepAwake::~DisplayKeepAwake()
{
    if (!request_file_.isEmpty())
        QFile::remove(request_file_);
    if (display_)
    {
        Display* display = static_cast<Display*>(display_);
        XScreenSaverSuspend(display, False);
        XFlush(display);
        XCloseDisplay(display);
    }
}

// static
QStringList DisplayKeepAwake::activeRequests()
{
    QStringList requests;
    const QDir dir(requestsDir());
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
    {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            requests.append(name + QLatin1Char(' ') + QString::fromUtf8(file.read(4096)).trimmed());
    }
    return requests;
}

} // namespace base::sys
