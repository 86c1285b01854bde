#include "base/gui/svg_pixmap.h"

#include "base/crypto/scoped_log_capture.h"

#include <QImage>
#include <gtest/gtest.h>

namespace base {
namespace {

TEST(SvgPixmapTest, DrawsOverTransparentPixmap)
{
    const QPixmap pixmap = svgPixmap(QStringLiteral(":/img/square.svg"), QSize(20, 20));
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(20, 20));

    const QImage image = pixmap.toImage();
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

TEST(SvgPixmapTest, MissingFileGivesNullPixmap)
{
    ScopedLogCapture log;
    const QPixmap pixmap = svgPixmap(QStringLiteral(":/img/missing.svg"), QSize(16, 16));
    EXPECT_TRUE(pixmap.isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to open svg file:")));
    EXPECT_TRUE(log.contains(QStringLiteral("Empty svg file:")));
}

} // namespace
} // namespace base
