#include "client/desktop/desktop_viewport.h"

#include <gtest/gtest.h>

namespace client {
namespace {

TEST(DesktopViewportTest, PictureSizeFollowsScaleOrWindow)
{
    const struct
    {
        const char* name;
        QSize source;
        int scale;
        QSize window;
        QSize target;
        QSize desktop;
    } cases[] = {
        { "fit, wider window", QSize(1920, 1080), DesktopViewport::kFitToWindow, QSize(1000, 400),
          QSize(1000, 400), QSize(711, 400) },
        { "fit, taller window", QSize(1920, 1080), DesktopViewport::kFitToWindow, QSize(800, 900),
          QSize(800, 900), QSize(800, 450) },
        { "fit, larger window", QSize(640, 480), DesktopViewport::kFitToWindow, QSize(1280, 1024),
          QSize(1280, 1024), QSize(1280, 960) },
        { "100 %, window ignored", QSize(1920, 1080), 100, QSize(800, 600), QSize(1920, 1080),
          QSize(1920, 1080) },
        { "50 %", QSize(1920, 1080), 50, QSize(800, 600), QSize(960, 540), QSize(960, 540) },
        { "odd size at 75 % rounds down", QSize(1025, 769), 75, QSize(10, 10), QSize(768, 576),
          QSize(767, 576) },
        { "150 %", QSize(1024, 768), 150, QSize(800, 600), QSize(1536, 1152),
          QSize(1536, 1152) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const DesktopViewport viewport(c.source, c.scale);
        EXPECT_TRUE(viewport.hasSource());
        EXPECT_EQ(viewport.fitsToWindow(), c.scale == DesktopViewport::kFitToWindow);
        EXPECT_EQ(viewport.targetSize(c.window), c.target);
        EXPECT_EQ(viewport.desktopSize(c.window), c.desktop);
    }

    EXPECT_FALSE(DesktopViewport().hasSource());
    EXPECT_FALSE(DesktopViewport(QSize(-1, -1), 100).hasSource());
    EXPECT_FALSE(DesktopViewport(QSize(1920, 0), 100).hasSource());
}

TEST(DesktopViewportTest, PointerMapsToTheRemoteScreen)
{
    const struct
    {
        const char* name;
        QPoint pos;
        QSize widget;
        QSize frame;
        std::optional<QPoint> remote;
    } cases[] = {
        { "same size", QPoint(100, 50), QSize(1920, 1080), QSize(1920, 1080), QPoint(100, 50) },
        { "half size doubles", QPoint(100, 50), QSize(960, 540), QSize(1920, 1080),
          QPoint(200, 100) },
        { "twice the size halves", QPoint(101, 51), QSize(3840, 2160), QSize(1920, 1080),
          QPoint(50, 25) },
        { "bottom-right corner", QPoint(959, 539), QSize(960, 540), QSize(1920, 1080),
          QPoint(1918, 1078) },
        { "the smaller ratio of the two sides counts", QPoint(300, 300), QSize(1000, 300),
          QSize(1000, 1000), QPoint(1000, 1000) },
        { "no frame", QPoint(10, 10), QSize(100, 100), QSize(), std::nullopt },
        { "empty frame", QPoint(10, 10), QSize(100, 100), QSize(0, 100), std::nullopt },
        { "widget without height", QPoint(10, 10), QSize(100, 0), QSize(100, 100),
          std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopViewport::mapToRemote(c.pos, c.widget, c.frame), c.remote);
    }
}

TEST(DesktopViewportTest, PointerNearAnEdgeScrollsOnlyWhereThereIsMore)
{
    const int step = DesktopViewport::kScrollStep;
    const int band = DesktopViewport::kScrollBand;
    const QSize visible(800, 600);
    const QSize larger(1600, 1200);
    const struct
    {
        const char* name;
        QPoint pointer;
        QSize desktop;
        QPoint step;
    } cases[] = {
        { "middle", QPoint(400, 300), larger, QPoint() },
        { "right edge", QPoint(800 - band + 1, 300), larger, QPoint(step, 0) },
        { "just outside the right band", QPoint(800 - band, 300), larger, QPoint() },
        { "left edge", QPoint(band - 1, 300), larger, QPoint(-step, 0) },
        { "just outside the left band", QPoint(band, 300), larger, QPoint() },
        { "bottom edge", QPoint(400, 599), larger, QPoint(0, step) },
        { "top edge", QPoint(400, 0), larger, QPoint(0, -step) },
        { "top-left corner", QPoint(0, 0), larger, QPoint(-step, -step) },
        { "bottom-right corner", QPoint(799, 599), larger, QPoint(step, step) },
        { "only wider: no vertical scroll", QPoint(0, 0), QSize(1600, 600), QPoint(-step, 0) },
        { "only taller: no horizontal scroll", QPoint(799, 599), QSize(800, 1200),
          QPoint(0, step) },
        { "desktop fits: nothing", QPoint(0, 0), QSize(800, 600), QPoint() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopViewport::autoScrollStep(c.pointer, visible, c.desktop), c.step);
    }
}

} // namespace
} // namespace client
