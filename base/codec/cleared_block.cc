#include "base/codec/cleared_block.h"

#include "base/logging.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace base {

namespace {

size_t pageSize()
{
    static const size_t size = size_t(::sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

std::vector<bool> residentPages(const MemoryRange& range)
{
    std::vector<unsigned char> states(range.size() / pageSize());
    if (states.empty() ||
        ::mincore(reinterpret_cast<void*>(range.begin), states.size() * pageSize(), states.data()) != 0)
    {
        return {};
    }
    std::vector<bool> resident(states.size());
    for (size_t i = 0; i < states.size(); ++i)
        resident[i] = (states[i] & 1) != 0;
    return resident;
}

namespace {

// Which pages of [begin, end) are zero. The memory may belong to other code and go away while it
// is looked at (another thread frees a block): it is read through the kernel, so that a page
// gone is "not zero" instead of a fault, and pages not in memory count as zero unread.
std::vector<bool> zeroPages(uintptr_t begin, uintptr_t end)
{
    const size_t page = pageSize();
    const size_t count = size_t(end - begin) / page;
    std::vector<bool> zero(count, false);
    const std::vector<bool> resident = residentPages(MemoryRange{ begin, end });
    if (resident.size() != count)
        return zero;
    constexpr size_t kChunkPages = 16;
    std::vector<uint64_t> buffer(kChunkPages * page / sizeof(uint64_t));
    for (size_t first = 0; first < count; first += kChunkPages)
    {
        const size_t pages = std::min(kChunkPages, count - first);
        bool any_resident = false;
        for (size_t i = first; i < first + pages; ++i)
            any_resident = any_resident || resident[i];
        if (!any_resident)
        {
            std::fill(zero.begin() + long(first), zero.begin() + long(first + pages), true);
            continue;
        }
        struct iovec local { buffer.data(), pages * page };
        struct iovec remote { reinterpret_cast<void*>(begin + first * page), pages * page };
        const ssize_t read = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
        const size_t whole = read > 0 ? size_t(read) / page : 0;
        for (size_t i = 0; i < pages; ++i)
        {
            if (!resident[first + i])
            {
                zero[first + i] = true;
                continue;
            }
            if (i >= whole)
                continue;
            const uint64_t* words = buffer.data() + i * page / sizeof(uint64_t);
            zero[first + i] = std::all_of(words, words + page / sizeof(uint64_t), [](uint64_t w) { return w == 0; });
        }
    }
    return zero;
}

// |range| less every range of |sorted|.
std::vector<MemoryRange> subtract(const MemoryRange& range, const std::vector<MemoryRange>& sorted)
{
    std::vector<MemoryRange> rest;
    uintptr_t position = range.begin;
    for (const MemoryRange& old : sorted)
    {
        if (old.end <= position || old.begin >= range.end)
            continue;
        if (old.begin > position)
            rest.push_back({ position, old.begin });
        position = std::max(position, old.end);
        if (position >= range.end)
            break;
    }
    if (position < range.end)
        rest.push_back({ position, range.end });
    return rest;
}

} // namespace

std::vector<MemoryRange> anonymousMappings()
{
    std::vector<MemoryRange> ranges;
    QFile file(QStringLiteral("/proc/self/maps"));
    if (!file.open(QIODevice::ReadOnly))
        return ranges;
    // "begin-end perms offset dev inode [path]": anonymous private mappings have inode 0 and
    // no path, and are readable and writable.
    for (const QByteArray& line : file.readAll().split('\n'))
    {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 5 || fields[1] != "rw-p" || fields[4] != "0")
            continue;
        const QList<QByteArray> bounds = fields[0].split('-');
        bool begin_ok = false;
        bool end_ok = false;
        MemoryRange range{ uintptr_t(bounds.value(0).toULongLong(&begin_ok, 16)),
                           uintptr_t(bounds.value(1).toULongLong(&end_ok, 16)) };
        if (begin_ok && end_ok && range.end > range.begin)
            ranges.push_back(range);
    }
    return ranges;
}

std::optional<MemoryRange> findClearedBlock(const std::vector<MemoryRange>& before,
                                            const std::vector<MemoryRange>& after, size_t block_bytes)
{
    std::vector<MemoryRange> sorted = before;
    std::sort(sorted.begin(), sorted.end(),
              [](const MemoryRange& a, const MemoryRange& b) { return a.begin < b.begin; });
    const size_t page = pageSize();
    std::optional<MemoryRange> found;
    int runs = 0;
    auto consider = [&](uintptr_t begin, uintptr_t end) {
        const size_t length = size_t(end - begin);
        if (length + page > block_bytes && length <= block_bytes + page)
        {
            ++runs;
            found = MemoryRange{ begin, end };
        }
    };
    // A run at an edge of the new memory may go on in memory that was there before.
    auto zeroOutside = [&](const MemoryRange& range, uintptr_t at) {
        return at >= range.begin && at < range.end && zeroPages(at, at + page).front();
    };
    for (const MemoryRange& range : after)
    {
        for (const MemoryRange& added : subtract(range, sorted))
        {
            const std::vector<bool> zero = zeroPages(added.begin, added.end);
            uintptr_t run = added.begin;
            bool bounded = !zeroOutside(range, added.begin - page);
            for (size_t i = 0; i < zero.size(); ++i)
            {
                if (zero[i])
                    continue;
                const uintptr_t at = added.begin + i * page;
                if (at > run && bounded)
                    consider(run, at);
                run = at + page;
                bounded = true;
            }
            if (added.end > run && bounded && !zeroOutside(range, added.end))
                consider(run, added.end);
        }
    }
    if (runs != 1)
        return std::nullopt;
    return found;
}

void releaseBlockPages(const MemoryRange& range)
{
    if (range.end <= range.begin)
        return;
    if (::madvise(reinterpret_cast<void*>(range.begin), range.size(), MADV_DONTNEED) != 0)
        LOG(ERROR) << "madvise failed:" << strerror(errno);
}

} // namespace base
