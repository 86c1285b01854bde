// Process-level facts the foundation needs from the operating system: the running
// executable, the calling thread's id, the text of error codes and whether a
// standard-error stream exists. Nothing here logs, so logging itself can use it.

#ifndef BASE_SYS_PROCESS_INFO_H
#define BASE_SYS_PROCESS_INFO_H

#include <QString>

#include <cstddef>
#include <cstdint>

namespace base::sys {

// Windows-style error numbers that callers branch on. The layer returns these where the
// facility it stands in for would.
enum ErrorCode : uint32_t
{
    ERROR_CODE_SUCCESS = 0,
    ERROR_CODE_FILE_NOT_FOUND = 2,
    ERROR_CODE_ACCESS_DENIED = 5,
    ERROR_CODE_CALL_NOT_IMPLEMENTED = 120,
    ERROR_CODE_INSUFFICIENT_BUFFER = 122,
    ERROR_CODE_MORE_DATA = 234,
    ERROR_CODE_NO_MORE_ITEMS = 259,
    ERROR_CODE_CANTREAD = 1012,
    ERROR_CODE_SERVICE_DOES_NOT_EXIST = 1060,
    ERROR_CODE_FAILED_SERVICE_CONTROLLER_CONNECT = 1063,
};

// Full path of the running executable (/proc/self/exe); empty on failure.
QString executablePath();

// Operating-system id of the calling thread (gettid).
uint64_t threadId();

// Text of one of the Windows-style codes above. Never an errno text: the two numberings overlap
// (5 is "Access is denied." here and EIO as errno). |known| (may be null) is set to false when
// the code has no text.
QString errorText(uint32_t code, bool* known);

// Text of an errno value (strerror); |known| (may be null) is set to false when the C library
// has no text for it.
QString errnoText(int errno_value, bool* known);

// Debugger output. There is no debugger sink on Linux; kept so callers read as designed.
void debugOutput(const char* text, size_t length);

// True when file descriptor 2 is open.
bool hasStdErr();

} // namespace base::sys

#endif // BASE_SYS_PROCESS_INFO_H
