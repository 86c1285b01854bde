// Last-chance crash reports. On a fatal signal (or the breakpoint of a failed CHECK) the first
// crashing thread writes a small dump file and a UTF-16 crash text into the crash folder, using
// async-signal-safe calls on fixed buffers only, and the process then ends with the signal.

#ifndef BASE_SYS_CRASH_HANDLER_H
#define BASE_SYS_CRASH_HANDLER_H

namespace base::sys {

// Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP.
// |exe_base| is the executable's name without extension (at most 31 characters are used);
// |crash_dir| is the folder for dump and crash text (created 0700 when a crash happens).
// Later calls only update the two values.
void installCrashHandler(const char* exe_base, const char* crash_dir);

// Gives the calling thread an alternate signal stack so a stack overflow can still be reported.
// Called by every thread the program starts.
void prepareThreadForCrashes();

// Raises the processor's breakpoint trap (SIGTRAP); used by failed checks.
[[noreturn]] void breakIntoCrashHandler();

} // namespace base::sys

#endif // BASE_SYS_CRASH_HANDLER_H
