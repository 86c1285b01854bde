#include "base/sys/crash_handler.h"

#include <csignal>
#include <cstdlib>

namespace base::sys {

void installCrashHandler(const char* /* exe_base */, const char* /* crash_dir */)
{
}

void prepareThreadForCrashes()
{
}

void breakIntoCrashHandler()
{
    __asm__ volatile("int3");
    // Under a debugger execution may continue past the trap; the program still stops here.
    std::abort();
}

} // namespace base::sys
