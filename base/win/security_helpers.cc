#include "base/win/security_helpers.h"

#include "base/logging.h"
#include "base/sys/identity.h"

#include <QProcess>
#include <QStandardPaths>

namespace base {

bool initializeComSecurity()
{
    return true;
}

bool currentUserSid(QString* sid)
{
    if (!sid)
        return false;
    *sid = QStringLiteral("S-1-22-1-%1").arg(sys::effectiveUserId());
    return true;
}

bool isProcessElevated()
{
    return sys::isElevated();
}

bool runElevated(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty())
    {
        LOG(ERROR) << "ShellExecuteExW failed: no program";
        return false;
    }

    bool started;
    if (sys::isElevated())
    {
        started = QProcess::startDetached(program, arguments);
    }
    else
    {
        const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (pkexec.isEmpty())
        {
            LOG(ERROR) << "ShellExecuteExW failed: pkexec is not installed";
            return false;
        }
        started = QProcess::startDetached(pkexec, QStringList{ program } + arguments);
    }

    if (!started)
        LOG(ERROR) << "ShellExecuteExW failed:" << program;
    return started;
}

} // namespace base
