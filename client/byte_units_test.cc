#include "client/byte_units.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace client {
namespace {

constexpr int64_t kKB = int64_t{ 1 } << 10;
constexpr int64_t kMB = int64_t{ 1 } << 20;
constexpr int64_t kGB = int64_t{ 1 } << 30;
constexpr int64_t kTB = int64_t{ 1 } << 40;

// The texts the file list, the transfer dialog, the router manager, the statistics dialog and
// the system information pages showed each with a formatter of their own.
TEST(ByteUnitsTest, SizesAndSpeedsTakeTheLargestBinaryUnitReached)
{
    struct Case
    {
        int64_t value;
        const char* size;
        const char* speed;
    } const cases[] = {
        { 0, "0 B", "0 B/s" },
        { 500, "500 B", "500 B/s" },
        { 1023, "1023 B", "1023 B/s" },
        { kKB, "1 kB", "1 kB/s" },
        { 1536, "1.5 kB", "1.5 kB/s" },
        { kMB - 1, "1024 kB", "1024 kB/s" },
        { kMB, "1 MB", "1 MB/s" },
        { 123456789, "117.7 MB", "117.7 MB/s" },
        { kGB - 1, "1024 MB", "1024 MB/s" },
        { kGB * 3 / 2, "1.5 GB", "1.5 GB/s" },
        { kGB * 3, "3 GB", "3 GB/s" },
        { kTB, "1 TB", "1 TB/s" },
        { kTB * 2 + kTB / 2, "2.5 TB", "2.5 TB/s" },
        { kTB * 2048, "2048 TB", "2048 TB/s" },
        // Beyond four digits of terabytes: the exponent form.
        { int64_t{ 123456 } << 40, "1.235e+05 TB", "1.235e+05 TB/s" },
        { INT64_MAX, "8.389e+06 TB", "8.389e+06 TB/s" },
        // Negative amounts stay in bytes.
        { -5, "-5 B", "-5 B/s" },
        { -kTB, "-1.1e+12 B", "-1.1e+12 B/s" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(sizeText(c.value).toStdString(), c.size);
        EXPECT_EQ(speedText(c.value).toStdString(), c.speed);
    }
}

TEST(ByteUnitsTest, UnsignedSizesStayUnsigned)
{
    struct Case
    {
        uint64_t value;
        const char* size;
    } const cases[] = {
        { 0, "0 B" },
        { 1536, "1.5 kB" },
        { uint64_t{ INT64_MAX }, "8.389e+06 TB" },
        { uint64_t{ INT64_MAX } + 1, "8.389e+06 TB" },
        { UINT64_MAX, "1.678e+07 TB" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(unsignedSizeText(c.value).toStdString(), c.size);
    }
    EXPECT_EQ(sizeText(INT64_MIN).toStdString(), "-9.223e+18 B");
}

TEST(ByteUnitsTest, DurationsRunFromTheLargestNonZeroUnitToSeconds)
{
    struct Case
    {
        uint64_t seconds;
        const char* text;
    } const cases[] = {
        { 0, "0 seconds" },
        { 59, "59 seconds" },
        { 60, "1 minutes 0 seconds" },
        { 3600, "1 hours 0 minutes 0 seconds" },
        { 86400, "1 days 0 hours 0 minutes 0 seconds" },
        { 86405, "1 days 0 hours 0 minutes 5 seconds" },
        { 90061, "1 days 1 hours 1 minutes 1 seconds" },
        { 200000, "2 days 7 hours 33 minutes 20 seconds" },
        // More days than the plural count holds: the largest count it holds.
        { UINT64_MAX, "2147483647 days 7 hours 0 minutes 15 seconds" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(durationText(c.seconds).toStdString(), c.text);
    }
}

} // namespace
} // namespace client
