#include "host/update/remote_update.h"

#include "base/logging.h"
#include "base/sys/process_launcher.h"

#include <QCoreApplication>
#include <QDir>

namespace host {

const char kUpdaterFileName[] = "kelto_host";

bool launchUpdaterInSession(base::SessionId session_id)
{
    if (session_id == 0 || session_id == 0xFFFFFFFF)
    {
        LOG(ERROR) << "Invalid session id: " << session_id;
        return false;
    }

    base::sys::SessionToken token;
    uint32_t error_code = 0;
    if (!base::sys::createLoggedOnUserToken(session_id, &token, &error_code) || !token.hasUser())
    {
        LOG(ERROR) << "createLoggedOnUserToken failed";
        return false;
    }

    const QString program = QDir::toNativeSeparators(
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kUpdaterFileName));
    return createProcessWithToken(token, program, { QStringLiteral("--update") });
}

bool createProcessWithToken(const base::sys::SessionToken& token, const QString& program,
                            const QStringList& arguments)
{
    QString error;
    std::unique_ptr<base::sys::ChildProcess> process =
        base::sys::startProcess(token, program, arguments, false, &error);
    if (!process)
    {
        LOG(ERROR) << "CreateProcessAsUserW failed" << error;
        return false;
    }
    process->detach();
    return true;
}

} // namespace host
