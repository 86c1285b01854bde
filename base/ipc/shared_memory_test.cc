#include "base/ipc/shared_memory.h"

#include "base/ipc/shared_memory_factory.h"
#include "base/ipc/shared_memory_handles.h"
#include "base/sys/shared_memory.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace base {
namespace {

// Runs each test with the emulated backend (files under a temporary root) and with real POSIX
// shared memory.
class SharedMemoryTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        old_root_ = qgetenv("KELTO_SYS_ROOT");
        if (GetParam())
        {
            ASSERT_TRUE(root_.isValid());
            qputenv("KELTO_SYS_ROOT", root_.path().toLocal8Bit());
        }
        else
        {
            qunsetenv("KELTO_SYS_ROOT");
        }
    }

    void TearDown() override
    {
        if (old_root_.isEmpty())
            qunsetenv("KELTO_SYS_ROOT");
        else
            qputenv("KELTO_SYS_ROOT", old_root_);
    }

    QTemporaryDir root_;
    QByteArray old_root_;
};

TEST_P(SharedMemoryTest, CreatedBlockIsZeroedAndOpenedReadOnlySeesWrites)
{
    constexpr size_t kSize = 3 * 4096 + 17;
    std::unique_ptr<SharedMemory> writer = SharedMemory::create(SharedMemory::Mode::READ_WRITE, kSize);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->isWritable());
    EXPECT_GE(writer->handle(), 0);

    const uint8_t* bytes = static_cast<const uint8_t*>(writer->data());
    for (size_t i = 0; i < kSize; ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    memset(writer->data(), 0x5A, kSize);

    std::unique_ptr<SharedMemory> reader = SharedMemory::open(SharedMemory::Mode::READ_WRITE, writer->id());
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->isWritable());
    EXPECT_EQ(reader->size(), kSize);
    EXPECT_EQ(static_cast<const uint8_t*>(reader->data())[kSize - 1], 0x5A);
}

TEST_P(SharedMemoryTest, WritingThroughOpenedBlockFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<SharedMemory> writer = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 4096);
    ASSERT_TRUE(writer);
    std::unique_ptr<SharedMemory> reader = SharedMemory::open(SharedMemory::Mode::READ_WRITE, writer->id());
    ASSERT_TRUE(reader);

    volatile uint8_t* data = static_cast<volatile uint8_t*>(reader->data());
    EXPECT_DEATH({ data[0] = 1; }, "");
}

TEST_P(SharedMemoryTest, NumbersAreConsecutiveAndTakenNumbersAreSkipped)
{
    std::unique_ptr<SharedMemory> first = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 64);
    std::unique_ptr<SharedMemory> second = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 64);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->id(), first->id() + 1);

    // The next number is taken by |first|: it must be skipped, never reused.
    SharedMemory::setNextIdForTesting(first->id());
    std::unique_ptr<SharedMemory> third = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 64);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->id(), second->id() + 1);
}

TEST_P(SharedMemoryTest, CounterWrapsToNegativeNumbers)
{
    SharedMemory::setNextIdForTesting(INT_MAX);
    std::unique_ptr<SharedMemory> last = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 64);
    std::unique_ptr<SharedMemory> wrapped = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 64);
    ASSERT_TRUE(last && wrapped);
    EXPECT_EQ(last->id(), INT_MAX);
    EXPECT_EQ(wrapped->id(), INT_MIN);
    EXPECT_TRUE(SharedMemory::open(SharedMemory::Mode::READ_ONLY, INT_MIN));
}

TEST_P(SharedMemoryTest, CreatorGoneKeepsMappingsButRefusesNewOpens)
{
    std::unique_ptr<SharedMemory> writer = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 4096);
    ASSERT_TRUE(writer);
    const int id = writer->id();
    static_cast<uint8_t*>(writer->data())[100] = 7;

    std::unique_ptr<SharedMemory> reader = SharedMemory::open(SharedMemory::Mode::READ_ONLY, id);
    ASSERT_TRUE(reader);

    int destroyed_id = 0;
    QObject::connect(writer.get(), &SharedMemory::sig_destroyed, [&](int value) { destroyed_id = value; });
    writer.reset();
    EXPECT_EQ(destroyed_id, id);

    EXPECT_EQ(static_cast<const uint8_t*>(reader->data())[100], 7);
    EXPECT_FALSE(SharedMemory::open(SharedMemory::Mode::READ_ONLY, id));
}

TEST_P(SharedMemoryTest, FactoryReportsCreationAndDestruction)
{
    SharedMemoryFactory factory;
    QList<int> created;
    QList<int> destroyed;
    QObject::connect(&factory, &SharedMemoryFactory::sig_memoryCreated, [&](int id) { created.append(id); });
    QObject::connect(&factory, &SharedMemoryFactory::sig_memoryDestroyed, [&](int id) { destroyed.append(id); });

    std::unique_ptr<SharedMemory> memory = factory.create(1024);
    ASSERT_TRUE(memory);
    const int id = memory->id();
    EXPECT_EQ(created, QList<int>{id});
    EXPECT_TRUE(destroyed.isEmpty());

    memory.reset();
    EXPECT_EQ(destroyed, QList<int>{id});
}

TEST_P(SharedMemoryTest, OpenOfUnknownNumberFails)
{
    std::unique_ptr<SharedMemory> memory = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 64);
    ASSERT_TRUE(memory);
    const int unused = memory->id();
    memory.reset();
    EXPECT_FALSE(SharedMemory::open(SharedMemory::Mode::READ_ONLY, unused));
}

TEST_P(SharedMemoryTest, ReaderSurvivesWhateverSizeTheCreatorTriesToGive)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr size_t kSize = 8 * 4096;
    const off_t sizes[] = {0, 4096, static_cast<off_t>(kSize) + 1, 0};

    // In a child process: a reader whose mapping loses its pages dies of SIGBUS instead of
    // reaching the exit.
    EXPECT_EXIT(
    {
        std::unique_ptr<SharedMemory> writer = SharedMemory::create(SharedMemory::Mode::READ_WRITE, kSize);
        if (!writer)
            std::_Exit(2);
        memset(writer->data(), 0x7E, kSize);
        std::unique_ptr<SharedMemory> reader = SharedMemory::open(SharedMemory::Mode::READ_ONLY, writer->id());
        if (!reader || reader->size() != kSize)
            std::_Exit(3);

        for (off_t size : sizes)
        {
            [[maybe_unused]] const int result = ::ftruncate(writer->handle(), size);
            const volatile uint8_t* bytes = static_cast<const volatile uint8_t*>(reader->data());
            for (size_t i = 0; i < kSize; ++i)
            {
                if (bytes[i] != 0x7E)
                    std::_Exit(4);
            }
        }
        std::_Exit(0);
    }, ::testing::ExitedWithCode(0), "");
}

TEST_P(SharedMemoryTest, ReceivedDescriptorsAreKeptOnlyWhenTheyAreSealedBlocks)
{
    std::unique_ptr<SharedMemory> block = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 4096);
    ASSERT_TRUE(block);
    const int block_id = block->id();
    const int channel_a = 0;
    const int channel_b = 0;

    struct Case
    {
        const char* name;
        std::function<int()> make;
        const void* channel;
        bool kept;
    } const cases[] = {
        {"a plain file", [&]() { return ::open(QByteArray(root_.path().toLocal8Bit() + "/f").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); },
         &channel_a, false},
        {"memory whose size is not sealed",
         []()
         {
             const int fd = ::memfd_create("kelto_77", MFD_CLOEXEC);
             return (fd != -1 && ::ftruncate(fd, 4096) == 0) ? fd : -1;
         }, &channel_a, false},
        {"a sealed block", [&]() { return sys::readOnlyDescriptor(block->handle()); }, &channel_a, true},
        {"the same number from another channel", [&]() { return sys::readOnlyDescriptor(block->handle()); },
         &channel_b, false},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const int fd = test.make();
        ASSERT_NE(fd, -1);
        int id = 0;
        EXPECT_EQ(shared_memory_handles::addReceived(fd, test.channel, &id), test.kept);
    }

    // The kept block opens once; what the channel still held goes with the channel.
    const int taken = shared_memory_handles::takeReceived(block_id);
    ASSERT_NE(taken, -1);
    ::close(taken);
    EXPECT_EQ(shared_memory_handles::takeReceived(block_id), -1);

    ASSERT_TRUE(shared_memory_handles::addReceived(sys::readOnlyDescriptor(block->handle()), &channel_a, nullptr));
    shared_memory_handles::dropReceived(&channel_a);
    EXPECT_EQ(shared_memory_handles::takeReceived(block_id), -1);
}

TEST_P(SharedMemoryTest, ChannelHoldsABoundedNumberOfUnopenedBlocks)
{
    const int channel = 0;
    std::vector<std::unique_ptr<SharedMemory>> blocks;
    for (size_t i = 0; i < shared_memory_handles::kMaxReceivedPerChannel + 3; ++i)
    {
        blocks.push_back(SharedMemory::create(SharedMemory::Mode::READ_WRITE, 64));
        ASSERT_TRUE(blocks.back());
        int id = 0;
        ASSERT_TRUE(shared_memory_handles::addReceived(sys::readOnlyDescriptor(blocks.back()->handle()),
                                                       &channel, &id));
        EXPECT_EQ(id, blocks.back()->id());
    }

    // The three oldest were let go; the newest are still there.
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const int fd = shared_memory_handles::takeReceived(blocks[i]->id());
        EXPECT_EQ(fd != -1, i >= 3) << i;
        if (fd != -1)
            ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedMemoryTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Emulated" : "Posix"; });

// Looked up by name before anything in this test names the types, as a queued connection or a
// log line may do before the first block exists.
TEST(SharedMemoryMetaTypesTest, EnumsAreKnownByTheirQualifiedNamesFromTheStart)
{
    const char* const names[] = {
        "base::SharedMemory::Mode",
    };
    std::vector<QMetaType> by_name;
    for (const char* name : names)
        by_name.push_back(QMetaType::fromName(name));

    const QMetaType expected[] = {
        QMetaType::fromType<SharedMemory::Mode>(),
    };
    ASSERT_EQ(std::size(expected), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(by_name[i], expected[i]) << names[i];
}

} // namespace
} // namespace base
