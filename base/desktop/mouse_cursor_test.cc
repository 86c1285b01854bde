#include "base/desktop/mouse_cursor.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(MouseCursorTest, DefaultAndMovedFromCursorsAreEmpty)
{
    MouseCursor empty;
    EXPECT_EQ(empty.size(), QSize(-1, -1));
    EXPECT_EQ(empty.constDpi(), QPoint(0, 0));
    EXPECT_FALSE(empty.isValid());

    MouseCursor cursor(QByteArray(2 * 3 * 4, '\x7f'), QSize(2, 3), QPoint(1, 2));
    EXPECT_TRUE(cursor.isValid());
    EXPECT_EQ(cursor.constDpi(), QPoint(96, 96));

    MouseCursor moved(std::move(cursor));
    EXPECT_TRUE(moved.isValid());
    EXPECT_EQ(cursor.size(), QSize(-1, -1));
    EXPECT_TRUE(cursor.constImage().isEmpty());
    EXPECT_EQ(cursor.hotSpot(), QPoint());
    EXPECT_EQ(cursor.constDpi(), QPoint());
}

TEST(MouseCursorTest, CheckedCursorNeedsExactlyFourBytesPerPixel)
{
    struct Case
    {
        const char* name;
        qsizetype bytes;
        QSize size;
        QPoint hotspot;
        bool accepted;
    } const cases[] = {
        {"exact", 32 * 32 * 4, QSize(32, 32), QPoint(31, 31), true},
        {"one byte short", 32 * 32 * 4 - 1, QSize(32, 32), QPoint(0, 0), false},
        {"one byte over", 32 * 32 * 4 + 1, QSize(32, 32), QPoint(0, 0), false},
        {"empty size", 0, QSize(0, 0), QPoint(0, 0), false},
        {"negative width", 16, QSize(-2, -2), QPoint(0, 0), false},
        {"hot spot outside", 32 * 32 * 4, QSize(32, 32), QPoint(32, 0), false},
        {"hot spot negative", 32 * 32 * 4, QSize(32, 32), QPoint(0, -1), false},
        {"too large", 1024 * 1024 * 4, QSize(1024, 1024), QPoint(0, 0), false},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        std::unique_ptr<MouseCursor> cursor = MouseCursor::createChecked(
            QByteArray(test.bytes, '\0'), test.size, test.hotspot, QPoint(96, 96));
        EXPECT_EQ(cursor != nullptr, test.accepted);
    }
}

} // namespace
} // namespace base
