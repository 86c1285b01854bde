#include "common/file_group_descriptor.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace common {
namespace {

uint32_t read32(const QByteArray& data, qsizetype offset)
{
    return qFromLittleEndian<uint32_t>(data.constData() + offset);
}

uint64_t read64(const QByteArray& data, qsizetype offset)
{
    return qFromLittleEndian<uint64_t>(data.constData() + offset);
}

QString readName(const QByteArray& data, qsizetype offset)
{
    QString name;
    for (int c = 0; c < 260; ++c)
    {
        const char16_t unit = qFromLittleEndian<char16_t>(data.constData() + offset + c * 2);
        if (!unit)
            break;
        name.append(QChar(unit));
    }
    return name;
}

TEST(FileGroupDescriptorTest, TimeConversions)
{
    struct Case
    {
        int64_t unix_seconds;
        uint64_t filetime;
    } const cases[] = {
        {0, 116444736000000000ULL},
        {1, 116444736010000000ULL},
        {1700000000, 133444736000000000ULL},
        {-5, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.unix_seconds);
        EXPECT_EQ(unixToFiletime(c.unix_seconds), c.filetime);
        if (c.unix_seconds >= 0)
        {
            EXPECT_EQ(filetimeToUnix(c.filetime), c.unix_seconds);
        }
    }
    EXPECT_EQ(filetimeToUnix(5), 0);
}

TEST(FileGroupDescriptorTest, DescribesEachItemInListOrder)
{
    struct Item
    {
        std::string path;
        bool is_dir;
        int64_t size;
        int64_t create_time, access_time, modify_time;
        // Expected:
        uint32_t flags;
        uint32_t attributes;
        QString name;
    };
    const std::string long_path(300, 'x');
    const Item items[] = {
        {"/home/u/docs", true, 0, 10, 20, 30, 0x3C, 0x10, QStringLiteral("/home/u/docs")},
        {"/home/u/docs/Grüße.txt", false, 0x123456789AB, 1, 2, 3, 0x407C, 0x80,
         QStringLiteral("/home/u/docs/Grüße.txt")},
        {long_path, false, 7, -1, 0, 1700000000, 0x407C, 0x80, QString(259, QLatin1Char('x'))},
    };

    proto::desktop::ClipboardEvent::FileList list;
    for (const Item& item : items)
    {
        auto* file = list.add_file();
        file->set_path(item.path);
        file->set_is_dir(item.is_dir);
        file->set_file_size(item.size);
        file->set_create_time(item.create_time);
        file->set_access_time(item.access_time);
        file->set_modify_time(item.modify_time);
    }

    const QByteArray data = buildFileGroupDescriptor(list);
    ASSERT_EQ(data.size(), 4 + 3 * kFileDescriptorSize);
    EXPECT_EQ(read32(data, 0), 3u);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const Item& item = items[i];
        const qsizetype base = 4 + i * kFileDescriptorSize;
        EXPECT_EQ(read32(data, base + 0), item.flags);
        EXPECT_EQ(data.mid(base + 4, 32), QByteArray(32, '\0'));  // clsid, sizel, pointl
        EXPECT_EQ(read32(data, base + 36), item.attributes);
        EXPECT_EQ(read64(data, base + 40), unixToFiletime(item.create_time));
        EXPECT_EQ(read64(data, base + 48), unixToFiletime(item.access_time));
        EXPECT_EQ(read64(data, base + 56), unixToFiletime(item.modify_time));
        const uint64_t size = item.is_dir ? 0 : static_cast<uint64_t>(item.size);
        EXPECT_EQ(read32(data, base + 64), static_cast<uint32_t>(size >> 32));
        EXPECT_EQ(read32(data, base + 68), static_cast<uint32_t>(size));
        EXPECT_EQ(readName(data, base + 72), item.name);
        // Whatever follows the name up to the end of the descriptor is zero.
        const qsizetype name_end = base + 72 + item.name.size() * 2;
        EXPECT_EQ(data.mid(name_end, base + kFileDescriptorSize - name_end),
                  QByteArray(base + kFileDescriptorSize - name_end, '\0'));
    }
}

TEST(FileGroupDescriptorTest, EmptyListIsACountOfZero)
{
    EXPECT_EQ(buildFileGroupDescriptor({}), QByteArray(4, '\0'));
}

} // namespace
} // namespace common
