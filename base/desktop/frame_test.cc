#include "base/desktop/frame_aligned.h"
#include "base/desktop/frame_dib.h"
#include "base/desktop/frame_qimage.h"
#include "base/desktop/frame_simple.h"
#include "base/desktop/shared_memory_frame.h"
#include "base/ipc/shared_memory.h"
#include "base/ipc/shared_memory_factory.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

namespace base {
namespace {

class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        qputenv("KELTO_SYS_ROOT", root_.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("KELTO_SYS_ROOT"); }

    QTemporaryDir root_;
};

TEST_F(FrameTest, CaptureFrameOfFullHdHasDocumentedStrideAndBuffer)
{
    SharedMemoryFactory factory;
    std::unique_ptr<FrameDib> frame =
        FrameDib::create(QSize(1920, 1080), PixelFormat::ARGB(), &factory);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->stride(), 7680);
    ASSERT_TRUE(frame->sharedMemory());
    EXPECT_EQ(frame->sharedMemory()->size(), 11628544u);
    EXPECT_EQ(frame->frameData(), frame->sharedMemory()->data());

    // The last pixel of the image and the spare room after it are writable.
    memset(frame->frameDataAtPos(1919, 1079), 0xFF, 4 + 256 * 4);
}

TEST_F(FrameTest, FrameDibWithoutFactoryUsesHeapAndDestroysBlockWithFrame)
{
    std::unique_ptr<FrameDib> heap = FrameDib::create(QSize(8, 4), PixelFormat::ARGB(), nullptr);
    ASSERT_TRUE(heap);
    EXPECT_EQ(heap->sharedMemory(), nullptr);
    EXPECT_EQ(heap->sharedMemoryHandle(), -1);
    EXPECT_EQ(heap->stride(), 32);

    SharedMemoryFactory factory;
    int destroyed = 0;
    QObject::connect(&factory, &SharedMemoryFactory::sig_memoryDestroyed, [&](int) { ++destroyed; });
    std::unique_ptr<FrameDib> shared = FrameDib::create(QSize(8, 4), PixelFormat::ARGB(), &factory);
    ASSERT_TRUE(shared);
    EXPECT_GE(shared->sharedMemoryHandle(), 0);
    shared.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(FrameTest, AllocatedKindsDescribeOnlyTheImage)
{
    const QSize size(33, 7);
    std::unique_ptr<Frame> aligned = FrameAligned::create(size, PixelFormat::RGB565());
    std::unique_ptr<Frame> simple = FrameSimple::create(size);
    ASSERT_TRUE(aligned && simple);

    EXPECT_EQ(aligned->stride(), 66);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned->frameData()) % 32, 0u);
    EXPECT_EQ(simple->stride(), 132);
    EXPECT_EQ(simple->format(), PixelFormat::ARGB());
    EXPECT_EQ(aligned->capturerType(), 0);
    EXPECT_TRUE(aligned->constUpdatedRegion().isEmpty());
}

TEST_F(FrameTest, CopyPixelsMovesExactlyTheRectangle)
{
    std::unique_ptr<Frame> src = FrameAligned::create(QSize(16, 16), PixelFormat::ARGB());
    std::unique_ptr<Frame> dst = FrameAligned::create(QSize(16, 16), PixelFormat::ARGB());
    for (int y = 0; y < 16; ++y)
    {
        for (int x = 0; x < 16; ++x)
        {
            const uint32_t value = static_cast<uint32_t>(y * 16 + x);
            memcpy(src->frameDataAtPos(x, y), &value, 4);
            const uint32_t zero = 0;
            memcpy(dst->frameDataAtPos(x, y), &zero, 4);
        }
    }

    const QRect rect(3, 5, 4, 2);
    dst->copyPixelsFrom(*src, QPoint(10, 1), rect);

    for (int y = 0; y < 16; ++y)
    {
        for (int x = 0; x < 16; ++x)
        {
            uint32_t value;
            memcpy(&value, dst->frameDataAtPos(x, y), 4);
            const uint32_t expected = rect.contains(x, y)
                ? static_cast<uint32_t>((y - 5 + 1) * 16 + (x - 3 + 10)) : 0;
            ASSERT_EQ(value, expected) << x << "," << y;
        }
    }
}

TEST_F(FrameTest, SharedMemoryFrameAttachReleasesPreviousBlock)
{
    SharedMemoryFrame frame;
    EXPECT_EQ(frame.size(), QSize(-1, -1));
    EXPECT_EQ(frame.frameData(), nullptr);
    EXPECT_EQ(frame.stride(), 0);
    EXPECT_TRUE(frame.format().isEmpty());

    std::unique_ptr<SharedMemory> first = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 4096);
    std::unique_ptr<SharedMemory> second = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 4096);
    ASSERT_TRUE(first && second);
    bool first_destroyed = false;
    QObject::connect(first.get(), &SharedMemory::sig_destroyed, [&](int) { first_destroyed = true; });

    frame.updatedRegion()->setRects(std::array{QRect(0, 0, 2, 2)}.data(), 1);
    frame.attach(QSize(16, 8), PixelFormat::ARGB(), SharedPointer<SharedMemory>(first.release()));
    EXPECT_EQ(frame.stride(), 64);
    EXPECT_EQ(frame.memory().useCount(), 1);

    SharedPointer<SharedMemory> second_ptr(second.release());
    frame.attach(QSize(16, 8), PixelFormat::ARGB(), second_ptr);
    EXPECT_TRUE(first_destroyed);
    EXPECT_EQ(frame.frameData(), second_ptr->data());
    EXPECT_EQ(frame.sharedMemory(), second_ptr.get());
    EXPECT_EQ(second_ptr.useCount(), 2);
    EXPECT_EQ(frame.constUpdatedRegion(), QRegion(0, 0, 2, 2));
}

TEST_F(FrameTest, AttachCheckedRefusesSizesThatDoNotFitTheBlock)
{
    // 4096 bytes hold exactly 1024 ARGB pixels.
    struct Case
    {
        const char* name;
        QSize size;
        PixelFormat format;
        bool accepted;
    } const cases[] = {
        {"fits exactly", QSize(32, 32), PixelFormat::ARGB(), true},
        {"one row too many", QSize(32, 33), PixelFormat::ARGB(), false},
        {"zero width", QSize(0, 32), PixelFormat::ARGB(), false},
        {"negative height", QSize(32, -1), PixelFormat::ARGB(), false},
        {"product overflows 32 bits", QSize(65536, 65536), PixelFormat::ARGB(), false},
        {"huge dimension", QSize(1 << 30, 1), PixelFormat::ARGB(), false},
        {"not ARGB", QSize(16, 16), PixelFormat::RGB565(), false},
    };

    std::unique_ptr<SharedMemory> memory = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 4096);
    ASSERT_TRUE(memory);
    SharedPointer<SharedMemory> block(memory.release());

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        SharedMemoryFrame frame;
        EXPECT_EQ(frame.attachChecked(test.size, test.format, block), test.accepted);
        EXPECT_EQ(frame.frameData() != nullptr, test.accepted);
    }
    SharedMemoryFrame frame;
    EXPECT_FALSE(frame.attachChecked(QSize(1, 1), PixelFormat::ARGB(), nullptr));
}

TEST_F(FrameTest, DirtyRectanglesFromAnotherProcessMustLieInsideTheFrame)
{
    std::unique_ptr<SharedMemory> memory = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 64 * 32 * 4);
    ASSERT_TRUE(memory);
    SharedMemoryFrame frame;
    ASSERT_TRUE(frame.attachChecked(QSize(64, 32), PixelFormat::ARGB(),
                                    SharedPointer<SharedMemory>(memory.release())));

    struct Case
    {
        const char* name;
        QList<QRect> rects;
        bool accepted;
    } const cases[] = {
        {"whole frame", {QRect(0, 0, 64, 32)}, true},
        {"two inside", {QRect(0, 0, 8, 8), QRect(56, 24, 8, 8)}, true},
        {"none", {}, true},
        {"one column too wide", {QRect(0, 0, 65, 32)}, false},
        {"negative origin", {QRect(-1, 0, 4, 4)}, false},
        {"starts past the bottom", {QRect(0, 32, 4, 1)}, false},
        {"empty rectangle", {QRect(4, 4, 0, 3)}, false},
        {"bad one after a good one", {QRect(0, 0, 4, 4), QRect(60, 30, 8, 8)}, false},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(frame.setUpdatedRegionChecked(test.rects), test.accepted);
        if (!test.accepted)
        {
            EXPECT_TRUE(frame.constUpdatedRegion().isEmpty());
        }
    }
}

TEST_F(FrameTest, QImageFrameKeepsItsPixelsAlive)
{
    std::unique_ptr<FrameQImage> frame;
    {
        QImage image(10, 3, QImage::Format_RGB32);
        image.fill(0xFF112233);
        frame = FrameQImage::create(image);
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->stride(), frame->constImage().bytesPerLine());
    uint32_t pixel;
    memcpy(&pixel, frame->frameDataAtPos(9, 2), 4);
    EXPECT_EQ(pixel, 0xFF112233u);

    EXPECT_FALSE(FrameQImage::create(QImage()));
    EXPECT_FALSE(FrameQImage::create(QImage(4, 4, QImage::Format_Grayscale8)));
}

} // namespace
} // namespace base

namespace base {
namespace {

// Nothing in this test registers the types itself: a queued signal carrying a frame or a cursor
// must work in any program that links the frame code, from the moment its application exists.
TEST(DesktopMetaTypesTest, FrameAndCursorTypesAreKnownByNameOnceTheApplicationExists)
{
    const char* const names[] = {
        "base::MouseCursor",
        "std::shared_ptr<base::MouseCursor>",
        "std::shared_ptr<base::Frame>",
        "base::ScreenCapturer::ScreenList",
    };
    for (const char* name : names)
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
}

} // namespace
} // namespace base
