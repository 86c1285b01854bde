#include "base/win/security_helpers.h"

#include "base/logging.h"
#include "base/sys/elevation.h"
#include "base/sys/identity.h"
#include "base/sys/system_programs.h"

#include <QProcess>
#include <QStandardPaths>

namespace base {

namespace {

// How long the user may take to answer the elevation prompt.
constexpr std::chrono::minutes kElevationAnswerTimeout(10);

} // namespace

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

    if (sys::isElevated())
    {
        if (!QProcess::startDetached(program, arguments))
        {
            LOG(ERROR) << "ShellExecuteExW failed:" << program;
            return false;
        }
        return true;
    }

    const QString pkexec = sys::systemProgram(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
    {
        LOG(ERROR) << "ShellExecuteExW failed: pkexec is not installed";
        return false;
    }

    // Returns once the user has answered: a declined prompt or a failing helper is a failure,
    // as the caller goes on differently when nothing was started.
    switch (sys::startThroughElevationHelper(pkexec, program, arguments, kElevationAnswerTimeout))
    {
        case sys::ElevatedStart::STARTED:
            return true;
        case sys::ElevatedStart::DECLINED:
            LOG(ERROR) << "ShellExecuteExW failed: the elevation was declined:" << program;
            return false;
        case sys::ElevatedStart::FAILED:
            break;
    }
    LOG(ERROR) << "ShellExecuteExW failed:" << program;
    return false;
}

} // namespace base
