#include "client/desktop/desktop_frame.h"

#include <gtest/gtest.h>

#include <new>

namespace client {
namespace {

TEST(DesktopFrameTest, BufferSizeIn64Bits)
{
    struct Case
    {
        QSize size;
        uint64_t expected;
    } const cases[] = {
        { QSize(1, 1), 4 + 128 },
        { QSize(1920, 1080), 1920ull * 4 * 1080 + 128 },
        { QSize(16384, 1), 16384ull * 4 + 128 },
        // Larger than 31 bits: must not wrap.
        { QSize(16384, 16384), 16384ull * 4 * 16384 + 128 },
        { QSize(16385, 1), 0 },
        { QSize(65534, 65534), 0 },
        { QSize(0, 10), 0 },
        { QSize(10, -1), 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        EXPECT_EQ(DesktopFrame::bufferSize(c.size), c.expected);
    }
}

TEST(DesktopFrameTest, CreateWrapsOneBufferAsRgb32)
{
    size_t requested = 0;
    std::unique_ptr<DesktopFrame> frame =
        DesktopFrame::create(QSize(33, 7), [&](size_t size) {
            requested = size;
            return new (std::nothrow) uint8_t[size];
        });
    ASSERT_TRUE(frame);
    EXPECT_EQ(requested, 33u * 4 * 7 + 128);
    EXPECT_EQ(frame->size(), QSize(33, 7));
    EXPECT_EQ(frame->stride(), 33 * 4);
    EXPECT_EQ(frame->constImage().format(), QImage::Format_RGB32);
    EXPECT_EQ(frame->constImage().constBits(), frame->frameData());
    EXPECT_EQ(DesktopFrame::cast(frame.get()), frame.get());

    // Writing through the frame is what the image shows.
    {
        DesktopFrame::Lock lock(*frame);
        uint32_t* pixel = reinterpret_cast<uint32_t*>(frame->frameDataAtPos(5, 3));
        *pixel = 0xFF123456;
    }
    EXPECT_EQ(frame->constImage().pixel(5, 3), 0xFF123456u);
}

TEST(DesktopFrameTest, FailedAllocationGivesNoFrame)
{
    EXPECT_FALSE(DesktopFrame::create(QSize(100, 100), [](size_t) { return nullptr; }));
    EXPECT_FALSE(DesktopFrame::create(QSize(65535, 10)));
    EXPECT_FALSE(DesktopFrame::create(QSize(0, 0)));
}

} // namespace
} // namespace client
