#include "base/codec/frame_scaler.h"

#include "base/codec/codec_test_util.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(FrameScalerTest, ScalesFullFrameThenOnlyChangedRectangles)
{
    std::unique_ptr<FrameAligned> source =
        test::makeDesktopFrame(QSize(1920, 1080), test::Palette::FULL);
    FrameScaler scaler;

    const Frame* first = scaler.scale(source.get(), QSize(1280, 720));
    ASSERT_TRUE(first);
    EXPECT_NE(first, source.get());
    EXPECT_EQ(first->size(), QSize(1280, 720));
    EXPECT_TRUE(first->constUpdatedRegion() == QRegion(0, 0, 1280, 720));

    *source->updatedRegion() = QRegion();
    test::changeArea(source.get(), QRect(QPoint(300, 300), QPoint(309, 309)),
                     test::Palette::FULL, 5);

    const Frame* second = scaler.scale(source.get(), QSize(1280, 720));
    ASSERT_EQ(second, first);
    EXPECT_TRUE(second->constUpdatedRegion() == QRegion(199, 199, 10, 10));

    // The partly rescaled picture matches a picture scaled in full from the new source.
    FrameScaler reference;
    const Frame* full = reference.scale(source.get(), QSize(1280, 720));
    ASSERT_TRUE(full);
    EXPECT_GT(test::psnr(*second, *full), 45.0);
}

TEST(FrameScalerTest, SameSizeReturnsSourceWithFullRegionOnModeChange)
{
    std::unique_ptr<FrameAligned> source =
        test::makeDesktopFrame(QSize(200, 100), test::Palette::FULL);
    *source->updatedRegion() = QRegion(5, 5, 2, 2);

    FrameScaler scaler;
    EXPECT_EQ(scaler.scale(source.get(), QSize(200, 100)), source.get());
    EXPECT_TRUE(source->constUpdatedRegion() == QRegion(0, 0, 200, 100));

    // Same mode again: the region is left as the capturer set it.
    *source->updatedRegion() = QRegion(5, 5, 2, 2);
    EXPECT_EQ(scaler.scale(source.get(), QSize(200, 100)), source.get());
    EXPECT_TRUE(source->constUpdatedRegion() == QRegion(5, 5, 2, 2));
}

TEST(FrameScalerTest, TargetChangeRebuildsFullPicture)
{
    std::unique_ptr<FrameAligned> source =
        test::makeDesktopFrame(QSize(400, 300), test::Palette::FULL);
    FrameScaler scaler;

    ASSERT_TRUE(scaler.scale(source.get(), QSize(200, 150)));

    *source->updatedRegion() = QRegion(10, 10, 4, 4);
    const Frame* scaled = scaler.scale(source.get(), QSize(300, 225));
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->size(), QSize(300, 225));
    EXPECT_TRUE(scaled->constUpdatedRegion() == QRegion(0, 0, 300, 225));
    EXPECT_TRUE(source->constUpdatedRegion() == QRegion(0, 0, 400, 300));
}

TEST(FrameScalerTest, RefusesEmptySizes)
{
    const struct
    {
        QSize source;
        QSize target;
        const char* error;
    } cases[] = {
        { QSize(0, 100), QSize(50, 50), "Invalid source frame size:" },
        { QSize(100, 0), QSize(50, 50), "Invalid source frame size:" },
        { QSize(100, 100), QSize(0, 50), "Invalid target frame size:" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.error);
        std::unique_ptr<FrameAligned> source = FrameAligned::create(test.source,
                                                                    PixelFormat::ARGB());
        FrameScaler scaler;
        test::ScopedErrorLog log;
        EXPECT_FALSE(scaler.scale(source.get(), test.target));
        EXPECT_TRUE(log.contains(test.error));
    }
}

} // namespace
} // namespace base
