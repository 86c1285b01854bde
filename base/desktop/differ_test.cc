#include "base/desktop/differ.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

class Image
{
public:
    explicit Image(const QSize& size)
        : size_(size),
          pixels_(static_cast<size_t>(size.width()) * size.height(), 0x00808080u)
    {
        // Nothing else.
    }

    void set(int x, int y, uint32_t value) { pixels_[static_cast<size_t>(y) * size_.width() + x] = value; }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(pixels_.data()); }

private:
    QSize size_;
    std::vector<uint32_t> pixels_;
};

TEST(DifferTest, GeometryOfFullHdScreen)
{
    Differ differ(QSize(1920, 1080));
    EXPECT_EQ(differ.diffWidth(), 121);
    EXPECT_EQ(differ.diffHeight(), 69);
    EXPECT_EQ(differ.fullBlocksX(), 120);
    EXPECT_EQ(differ.fullBlocksY(), 67);
    EXPECT_EQ(differ.partialColumnWidth(), 0);
    EXPECT_EQ(differ.partialRowHeight(), 8);
    EXPECT_EQ(differ.blockStride(), 122880);
}

TEST(DifferTest, ChangedPixelsBecomeMergedBlockRectangles)
{
    struct Case
    {
        const char* name;
        QSize size;
        std::vector<QPoint> changed;
        std::vector<QRect> expected;
    } const cases[] = {
        {"identical frames", QSize(64, 64), {}, {}},
        {"one pixel", QSize(64, 64), {{17, 5}}, {QRect(16, 0, 16, 16)}},
        {"last byte of a block", QSize(64, 64), {{31, 15}}, {QRect(16, 0, 16, 16)}},
        {"three by two blocks and one below the left corner", QSize(96, 96),
         {{0, 0}, {16, 0}, {32, 0}, {0, 16}, {16, 16}, {32, 16}, {0, 32}},
         {QRect(0, 0, 48, 32), QRect(0, 32, 16, 16)}},
        {"wider run below joins", QSize(96, 96),
         {{16, 0}, {0, 16}, {16, 16}, {32, 16}},
         {QRect(16, 0, 16, 32), QRect(0, 16, 16, 16), QRect(32, 16, 16, 16)}},
        {"partial column cut at the right edge", QSize(1000, 32), {{999, 0}}, {QRect(992, 0, 8, 16)}},
        {"partial row cut at the bottom", QSize(64, 40), {{3, 39}}, {QRect(0, 32, 16, 8)}},
        {"partial corner block", QSize(40, 40), {{39, 39}}, {QRect(32, 32, 8, 8)}},
        {"screen smaller than one block", QSize(10, 7), {{9, 6}}, {QRect(0, 0, 10, 7)}},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        Image prev(test.size);
        Image curr(test.size);
        for (const QPoint& point : test.changed)
            curr.set(point.x(), point.y(), 0x00FF0000u);

        Differ differ(test.size);
        QRegion region(QRect(0, 0, 1, 1));
        differ.calcDirtyRegion(prev.data(), curr.data(), &region);

        QRegion expected;
        for (const QRect& rect : test.expected)
            expected += rect;
        EXPECT_EQ(region, expected);

        // The map is cleared by merging: a second pass over equal images finds nothing.
        differ.calcDirtyRegion(prev.data(), prev.data(), &region);
        EXPECT_TRUE(region.isEmpty());
    }
}

} // namespace
} // namespace base
