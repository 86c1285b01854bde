// A private Xvfb for capture tests and benchmarks: started on a free display between 120 and
// 199 and stopped with the object. DISPLAY points at it while it lives.

#ifndef BASE_DESKTOP_XVFB_TEST_SUPPORT_H
#define BASE_DESKTOP_XVFB_TEST_SUPPORT_H

#include "base/sys/x11_display.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <memory>

namespace base::testing {

class XvfbDisplay
{
public:
    // |size| "WxH". Check isRunning() afterwards.
    explicit XvfbDisplay(const QString& size = QStringLiteral("1280x800"))
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return;

        old_display_ = qgetenv("DISPLAY");
        const int first = 120 + static_cast<int>(QCoreApplication::applicationPid() % 80);
        for (int i = 0; i < 80 && !isRunning(); ++i)
        {
            const int number = 120 + (first - 120 + i) % 80;
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
                QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            {
                continue;
            }

            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(program, {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                                     QStringLiteral("0"), size + QStringLiteral("x24"),
                                     QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                     // A server that resets whenever its last client leaves
                                     // refuses connections for a moment each time.
                                     QStringLiteral("-noreset")});
            if (!process->waitForStarted(5000))
                continue;

            const QString name = QStringLiteral(":%1").arg(number);
            QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired() && process->state() == QProcess::Running)
            {
                // Another test process may have started a server on the same number first:
                // only a display whose lock file names our server counts.
                if (lockOwner(number) == process->processId() &&
                    (keep_alive_ = sys::X11Display::open(name)))
                {
                    name_ = name;
                    process_ = std::move(process);
                    qputenv("DISPLAY", name_.toLocal8Bit());
                    break;
                }
                process->waitForFinished(50);
            }
            if (!process_ && process->state() == QProcess::Running)
            {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    ~XvfbDisplay()
    {
        keep_alive_.reset();
        if (process_)
        {
            process_->terminate();
            if (!process_->waitForFinished(5000))
            {
                process_->kill();
                process_->waitForFinished(5000);
            }
        }
        if (old_display_.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", old_display_);
    }

    bool isRunning() const { return process_ != nullptr; }
    const QString& name() const { return name_; }

private:
    static qint64 lockOwner(int number)
    {
        QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
        if (!lock.open(QIODevice::ReadOnly))
            return -1;
        bool ok = false;
        const qint64 pid = lock.readAll().trimmed().toLongLong(&ok);
        return ok ? pid : -1;
    }

    std::unique_ptr<QProcess> process_;
    std::unique_ptr<sys::X11Display> keep_alive_;
    QString name_;
    QByteArray old_display_;
};

} // namespace base::testing

#endif // BASE_DESKTOP_XVFB_TEST_SUPPORT_H
