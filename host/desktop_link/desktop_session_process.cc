#include "host/desktop_link/desktop_session_process.h"

#include "base/logging.h"

#include <QCoreApplication>
#include <QDir>

namespace host {

namespace {

QString& executableOverride()
{
    static QString path;
    return path;
}

} // namespace

DesktopSessionProcess::DesktopSessionProcess(std::unique_ptr<base::sys::ChildProcess> process)
    : process_(std::move(process))
{
    LOG(INFO) << "Ctor";
}

DesktopSessionProcess::~DesktopSessionProcess()
{
    LOG(INFO) << "Dtor";
    if (!process_)
    {
        LOG(ERROR) << "Invalid process handle";
        return;
    }
    // Its end is our doing: nobody is to hear of it.
    process_->setFinishedHandler(nullptr);
    process_->terminate();
}

// static
std::unique_ptr<DesktopSessionProcess> DesktopSessionProcess::create(base::SessionId session_id,
                                                                     const QString& channel_id)
{
    if (session_id == base::sys::kInvalidSessionId)
    {
        LOG(ERROR) << "An attempt was detected to start a process in a INVALID session (session_id="
                   << session_id << "channel_id=" << channel_id << ")";
        return nullptr;
    }
    if (session_id == 0)
    {
        LOG(ERROR) << "An attempt was detected to start a process in a SERVICES session ("
                   << "session_id=" << session_id << "channel_id=" << channel_id << ")";
        return nullptr;
    }

    const QString program = executablePath();
    const QStringList arguments = { QStringLiteral("--channel_id"), channel_id,
                                    QStringLiteral("--log-level"), QString::number(base::minLogLevel()) };

    // The agent captures, injects input and reads the clipboard for the session's user: it runs
    // as that user, so whatever a program in the session puts on the clipboard or in its
    // environment is read with that user's rights. Only a session nobody is logged on to (a
    // login screen) gets the service's identity.
    base::sys::SessionToken token;
    bool has_token = false;
    if (createLoggedOnUserToken(session_id, &token) && token.hasUser())
    {
        LOG(INFO) << "Using CreateProcessAsUser with USER token for session " << session_id;
        has_token = true;
    }
    else if (createSystemTokenForSession(session_id, &token))
    {
        LOG(INFO) << "Using CreateProcessAsUser with SYSTEM token for session " << session_id;
        has_token = true;
    }

    if (!has_token)
    {
        LOG(WARNING) << "createLoggedOnUserToken failed, falling back to CreateProcess (session_id="
                     << session_id << "channel_id=" << channel_id << ")";
        QString error;
        std::unique_ptr<base::sys::ChildProcess> process =
            base::sys::startProcess(base::sys::currentProcessToken(), program, arguments, true, &error);
        if (!process)
        {
            LOG(ERROR) << "CreateProcessW failed:" << "unable to start" << commandLineText(program, arguments)
                       << ":" << error;
            return nullptr;
        }
        LOG(INFO) << "Desktop agent process started with CreateProcess (PID=" << process->pid() << ")";
        return std::unique_ptr<DesktopSessionProcess>(new DesktopSessionProcess(std::move(process)));
    }

    std::unique_ptr<base::sys::ChildProcess> process = startProcessWithToken(token, program, arguments);
    if (!process)
    {
        LOG(ERROR) << "startProcessWithToken failed (session_id=" << session_id
                   << "channel_id=" << channel_id << ")";
        return nullptr;
    }
    return std::unique_ptr<DesktopSessionProcess>(new DesktopSessionProcess(std::move(process)));
}

int64_t DesktopSessionProcess::pid() const
{
    return process_ ? process_->pid() : -1;
}

int DesktopSessionProcess::exitCode() const
{
    return process_ ? process_->exitCode() : -1;
}

void DesktopSessionProcess::setFinishedHandler(std::function<void()> handler)
{
    if (process_)
        process_->setFinishedHandler(std::move(handler));
}

// static
QString DesktopSessionProcess::executablePath()
{
    if (!executableOverride().isEmpty())
        return executableOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kelto_all_in_one");
}

// static
void DesktopSessionProcess::setExecutableForTesting(const QString& path)
{
    executableOverride() = path;
}

bool createSystemTokenForSession(base::SessionId session_id, base::sys::SessionToken* token)
{
    uint32_t error_code = 0;
    if (!base::sys::createSystemTokenForSession(session_id, token, &error_code))
    {
        LOG(ERROR) << "SetTokenInformation(TokenSessionId) failed";
        return false;
    }
    return true;
}

bool createLoggedOnUserToken(base::SessionId session_id, base::sys::SessionToken* token)
{
    uint32_t error_code = 0;
    if (!base::sys::createLoggedOnUserToken(session_id, token, &error_code))
    {
        LOG(ERROR).nospace() << "WTSQueryUserToken failed. Error: " << error_code;
        return false;
    }
    return true;
}

std::unique_ptr<base::sys::ChildProcess> startProcessWithToken(const base::sys::SessionToken& token,
                                                               const QString& program,
                                                               const QStringList& arguments)
{
    if (token.display.isEmpty())
        LOG(WARNING) << "OpenInputDesktop failed, using default desktop:" << "the session of" << token.user
                     << "has no X display";
    else
        LOG(INFO) << "Starting process on input desktop:" << token.display;

    QString error;
    std::unique_ptr<base::sys::ChildProcess> process =
        base::sys::startProcess(token, program, arguments, true, &error);
    if (!process)
    {
        LOG(ERROR) << "CreateProcessAsUserW failed. Error: " << error << "(unable to start"
                   << commandLineText(program, arguments) << "as" << token.user << ")";
        return nullptr;
    }
    return process;
}

QString commandLineText(const QString& program, const QStringList& arguments)
{
    QString text = QLatin1Char('"') + QDir::toNativeSeparators(program) + QLatin1Char('"');
    for (const QString& argument : arguments)
        text += QLatin1Char(' ') + argument;
    return text;
}

} // namespace host
