#include "base/codec/cleared_block.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace base {
namespace {

const size_t kPage = size_t(::sysconf(_SC_PAGESIZE));

// Anonymous memory between two inaccessible pages, so that it is one mapping of its own.
class Reserved
{
public:
    explicit Reserved(size_t bytes) : bytes_(bytes)
    {
        void* area = ::mmap(nullptr, bytes + 2 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED)
            return;
        area_ = static_cast<uint8_t*>(area);
        if (::mprotect(area_ + kPage, bytes, PROT_READ | PROT_WRITE) != 0)
            return;
        data_ = area_ + kPage;
    }
    ~Reserved()
    {
        if (area_)
            ::munmap(area_, bytes_ + 2 * kPage);
    }
    uint8_t* data() const { return data_; }
    uintptr_t address(size_t offset) const { return reinterpret_cast<uintptr_t>(data_ + offset); }

private:
    size_t bytes_;
    uint8_t* area_ = nullptr;
    uint8_t* data_ = nullptr;
};

// Pages of |range| in memory now.
size_t residentPageCount(const MemoryRange& range)
{
    const std::vector<bool> pages = base::residentPages(range);
    if (pages.empty())
        return size_t(-1);
    return size_t(std::count(pages.begin(), pages.end(), true));
}

// Blocks as an allocator maps them: one page of bookkeeping, then the cleared block.
void clearedBlockAt(uint8_t* data, size_t block_bytes)
{
    std::memset(data, 0, kPage + block_bytes);
    std::memset(data, 0xA5, 16);
}

TEST(ClearedBlockTest, FindsTheOneBlockOfItsSizeThatAppearedCleared)
{
    constexpr size_t kBlockPages = 64;
    const size_t block = kBlockPages * kPage;

    struct Case
    {
        const char* name;
        int blocks;              // Blocks of the size, one after the other in the new memory.
        size_t looked_for;       // The size looked for.
        bool written;            // A byte in the middle of the first block is set.
        bool found;
    };
    const Case cases[] = {
        { "OneBlock", 1, block, false, true },
        { "WrittenBlock", 1, block, true, false },
        { "AnotherSize", 1, 2 * block, false, false },
        { "SmallerSizeOfTheSameBlock", 1, block - 3 * kPage, false, false },
        { "TwoBlocksOfTheSize", 2, block, false, false },
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const std::vector<MemoryRange> before = anonymousMappings();
        ASSERT_FALSE(before.empty());
        const size_t span = size_t(test.blocks) * (kPage + block) + kPage;
        Reserved memory(span);
        ASSERT_NE(memory.data(), nullptr);
        for (int i = 0; i < test.blocks; ++i)
            clearedBlockAt(memory.data() + size_t(i) * (kPage + block), block);
        // Whatever follows the last block is another block's bookkeeping.
        std::memset(memory.data() + span - kPage, 0x5A, 16);
        if (test.written)
            memory.data()[kPage + block / 2] = 1;

        const std::optional<MemoryRange> found = findClearedBlock(before, anonymousMappings(), test.looked_for);
        ASSERT_EQ(found.has_value(), test.found);
        if (found)
        {
            EXPECT_EQ(found->begin, memory.address(kPage));
            EXPECT_EQ(found->end, memory.address(kPage + block));
        }
    }
}

TEST(ClearedBlockTest, MemoryThatWasThereBeforeIsNotNew)
{
    const size_t block = 32 * kPage;
    Reserved memory(kPage + block + kPage);
    ASSERT_NE(memory.data(), nullptr);
    clearedBlockAt(memory.data(), block);
    std::memset(memory.data() + kPage + block, 0x5A, 16);
    const std::vector<MemoryRange> mappings = anonymousMappings();
    EXPECT_FALSE(findClearedBlock(mappings, mappings, block).has_value());
}

TEST(ClearedBlockTest, ReleasedPagesLeaveMemoryAndReadAsZero)
{
    const size_t block = 32 * kPage;
    Reserved memory(block);
    ASSERT_NE(memory.data(), nullptr);
    std::memset(memory.data(), 0x77, block);
    const MemoryRange range{ memory.address(0), memory.address(block) };
    ASSERT_EQ(residentPageCount(range), block / kPage);

    releaseBlockPages(range);
    EXPECT_EQ(residentPageCount(range), 0u);
    for (size_t offset = 0; offset < block; offset += kPage / 2)
        ASSERT_EQ(memory.data()[offset], 0) << offset;

    // Written again, a page is memory again.
    memory.data()[kPage] = 1;
    EXPECT_EQ(memory.data()[kPage], 1);
}

} // namespace
} // namespace base
