// What a long-running server's heap gives back. The blocks come from the C library's own
// allocator entry points, so that a sanitizer's allocator in front of malloc in the test build
// does not hide what a release build does.

#include "base/sys/heap_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__GLIBC__)
extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* block);
#endif

namespace base {
namespace {

constexpr int64_t kMiB = 1024 * 1024;

int64_t residentBytes()
{
    long pages = 0;
    long resident = 0;
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return -1;
    const bool read = std::fscanf(file, "%ld %ld", &pages, &resident) == 2;
    std::fclose(file);
    return read ? int64_t(resident) * ::sysconf(_SC_PAGESIZE) : -1;
}

#if defined(__GLIBC__)

void* touchedBlock(size_t size)
{
    void* block = __libc_malloc(size);
    if (block)
        std::memset(block, 0x5A, size);
    return block;
}

// Blocks freed between blocks still in use cannot join the free end of the heap: they stay on
// the free lists, resident, until they are given back.
TEST(HeapMemoryTest, FreedBlocksBetweenLiveOnesGoBackToTheSystem)
{
    constexpr size_t kBlock = 96 * 1024;  // Below the size the allocator maps apart.
    constexpr int kBlocks = 512;          // 48 MiB.
    std::vector<void*> blocks;
    std::vector<void*> live;
    blocks.reserve(kBlocks);
    live.reserve(kBlocks);
    for (int i = 0; i < kBlocks; ++i)
    {
        blocks.push_back(touchedBlock(kBlock));
        live.push_back(touchedBlock(64));
        ASSERT_TRUE(blocks.back() && live.back());
    }
    for (void* block : blocks)
        __libc_free(block);

    const int64_t before = residentBytes();
    releaseFreedMemory();
    const int64_t after = residentBytes();
    for (void* block : live)
        __libc_free(block);

    ASSERT_GT(before, 0);
    EXPECT_GE(before - after, int64_t(kBlock) * kBlocks * 3 / 4)
        << "resident " << before / kMiB << " MiB before, " << after / kMiB << " MiB after";
}

// A client's thread frees a large picture, then the megabytes of its encoder: by default the
// first raises the allocator's limits so far that the rest stays with the thread's arena, where
// releaseFreedMemory() does not reach it.
TEST(HeapMemoryTest, WhatAThreadFreedGoesBackOnceTheHeapIsSetUp)
{
    if (!keepHeapReturnable())
        GTEST_SKIP() << "The allocator of this build takes no heap limits (a sanitizer's stands in front of it)";

    constexpr int kBlocks = 24;
    const int64_t start = residentBytes();
    int64_t at_end_of_thread = 0;
    std::thread thread([&]() {
        void* picture = touchedBlock(size_t(16 * kMiB));
        ASSERT_TRUE(picture);
        __libc_free(picture);
        // Room for every block first: the list growing between them would keep them apart.
        std::vector<void*> blocks;
        blocks.reserve(kBlocks);
        for (int i = 0; i < kBlocks; ++i)
        {
            blocks.push_back(touchedBlock(size_t(kMiB)));
            ASSERT_TRUE(blocks.back());
        }
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
            __libc_free(*it);
        releaseFreedMemory();
        at_end_of_thread = residentBytes();
    });
    thread.join();

    ASSERT_GT(start, 0);
    EXPECT_LT(at_end_of_thread - start, 4 * kMiB)
        << "resident " << start / kMiB << " MiB before, " << at_end_of_thread / kMiB << " MiB after";
}

#endif // defined(__GLIBC__)

} // namespace
} // namespace base
