#include "base/sys/crash_handler.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

// Everything on the crash path uses fixed buffers and async-signal-safe calls: no heap, no
// stdio, no Qt, no logging.

namespace base::sys {

namespace {

// Crash files go to a folder of any depth (an install or temporary folder 200 characters deep
// is common), so a path is not held to 260 characters.
constexpr size_t kPathSize = 1024;
constexpr size_t kLineSize = 1280;
constexpr int kMaxFrames = 64;
constexpr size_t kStackDumpSize = 64 * 1024;
constexpr size_t kModuleNameSize = 128;

// Windows-style exception codes on line 1 of the crash text.
constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kBreakpoint = 0x80000003;
constexpr uint32_t kIllegalInstruction = 0xC000001D;
constexpr uint32_t kIntegerDivideByZero = 0xC0000094;
constexpr uint32_t kFatalAppExit = 0x40000015;

const int kSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };

char g_exe_base[32];
char g_crash_dir[kPathSize];
long g_utc_offset_seconds = 0;
std::atomic<int> g_busy { 0 };
std::atomic<bool> g_installed { false };

// The thread that writes the report, and where a fault during its stack walk lands.
std::atomic<pid_t> g_reporting_thread { 0 };
sigjmp_buf g_walk_jump;
std::atomic<bool> g_walking { false };

// A small fixed-size text builder.
class Line
{
public:
    void add(const char* text)
    {
        while (text && *text && length_ < kLineSize - 1)
            buffer_[length_++] = *text++;
        buffer_[length_] = 0;
    }

    void addN(const char* text, size_t count)
    {
        for (size_t i = 0; i < count && text[i] && length_ < kLineSize - 1; ++i)
            buffer_[length_++] = text[i];
        buffer_[length_] = 0;
    }

    void addHex(uint64_t value, int min_digits)
    {
        char digits[17];
        int count = 0;
        do
        {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value && count < 16);
        while (count < min_digits && count < 16)
            digits[count++] = '0';
        while (count > 0 && length_ < kLineSize - 1)
            buffer_[length_++] = digits[--count];
        buffer_[length_] = 0;
    }

    void addDec(uint64_t value, int min_digits)
    {
        char digits[21];
        int count = 0;
        do
        {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value && count < 20);
        while (count < min_digits && count < 20)
            digits[count++] = '0';
        while (count > 0 && length_ < kLineSize - 1)
            buffer_[length_++] = digits[--count];
        buffer_[length_] = 0;
    }

    const char* text() const { return buffer_; }
    size_t length() const { return length_; }
    void clear() { length_ = 0; buffer_[0] = 0; }

private:
    char buffer_[kLineSize] = {};
    size_t length_ = 0;
};

// The system call itself: a sanitizer's write() wrapper would check the stack bytes we copy.
ssize_t rawWrite(int fd, const void* data, size_t size)
{
    return static_cast<ssize_t>(syscall(SYS_write, fd, data, size));
}

void writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0)
    {
        ssize_t written = rawWrite(fd, p, size);
        if (written <= 0)
        {
            if (written < 0 && errno == EINTR)
                continue;
            return;
        }
        p += written;
        size -= static_cast<size_t>(written);
    }
}

// Writes |line| as UTF-16LE followed by a line end. Bytes above 0x7F are taken as Latin-1.
void writeReportLine(int fd, const Line& line)
{
    unsigned char wide[kLineSize * 2 + 4];
    size_t n = 0;
    for (size_t i = 0; i < line.length(); ++i)
    {
        wide[n++] = static_cast<unsigned char>(line.text()[i]);
        wide[n++] = 0;
    }
    wide[n++] = '\n';
    wide[n++] = 0;
    writeAll(fd, wide, n);
}

struct CivilTime
{
    int year, month, day, hour, minute, second, millisecond;
};

// Local time from the realtime clock and the UTC offset cached at install (localtime_r is not
// async-signal-safe).
CivilTime localTime()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t seconds = static_cast<int64_t>(ts.tv_sec) + g_utc_offset_seconds;

    int64_t days = seconds / 86400;
    int64_t rem = seconds % 86400;
    if (rem < 0)
    {
        rem += 86400;
        --days;
    }

    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);

    CivilTime t;
    t.year = static_cast<int>(y);
    t.month = static_cast<int>(m);
    t.day = static_cast<int>(d);
    t.hour = static_cast<int>(rem / 3600);
    t.minute = static_cast<int>((rem % 3600) / 60);
    t.second = static_cast<int>(rem % 60);
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
}

struct ExceptionInfo
{
    uint32_t code = 0;
    int parameter_count = 0;
    uint64_t access = 0;
    uint64_t target = 0;
    uint64_t address = 0;
};

ExceptionInfo exceptionInfo(int signal_number, const siginfo_t* info, const ucontext_t* context)
{
    ExceptionInfo result;
    result.address = context ? static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]) : 0;

    switch (signal_number)
    {
        case SIGSEGV:
        case SIGBUS:
        {
            result.code = kAccessViolation;
            result.parameter_count = 2;
            uint64_t error = context ? static_cast<uint64_t>(context->uc_mcontext.gregs[REG_ERR]) : 0;
            if (error & 0x10)
                result.access = 8; // EXECUTE
            else if (error & 0x2)
                result.access = 1; // WRITE
            else
                result.access = 0; // READ
            result.target = reinterpret_cast<uint64_t>(info ? info->si_addr : nullptr);
            break;
        }
        case SIGTRAP: result.code = kBreakpoint; break;
        case SIGILL: result.code = kIllegalInstruction; break;
        case SIGFPE: result.code = kIntegerDivideByZero; break;
        default: result.code = kFatalAppExit; break;
    }
    return result;
}

const char* accessName(const ExceptionInfo& info)
{
    if (info.parameter_count < 1)
        return "N/A";
    switch (info.access)
    {
        case 0: return "READ";
        case 1: return "WRITE";
        case 8: return "EXECUTE";
        default: return "N/A";
    }
}

void writeStackFrame(int fd, size_t index, uint64_t address)
{
    Line line;
    line.add("  [");
    line.addDec(index, 2);
    line.add("] ");

    Dl_info dl;
    std::memset(&dl, 0, sizeof(dl));
    bool found = dladdr(reinterpret_cast<void*>(address), &dl) != 0;

    char module[kModuleNameSize] = {};
    if (found && dl.dli_fname && dl.dli_fname[0])
    {
        const char* base = dl.dli_fname;
        for (const char* p = dl.dli_fname; *p; ++p)
        {
            if (*p == '/')
                base = p + 1;
        }
        size_t i = 0;
        for (; base[i] && i < kModuleNameSize - 1; ++i)
            module[i] = base[i];
        module[i] = 0;
    }

    if (module[0])
    {
        line.add(module);
        line.add("!0x");
        line.addHex(address - reinterpret_cast<uint64_t>(dl.dli_fbase), 1);
        if (dl.dli_sname && dl.dli_saddr)
        {
            line.add("  ");
            line.add(dl.dli_sname);
            line.add("+0x");
            line.addHex(address - reinterpret_cast<uint64_t>(dl.dli_saddr), 1);
        }
    }
    else
    {
        line.add("0x");
        line.addHex(address, 16);
    }
    writeReportLine(fd, line);
}

// Walks the frame-pointer chain from the faulting context. A fault while reading the chain
// comes back here through |g_walk_jump|. Stack words are read as they are, around any
// sanitizer's red zones.
__attribute__((no_sanitize("address")))
void writeBacktrace(int fd, const ucontext_t* context)
{
    Line line;
    if (!context)
    {
        line.add("  <stack walk stopped>");
        writeReportLine(fd, line);
        return;
    }

    uint64_t pc = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
    uint64_t fp = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RBP]);
    uint64_t sp = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RSP]);

    if (sigsetjmp(g_walk_jump, 1) != 0)
    {
        g_walking = false;
        line.clear();
        line.add("  <stack walk faulted>");
        writeReportLine(fd, line);
        return;
    }
    g_walking = true;

    // Let a fault during the walk reach our handler, which jumps back above.
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);

    for (size_t index = 0; index < static_cast<size_t>(kMaxFrames); ++index)
    {
        if (pc == 0)
            break;

        writeStackFrame(fd, index, pc);

        // A sane frame lies above the stack pointer, within 64 MiB, and 8-byte aligned.
        if (fp < sp || fp - sp > (64u << 20) || (fp & 7) != 0)
        {
            if (index + 1 < static_cast<size_t>(kMaxFrames))
            {
                line.clear();
                line.add("  <stack walk stopped>");
                writeReportLine(fd, line);
            }
            break;
        }

        const uint64_t* frame = reinterpret_cast<const uint64_t*>(fp);
        uint64_t next_fp = frame[0];
        pc = frame[1];
        sp = fp + 16;
        if (pc != 0 && next_fp <= fp && next_fp != 0)
        {
            // The chain must grow towards the stack's top; otherwise stop after this frame.
            writeStackFrame(fd, index + 1, pc);
            break;
        }
        fp = next_fp;
    }

    g_walking = false;
}

void formatCrashPaths(char* dump_path, char* text_path)
{
    CivilTime t = localTime();
    Line line;
    line.add(g_crash_dir);
    line.add("/");
    line.add(g_exe_base);
    line.add("-");
    line.addDec(static_cast<uint64_t>(t.year), 4);
    line.addDec(static_cast<uint64_t>(t.month), 2);
    line.addDec(static_cast<uint64_t>(t.day), 2);
    line.add("-");
    line.addDec(static_cast<uint64_t>(t.hour), 2);
    line.addDec(static_cast<uint64_t>(t.minute), 2);
    line.addDec(static_cast<uint64_t>(t.second), 2);
    line.add(".");
    line.addDec(static_cast<uint64_t>(t.millisecond), 3);

    size_t stem = line.length() < kPathSize - 12 ? line.length() : kPathSize - 12;
    std::memcpy(dump_path, line.text(), stem);
    std::memcpy(dump_path + stem, ".dmp", 5);
    std::memcpy(text_path, line.text(), stem);
    std::memcpy(text_path + stem, ".crash.txt", 11);
}

// Our own small dump: magic, signal information, registers, up to 64 KiB of stack from the
// stack pointer, and the process's memory map.
bool writeDump(const char* path, const siginfo_t* info, const ucontext_t* context, int* error)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        *error = errno;
        return false;
    }

    writeAll(fd, "KELTODMP", 8);
    uint32_t version = 1;
    writeAll(fd, &version, sizeof(version));

    siginfo_t empty_info;
    std::memset(&empty_info, 0, sizeof(empty_info));
    writeAll(fd, info ? info : &empty_info, sizeof(siginfo_t));

    gregset_t empty_regs;
    std::memset(&empty_regs, 0, sizeof(empty_regs));
    writeAll(fd, context ? context->uc_mcontext.gregs : empty_regs, sizeof(gregset_t));

    if (context)
    {
        // write() reports EFAULT rather than faulting when the stack ends early.
        const char* sp = reinterpret_cast<const char*>(context->uc_mcontext.gregs[REG_RSP]);
        uint64_t stack_base = reinterpret_cast<uint64_t>(sp);
        writeAll(fd, &stack_base, sizeof(stack_base));
        for (size_t offset = 0; offset < kStackDumpSize; offset += 4096)
        {
            if (rawWrite(fd, sp + offset, 4096) != 4096)
                break;
        }
    }

    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0)
    {
        char buffer[4096];
        ssize_t count;
        while ((count = read(maps, buffer, sizeof(buffer))) > 0)
            writeAll(fd, buffer, static_cast<size_t>(count));
        close(maps);
    }

    close(fd);
    return true;
}

void writeCrashReport(const char* text_path, const ExceptionInfo& exception, bool dump_written,
                      int dump_error, const char* dump_path, const ucontext_t* context)
{
    int fd = open(text_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    const unsigned char bom[2] = { 0xFF, 0xFE };
    writeAll(fd, bom, sizeof(bom));

    Line line;
    line.add("Exception: 0x");
    line.addHex(exception.code, 8);
    line.add("  Thread: ");
    line.addDec(static_cast<uint64_t>(syscall(SYS_gettid)), 1);
    line.add("  Pid: ");
    line.addDec(static_cast<uint64_t>(getpid()), 1);
    writeReportLine(fd, line);

    line.clear();
    line.add("Fault at:  0x");
    line.addHex(exception.address, 16);
    line.add(" (access ");
    line.add(accessName(exception));
    line.add(")");
    writeReportLine(fd, line);

    if (exception.parameter_count >= 2)
    {
        line.clear();
        line.add("Target:    0x");
        line.addHex(exception.target, 16);
        writeReportLine(fd, line);
    }

    line.clear();
    if (dump_written)
    {
        line.add("Dump:      ");
        line.add(dump_path);
    }
    else
    {
        line.add("Dump:      FAILED (error ");
        line.addDec(static_cast<uint64_t>(dump_error), 1);
        line.add(")");
    }
    writeReportLine(fd, line);

    line.clear();
    line.add("Backtrace:");
    writeReportLine(fd, line);

    writeBacktrace(fd, context);
    close(fd);
}

void crashSignalHandler(int signal_number, siginfo_t* info, void* raw_context)
{
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));

    int expected = 0;
    if (!g_busy.compare_exchange_strong(expected, 1))
    {
        // A fault inside our own stack walk: return to the walker.
        if (g_walking && g_reporting_thread == tid)
            siglongjmp(g_walk_jump, 1);

        // Another thread crashed while the report is written: wait for the process to end.
        for (;;)
            pause();
    }
    g_reporting_thread = tid;

    int saved_errno = errno;
    const ucontext_t* context = static_cast<const ucontext_t*>(raw_context);

    // Only the last component is created; its parents were made when logging started.
    mkdir(g_crash_dir, 0700);

    char dump_path[kPathSize] = {};
    char text_path[kPathSize] = {};
    formatCrashPaths(dump_path, text_path);

    int dump_error = 0;
    bool dump_written = writeDump(dump_path, info, context, &dump_error);

    ExceptionInfo exception = exceptionInfo(signal_number, info, context);
    writeCrashReport(text_path, exception, dump_written, dump_error, dump_path, context);

    errno = saved_errno;

    // End the process with the original signal.
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);

    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

void copyString(char* target, size_t size, const char* source)
{
    size_t i = 0;
    for (; source && source[i] && i < size - 1; ++i)
        target[i] = source[i];
    target[i] = 0;
}

} // namespace

void installCrashHandler(const char* exe_base, const char* crash_dir)
{
    copyString(g_exe_base, sizeof(g_exe_base), exe_base);
    copyString(g_crash_dir, sizeof(g_crash_dir), crash_dir);

    // Parents of the crash folder are made now, while allocation is still allowed.
    char parent[kPathSize];
    copyString(parent, sizeof(parent), crash_dir);
    for (char* p = parent + 1; *p; ++p)
    {
        if (*p == '/')
        {
            *p = 0;
            mkdir(parent, 0755);
            *p = '/';
        }
    }

    time_t now = time(nullptr);
    struct tm local_tm;
    localtime_r(&now, &local_tm);
    g_utc_offset_seconds = local_tm.tm_gmtoff;

    if (g_installed.exchange(true))
        return;

    // Resolve the lazy bindings of dladdr before a crash needs them.
    Dl_info warm_up;
    dladdr(reinterpret_cast<void*>(&installCrashHandler), &warm_up);

    prepareThreadForCrashes();

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = crashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kSignals)
        sigaction(signal_number, &action, nullptr);
}

void prepareThreadForCrashes()
{
    // 64 KiB is enough for the report: every buffer of the crash path is a few KiB at most.
    static constexpr size_t kAltStackSize = 64 * 1024;

    // The thread's alternate stack, released (and switched off) when the thread ends.
    struct AltStack
    {
        ~AltStack()
        {
            if (!memory)
                return;
            stack_t off;
            std::memset(&off, 0, sizeof(off));
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            std::free(memory);
        }
        void* memory = nullptr;
    };
    static thread_local AltStack alt_stack;
    if (alt_stack.memory)
        return;

    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kAltStackSize)
    {
        return;
    }

    alt_stack.memory = std::malloc(kAltStackSize);
    if (!alt_stack.memory)
        return;

    stack_t stack;
    std::memset(&stack, 0, sizeof(stack));
    stack.ss_sp = alt_stack.memory;
    stack.ss_size = kAltStackSize;
    sigaltstack(&stack, nullptr);
}

void breakIntoCrashHandler()
{
    __asm__ volatile("int3");
    // Under a debugger execution may continue past the trap; the program still stops here.
    std::abort();
}

} // namespace base::sys
