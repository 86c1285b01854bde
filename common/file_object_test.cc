#include "common/file_object.h"

#include "common/file_group_descriptor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace common {
namespace {

proto::desktop::ClipboardEvent::FileList makeList()
{
    proto::desktop::ClipboardEvent::FileList list;
    auto add = [&](const char* path, bool is_dir, int64_t size)
    {
        auto* file = list.add_file();
        file->set_path(path);
        file->set_is_dir(is_dir);
        file->set_file_size(size);
    };
    add("/d", true, 0);
    add("/d/a.txt", false, 10);
    add("/d/b.txt", false, 20);
    return list;
}

TEST(FileObjectTest, EmptyListMakesNoObject)
{
    EXPECT_EQ(FileObject::create({}), nullptr);
}

TEST(FileObjectTest, DataByFormatAndIndex)
{
    FileObject* object = FileObject::create(makeList());
    ASSERT_NE(object, nullptr);

    QByteArray descriptor;
    FileStream* stream = nullptr;
    ASSERT_EQ(object->getData(fileGroupDescriptorFormat(), -1, &descriptor, &stream), kComOk);
    EXPECT_EQ(descriptor.size(), 4 + 3 * kFileDescriptorSize);

    struct Case
    {
        uint16_t format;
        int lindex;
        ComResult result;
    } const cases[] = {
        {fileContentsFormat(), -1, kComInvalidLindex},
        {fileContentsFormat(), 3, kComInvalidLindex},
        {fileContentsFormat(), 0, kComInvalidLindex},  // the directory
        {fileContentsFormat(), 1, kComOk},
        {0x0001, 1, kComInvalidFormat},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lindex);
        stream = nullptr;
        EXPECT_EQ(object->getData(c.format, c.lindex, &descriptor, &stream), c.result);
        EXPECT_EQ(stream != nullptr, c.result == kComOk);
        if (stream)
            stream->release();
    }

    EXPECT_EQ(object->queryGetData(fileContentsFormat()), kComOk);
    EXPECT_EQ(object->queryGetData(0x0001), kComInvalidFormat);
    EXPECT_EQ(object->release(), 0);
}

TEST(FileObjectTest, NextContentsRequestEndsTheWaitingStream)
{
    FileObject* object = FileObject::create(makeList());
    ASSERT_NE(object, nullptr);
    QByteArray descriptor;
    FileStream* first = nullptr;
    ASSERT_EQ(object->getData(fileContentsFormat(), 1, &descriptor, &first), kComOk);
    first->append("abc");

    char buffer[10] = {};
    uint32_t read_count = 0;
    ComResult result = kComOk;
    std::thread reader([&]() { result = first->read(buffer, sizeof(buffer), &read_count); });
    // Let the reader take what is there and wait for the rest (bounded: 5 s).
    for (int i = 0; i < 5000 && first->pendingBytes() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    FileStream* second = nullptr;
    ASSERT_EQ(object->getData(fileContentsFormat(), 2, &descriptor, &second), kComOk);
    reader.join();
    EXPECT_EQ(result, kComFalse);
    EXPECT_EQ(read_count, 3u);
    EXPECT_EQ(QByteArray(buffer, 3), QByteArray("abc"));

    // A read of what is there completes without waiting.
    second->append("12345");
    EXPECT_EQ(second->read(buffer, 5, &read_count), kComOk);
    EXPECT_EQ(read_count, 5u);
    EXPECT_EQ(second->read(buffer, 0, &read_count), kComFalse);

    EXPECT_EQ(second->write(buffer, 1, nullptr), kComAccessDenied);
    EXPECT_EQ(second->seek(), kComInvalidFunction);

    first->release();
    second->release();
    EXPECT_EQ(object->release(), 0);
}

TEST(FileObjectTest, FormatEnumeration)
{
    FileObject* object = FileObject::create(makeList());
    ASSERT_NE(object, nullptr);

    FormatEnumerator* enumerator = nullptr;
    EXPECT_EQ(object->enumFormatEtc(FileObject::Direction::SET, &enumerator), kComNotImplemented);
    ASSERT_EQ(object->enumFormatEtc(FileObject::Direction::GET, &enumerator), kComOk);

    struct Case
    {
        uint32_t skip;
        ComResult result;
    } const cases[] = {{2, kComFalse}, {1, kComOk}, {3, kComFalse}, {0, kComOk}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.skip);
        enumerator->reset();
        EXPECT_EQ(enumerator->skip(c.skip), c.result);
    }

    enumerator->reset();
    FormatEnumerator::Entry entries[2];
    uint32_t fetched = 0;
    EXPECT_EQ(enumerator->next(1, entries, &fetched), kComOk);
    EXPECT_EQ(entries[0], (FormatEnumerator::Entry{fileGroupDescriptorFormat(), false}));

    FormatEnumerator* clone = nullptr;
    ASSERT_EQ(enumerator->clone(&clone), kComOk);
    EXPECT_EQ(clone->next(2, entries, &fetched), kComFalse);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(entries[0], (FormatEnumerator::Entry{fileContentsFormat(), true}));

    EXPECT_EQ(clone->release(), 0);
    EXPECT_EQ(enumerator->release(), 0);
    EXPECT_EQ(object->release(), 0);
}

} // namespace
} // namespace common
