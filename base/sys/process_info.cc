#include "base/sys/process_info.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace base::sys {

QString executablePath()
{
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return QString();
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));
}

uint64_t threadId()
{
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

QString errorText(uint32_t code, bool* known)
{
    if (known)
        *known = true;

    switch (code)
    {
        case ERROR_CODE_SUCCESS:
            return QStringLiteral("The operation completed successfully.");
        case ERROR_CODE_FILE_NOT_FOUND:
            return QStringLiteral("The system cannot find the file specified.");
        case ERROR_CODE_ACCESS_DENIED:
            return QStringLiteral("Access is denied.");
        case ERROR_CODE_CALL_NOT_IMPLEMENTED:
            return QStringLiteral("This function is not supported on this system.");
        case ERROR_CODE_INSUFFICIENT_BUFFER:
            return QStringLiteral("The data area passed to a system call is too small.");
        case ERROR_CODE_MORE_DATA:
            return QStringLiteral("More data is available.");
        case ERROR_CODE_NO_MORE_ITEMS:
            return QStringLiteral("No more data is available.");
        case ERROR_CODE_CANTREAD:
            return QStringLiteral("The configuration registry key could not be read.");
        case 1052:
            return QStringLiteral("The requested control is not valid for this service.");
        case 1053:
            return QStringLiteral("The service did not respond to the start or control request in a timely fashion.");
        case 1056:
            return QStringLiteral("An instance of the service is already running.");
        case 1058:
            return QStringLiteral("The service cannot be started because it is disabled.");
        case ERROR_CODE_SERVICE_DOES_NOT_EXIST:
            return QStringLiteral("The specified service does not exist as an installed service.");
        case 1061:
            return QStringLiteral("The service cannot accept control messages at this time.");
        case 1062:
            return QStringLiteral("The service has not been started.");
        case ERROR_CODE_FAILED_SERVICE_CONTROLLER_CONNECT:
            return QStringLiteral("The service process could not connect to the service controller.");
        case 1072:
            return QStringLiteral("The specified service has been marked for deletion.");
        case 1073:
            return QStringLiteral("The specified service already exists.");
        default:
            break;
    }

    if (known)
        *known = false;
    return QString();
}

QString errnoText(int errno_value, bool* known)
{
    if (known)
        *known = true;

    if (errno_value >= 0)
    {
        char buffer[256];
        // GNU strerror_r returns a pointer that may or may not point into |buffer|.
        const char* text = strerror_r(errno_value, buffer, sizeof(buffer));
        if (text && std::strncmp(text, "Unknown error", 13) != 0)
            return QString::fromLocal8Bit(text);
    }

    if (known)
        *known = false;
    return QString();
}

void debugOutput(const char* /* text */, size_t /* length */)
{
    // No debugger sink: the logger writes the same text to standard error right after.
}

bool hasStdErr()
{
    return fcntl(STDERR_FILENO, F_GETFD) != -1;
}

} // namespace base::sys
