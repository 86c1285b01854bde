#include "common/file_group_descriptor.h"

#include <QString>
#include <QtEndian>

#include <cstring>

namespace common {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochInFiletime = 116444736000000000ULL;
constexpr uint64_t kFiletimePerSecond = 10000000ULL;

constexpr uint32_t kFlagsDirectory = 0x3C;  // attributes and the three times
constexpr uint32_t kFlagsFile = 0x407C;     // the same plus size and progress UI
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeNormal = 0x80;

constexpr int kOffsetFlags = 0;
constexpr int kOffsetAttributes = 36;
constexpr int kOffsetCreationTime = 40;
constexpr int kOffsetAccessTime = 48;
constexpr int kOffsetWriteTime = 56;
constexpr int kOffsetSizeHigh = 64;
constexpr int kOffsetSizeLow = 68;
constexpr int kOffsetFileName = 72;

void put32(char* at, uint32_t value)
{
    qToLittleEndian(value, at);
}

void put64(char* at, uint64_t value)
{
    qToLittleEndian(value, at);
}

} // namespace

uint64_t unixToFiletime(int64_t seconds)
{
    if (seconds < 0)
        return 0;
    return static_cast<uint64_t>(seconds) * kFiletimePerSecond + kUnixEpochInFiletime;
}

int64_t filetimeToUnix(uint64_t filetime)
{
    if (filetime < kUnixEpochInFiletime)
        return 0;
    return static_cast<int64_t>((filetime - kUnixEpochInFiletime) / kFiletimePerSecond);
}

QByteArray buildFileGroupDescriptor(const proto::desktop::ClipboardEvent::FileList& list)
{
    const int count = list.file_size();
    QByteArray result(4 + static_cast<qsizetype>(count) * kFileDescriptorSize, '\0');
    put32(result.data(), static_cast<uint32_t>(count));

    for (int i = 0; i < count; ++i)
    {
        const proto::desktop::ClipboardEvent::FileList::File& file = list.file(i);
        char* d = result.data() + 4 + static_cast<qsizetype>(i) * kFileDescriptorSize;

        put32(d + kOffsetFlags, file.is_dir() ? kFlagsDirectory : kFlagsFile);
        put32(d + kOffsetAttributes, file.is_dir() ? kAttributeDirectory : kAttributeNormal);
        put64(d + kOffsetCreationTime, unixToFiletime(file.create_time()));
        put64(d + kOffsetAccessTime, unixToFiletime(file.access_time()));
        put64(d + kOffsetWriteTime, unixToFiletime(file.modify_time()));
        if (!file.is_dir())
        {
            const uint64_t size = static_cast<uint64_t>(file.file_size());
            put32(d + kOffsetSizeHigh, static_cast<uint32_t>(size >> 32));
            put32(d + kOffsetSizeLow, static_cast<uint32_t>(size));
        }

        const QString path = QString::fromStdString(file.path()).left(kMaxDescriptorPathLength);
        for (qsizetype c = 0; c < path.size(); ++c)
            qToLittleEndian(path.at(c).unicode(), d + kOffsetFileName + c * 2);
        // The terminating NUL is already there.
    }

    return result;
}

} // namespace common
