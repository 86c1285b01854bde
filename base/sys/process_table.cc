#include "base/sys/process_table.h"

#include "base/sys/host_info.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace base::sys {

namespace {

// The kernel's flag for its own threads (PF_KTHREAD in the stat flags field).
constexpr uint64_t kKernelThreadFlag = 0x00200000;
constexpr size_t kReadBufferSize = 4096;

uint64_t ticksTo100ns(uint64_t ticks)
{
    static const long ticks_per_second = std::max(1L, ::sysconf(_SC_CLK_TCK));
    return ticks * (10000000ULL / static_cast<uint64_t>(ticks_per_second));
}

// Reads a small file whole into |buffer|; the length read, or -1.
ssize_t readSmallFile(const char* path, std::vector<char>* buffer)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t used = 0;
    for (;;)
    {
        if (buffer->size() - used < 512)
            buffer->resize(buffer->size() * 2);
        const ssize_t n = ::read(fd, buffer->data() + used, buffer->size() - used - 1);
        if (n < 0)
        {
            ::close(fd);
            return -1;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    (*buffer)[used] = '\0';
    return static_cast<ssize_t>(used);
}

uint64_t kilobytesAfter(const char* text, size_t length, const char* key)
{
    const size_t key_length = std::strlen(key);
    const char* end = text + length;
    for (const char* line = text; line < end;)
    {
        const char* next = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        if (!next)
            next = end;
        if (static_cast<size_t>(next - line) > key_length && std::memcmp(line, key, key_length) == 0)
            return std::strtoull(line + key_length, nullptr, 10) * 1024;
        line = next + 1;
    }
    return 0;
}

} // namespace

ProcessTableReader::ProcessTableReader(const QString& proc_root)
    : proc_root_(proc_root.isEmpty() ? sysfsRoot() + QStringLiteral("/proc") : proc_root),
      buffer_(kReadBufferSize)
{
}

// static
bool ProcessTableReader::parseStat(const char* text, size_t length, ProcessRecord* record)
{
    // "pid (comm) state ppid ..."; the name may hold spaces and parentheses, so the fields
    // start after the last ')'.
    const char* end = text + length;
    const char* open = static_cast<const char*>(std::memchr(text, '(', length));
    const char* close = nullptr;
    for (const char* p = end; p > text; --p)
    {
        if (p[-1] == ')')
        {
            close = p - 1;
            break;
        }
    }
    if (!open || !close || close < open)
        return false;

    char* number_end = nullptr;
    record->pid = std::strtoll(text, &number_end, 10);
    if (number_end == text)
        return false;
    const size_t name_length = std::min<size_t>(static_cast<size_t>(close - open - 1), sizeof(record->name) - 1);
    std::memcpy(record->name, open + 1, name_length);
    record->name[name_length] = '\0';

    // Fields after the name, counted from 0: state 0, ppid 1, flags 6, utime 11, stime 12,
    // num_threads 17, starttime 19.
    uint64_t fields[20] = {};
    const char* p = close + 1;
    for (int index = 0; index < 20; ++index)
    {
        while (p < end && *p == ' ')
            ++p;
        if (p >= end)
            return false;
        if (index == 0)
        {
            ++p;  // The state letter.
            continue;
        }
        char* after = nullptr;
        fields[index] = std::strtoull(p, &after, 10);
        if (after == p)
            return false;
        p = after;
    }
    record->ppid = static_cast<int64_t>(fields[1]);
    record->kernel_thread = (fields[6] & kKernelThreadFlag) != 0 || record->pid == 2 || record->ppid == 2;
    record->cpu_time = ticksTo100ns(fields[11] + fields[12]);
    record->thread_count = static_cast<uint32_t>(fields[17]);
    record->start_time = fields[19];
    return true;
}

// static
void ProcessTableReader::parseStatus(const char* text, size_t length, ProcessRecord* record)
{
    record->working_set = kilobytesAfter(text, length, "VmRSS:");
    record->peak_working_set = kilobytesAfter(text, length, "VmHWM:");
    record->private_working_set = kilobytesAfter(text, length, "RssAnon:");
}

bool ProcessTableReader::snapshot(std::vector<ProcessRecord>* records)
{
    records->clear();
    const QByteArray root = QFile::encodeName(proc_root_);
    DIR* dir = ::opendir(root.constData());
    if (!dir)
        return false;
    pids_.clear();
    while (dirent* entry = ::readdir(dir))
    {
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        if (*end == '\0' && pid > 0)
            pids_.push_back(pid);
    }
    ::closedir(dir);

    path_.resize(static_cast<size_t>(root.size()) + 64);
    for (const int64_t pid : pids_)
    {
        ProcessRecord record;
        std::snprintf(path_.data(), path_.size(), "%s/%lld/stat", root.constData(), static_cast<long long>(pid));
        ssize_t length = readSmallFile(path_.data(), &buffer_);
        if (length <= 0 || !parseStat(buffer_.data(), static_cast<size_t>(length), &record))
            continue;
        std::snprintf(path_.data(), path_.size(), "%s/%lld/status", root.constData(), static_cast<long long>(pid));
        length = readSmallFile(path_.data(), &buffer_);
        if (length > 0)
            parseStatus(buffer_.data(), static_cast<size_t>(length), &record);
        records->push_back(record);
    }
    return true;
}

std::vector<ProcessorTimes> ProcessTableReader::processorTimes() const
{
    std::vector<ProcessorTimes> times;
    QFile file(proc_root_ + QStringLiteral("/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return times;
    for (const QByteArray& line : file.readAll().split('\n'))
    {
        // "cpuN user nice system idle iowait irq softirq steal ..."; the summary line "cpu " is
        // not a processor.
        if (!line.startsWith("cpu") || line.size() < 4 || line[3] == ' ')
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5)
            continue;
        ProcessorTimes entry;
        for (qsizetype i = 1; i < fields.size() && i <= 8; ++i)
        {
            const uint64_t value = fields[i].toULongLong();
            entry.total += value;
            if (i == 4 || i == 5)
                entry.idle += value;
        }
        entry.idle = ticksTo100ns(entry.idle);
        entry.total = ticksTo100ns(entry.total);
        times.push_back(entry);
    }
    return times;
}

std::optional<uint32_t> ProcessTableReader::memoryLoad() const
{
    QFile file(proc_root_ + QStringLiteral("/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.read(64 * 1024);
    const uint64_t total = kilobytesAfter(text.constData(), static_cast<size_t>(text.size()), "MemTotal:");
    const uint64_t available = kilobytesAfter(text.constData(), static_cast<size_t>(text.size()), "MemAvailable:");
    if (total == 0 || available > total)
        return std::nullopt;
    return static_cast<uint32_t>(100 - available * 100 / total);
}

QString ProcessTableReader::executable(int64_t pid) const
{
    QString target = QFileInfo(QStringLiteral("%1/%2/exe").arg(proc_root_).arg(pid)).symLinkTarget();
    if (target.endsWith(QLatin1String(" (deleted)")))
        target.chop(10);
    return target;
}

std::optional<uint32_t> ProcessTableReader::ownerUid(int64_t pid) const
{
    struct stat info{};
    const QByteArray path = QFile::encodeName(QStringLiteral("%1/%2").arg(proc_root_).arg(pid));
    if (::stat(path.constData(), &info) != 0)
        return std::nullopt;
    return info.st_uid;
}

QString userNameOfUid(uint32_t uid)
{
    passwd entry{};
    passwd* result = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return QString();
    return QString::fromLocal8Bit(result->pw_name);
}

QString ownUserName()
{
    return userNameOfUid(static_cast<uint32_t>(::geteuid()));
}

} // namespace base::sys
