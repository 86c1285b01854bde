#include "base/codec/codec_test_util.h"
#include "base/codec/cursor_decoder.h"
#include "base/codec/cursor_encoder.h"
#include "base/desktop/mouse_cursor.h"

#include <gtest/gtest.h>
#include <zstd.h>

namespace base {
namespace {

MouseCursor makeCursor(int seed, const QSize& size = QSize(16, 24),
                       const QPoint& dpi = QPoint(96, 96))
{
    QByteArray image(qsizetype(size.width()) * size.height() * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 31 + seed * 97) & 0xFF);
    return MouseCursor(std::move(image), size, QPoint(seed % size.width(), 1), dpi);
}

std::string compress(const QByteArray& content)
{
    std::string out(ZSTD_compressBound(size_t(content.size())), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), content.constData(),
                             size_t(content.size()), 3));
    return out;
}

class CursorCodecTest : public testing::Test
{
protected:
    // Encodes |cursor| and decodes the shape; the decoded cursor, or null.
    std::shared_ptr<MouseCursor> roundTrip(const MouseCursor& cursor,
                                           proto::desktop::CursorShape* shape)
    {
        EXPECT_TRUE(encoder_.encode(cursor, shape));
        return decoder_.decode(*shape);
    }

    CursorEncoder encoder_;
    CursorDecoder decoder_;
};

TEST_F(CursorCodecTest, FirstShapeResetsCacheAndRepeatComesFromCache)
{
    const MouseCursor cursor = makeCursor(1);

    proto::desktop::CursorShape first;
    std::shared_ptr<MouseCursor> decoded = roundTrip(cursor, &first);
    EXPECT_EQ(first.flags(), 94u);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, cursor);
    EXPECT_EQ(decoder_.cachedCursors(), 1);

    proto::desktop::CursorShape repeat;
    std::shared_ptr<MouseCursor> again = roundTrip(cursor, &repeat);
    EXPECT_EQ(repeat.flags(), 0x80u);
    EXPECT_EQ(repeat.width(), 0);
    EXPECT_TRUE(repeat.data().empty());
    EXPECT_EQ(again, decoded);
    EXPECT_EQ(decoder_.takenCursorsFromCache(), 1);
}

// The encoder lives as long as the client's session: what it holds for the compression has to
// fit the cursors it is given, not the largest image the library could be handed.
TEST(CursorEncoderMemoryTest, HoldsLittleMoreThanTheCursorsItCompresses)
{
    if (test::allocatedBytes() < 0)
        GTEST_SKIP() << "The allocator of this build cannot count its allocated bytes";

    // Encoder and decoder together, with their caches, for cursors up to 256 x 256.
    constexpr int64_t kMostHeld = 8 * 1024 * 1024;
    const int64_t before = test::allocatedBytes();
    CursorEncoder encoder;
    CursorDecoder decoder;
    const QSize sizes[] = { QSize(16, 24), QSize(64, 64), QSize(256, 256), QSize(32, 32) };
    int seed = 0;
    for (const QSize& size : sizes)
    {
        SCOPED_TRACE(size.width());
        proto::desktop::CursorShape shape;
        ASSERT_TRUE(encoder.encode(makeCursor(++seed, size), &shape));
        EXPECT_LE(test::allocatedBytes() - before, kMostHeld);

        // Still whole through the client's decoder.
        std::shared_ptr<MouseCursor> decoded = decoder.decode(shape);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, makeCursor(seed, size));
    }
}

TEST_F(CursorCodecTest, CacheEvictsOldestOnBothSides)
{
    std::vector<std::shared_ptr<MouseCursor>> decoded;
    for (int i = 0; i < CursorEncoder::kCacheSize + 1; ++i)
    {
        SCOPED_TRACE(i);
        proto::desktop::CursorShape shape;
        decoded.push_back(roundTrip(makeCursor(i), &shape));
        ASSERT_TRUE(decoded.back());
        EXPECT_EQ(shape.flags(), i == 0 ? 94u : 0u);
    }
    EXPECT_EQ(decoder_.cachedCursors(), CursorEncoder::kCacheSize);

    // Cursor 1 moved down to index 0; cursor 0 is gone and travels in full again.
    proto::desktop::CursorShape shape;
    EXPECT_EQ(roundTrip(makeCursor(1), &shape), decoded[1]);
    EXPECT_EQ(shape.flags(), 0x80u);

    EXPECT_EQ(roundTrip(makeCursor(30), &shape), decoded[30]);
    EXPECT_EQ(shape.flags(), 0x80u | 29u);

    proto::desktop::CursorShape full;
    std::shared_ptr<MouseCursor> evicted = roundTrip(makeCursor(0), &full);
    EXPECT_EQ(full.flags(), 0u);
    ASSERT_TRUE(evicted);
    EXPECT_EQ(*evicted, *decoded[0]);
}

TEST_F(CursorCodecTest, MissingDpiBecomes96)
{
    proto::desktop::CursorShape shape;
    std::shared_ptr<MouseCursor> decoded =
        roundTrip(makeCursor(3, QSize(8, 8), QPoint(0, 0)), &shape);
    EXPECT_EQ(shape.dpi_x(), 96);
    EXPECT_EQ(shape.dpi_y(), 96);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->constDpi(), QPoint(96, 96));
}

TEST_F(CursorCodecTest, EncoderRefusesBadCursors)
{
    const struct
    {
        const char* name;
        MouseCursor cursor;
        const char* error;
    } cases[] = {
        { "TooWide", makeCursor(1, QSize(16384, 1)), "Wrong size of cursor:" },
        { "Empty", MouseCursor(), "Wrong size of cursor:" },
        { "ShortImage", MouseCursor(QByteArray(10, 'x'), QSize(4, 4), QPoint()),
          "Invalid cursor image buffer" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        test::ScopedErrorLog log;
        proto::desktop::CursorShape shape;
        EXPECT_FALSE(encoder_.encode(test.cursor, &shape));
        EXPECT_TRUE(log.contains(test.error));
    }

    // Nothing was cached: the next cursor still resets the client's cache.
    proto::desktop::CursorShape shape;
    EXPECT_TRUE(encoder_.encode(makeCursor(1), &shape));
    EXPECT_EQ(shape.flags(), 94u);
}

class CursorDecoderTest : public testing::Test
{
protected:
    // A full shape of |size| whose compressed content is |content|.
    static proto::desktop::CursorShape shapeWithContent(const QSize& size,
                                                        const QByteArray& content,
                                                        uint32_t flags = 94)
    {
        proto::desktop::CursorShape shape;
        shape.set_flags(flags);
        shape.set_width(size.width());
        shape.set_height(size.height());
        shape.set_dpi_x(96);
        shape.set_dpi_y(96);
        shape.set_data(compress(content));
        return shape;
    }

    void expectFailure(const proto::desktop::CursorShape& shape, const char* error)
    {
        test::ScopedErrorLog log;
        EXPECT_FALSE(decoder_.decode(shape));
        EXPECT_TRUE(log.contains(error)) << log.lines().join('\n').toStdString();
    }

    CursorDecoder decoder_;
};

TEST_F(CursorDecoderTest, ContentMustMatchSizeExactly)
{
    const QSize size(8, 4);
    const qsizetype exact = 8 * 4 * 4;

    const struct
    {
        const char* name;
        qsizetype content_size;
        bool accepted;
    } cases[] = {
        { "Exact", exact, true },
        { "OneByteShort", exact - 1, false },
        { "Half", exact / 2, false },
        { "OneByteLong", exact + 1, false },
        { "MuchLonger", exact * 1000, false },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        test::ScopedErrorLog log;
        const std::shared_ptr<MouseCursor> cursor =
            decoder_.decode(shapeWithContent(size, QByteArray(test.content_size, '\x7F')));
        EXPECT_EQ(bool(cursor), test.accepted);
        EXPECT_EQ(log.contains("decompressCursor failed"), !test.accepted);
    }
}

TEST_F(CursorDecoderTest, ImageBeyondBudgetIsRefusedBeforeDecompressing)
{
    const struct
    {
        QSize size;
        qsizetype content_size;
        bool accepted;
    } cases[] = {
        { QSize(1024, 1024), 1024 * 1024 * 4, true },
        { QSize(1025, 1024), 1025 * 1024 * 4, false },
        { QSize(16383, 16383), 64, false },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.size.width());
        test::ScopedErrorLog log;
        const std::shared_ptr<MouseCursor> cursor =
            decoder_.decode(shapeWithContent(test.size, QByteArray(test.content_size, '\0')));
        EXPECT_EQ(bool(cursor), test.accepted);
        EXPECT_EQ(log.contains("Cursor image is larger than allowed:"), !test.accepted);
    }
}

TEST_F(CursorDecoderTest, FrameAnnouncingOtherSizeIsRefusedBeforeDecompressing)
{
    const qsizetype contents[] = { 16, 8 * 8 * 4 - 1, 8 * 8 * 4 + 1, 1024 * 1024 };
    for (const qsizetype content : contents)
    {
        SCOPED_TRACE(content);
        expectFailure(shapeWithContent(QSize(8, 8), QByteArray(content, 'z')),
                      "Cursor data announces");
    }
}

TEST_F(CursorDecoderTest, FrameAskingForHugeWindowIsRefused)
{
    // A streamed frame (no content size) whose header asks for a 32 MiB window.
    const QByteArray content(8 * 8 * 4, 'w');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ASSERT_TRUE(context);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 25);
    std::string data(ZSTD_compressBound(size_t(content.size())) + 64, '\0');
    ZSTD_outBuffer output = { data.data(), data.size(), 0 };
    ZSTD_inBuffer input = { content.constData(), size_t(content.size()), 0 };
    size_t ret = ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
    ASSERT_FALSE(ZSTD_isError(ret));
    ZSTD_inBuffer none = { nullptr, 0, 0 };
    ret = ZSTD_compressStream2(context, &output, &none, ZSTD_e_end);
    ASSERT_EQ(ret, 0u);
    ZSTD_freeCCtx(context);
    data.resize(output.pos);

    proto::desktop::CursorShape shape = shapeWithContent(QSize(8, 8), content);
    shape.set_data(data);
    expectFailure(shape, "ZSTD_decompressStream failed:");

    // The same content in an ordinary frame is accepted.
    EXPECT_TRUE(decoder_.decode(shapeWithContent(QSize(8, 8), content)));
}

// The library still decodes the frames of its early versions, whose decoders size their buffers
// from the header without the window bound: such a frame is refused before it is looked at.
TEST_F(CursorDecoderTest, FrameOfAnEarlyFormatIsRefusedWithoutItsBuffers)
{
    // An early-format header asking for a 16 MiB window, then a little of a block.
    const char early[] = "\x27\xb5\x2f\xfd\x00\x70\x5d\x00\x00\x10\xff\x00\x02\x00\xf6\x55\x0a\xb4\x00\x0b";
    proto::desktop::CursorShape shape = shapeWithContent(QSize(8, 8), QByteArray(8 * 8 * 4, 'e'));
    const std::string current = shape.data();

    const struct
    {
        const char* name;
        std::string data;
    } cases[] = {
        { "alone", std::string(early, sizeof(early) - 1) },
        { "after a current frame", current + std::string(early, sizeof(early) - 1) },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        shape.set_data(test.data);
        const int64_t before = test::allocatedBytes();
        expectFailure(shape, "Cursor data is not a frame of the current format");
        if (before >= 0)
            EXPECT_LT(test::allocatedBytes() - before, 1024 * 1024);
    }

    // The current frame alone is still taken.
    shape.set_data(current);
    EXPECT_TRUE(decoder_.decode(shape));
}

TEST_F(CursorDecoderTest, BrokenDataFails)
{
    proto::desktop::CursorShape shape = shapeWithContent(QSize(8, 8), QByteArray(256, 'a'));
    const std::string compressed = shape.data();

    const std::string variants[] = {
        compressed.substr(0, compressed.size() - 1),
        compressed.substr(0, compressed.size() / 2),
        std::string(40, '\x5A'),
    };

    for (const std::string& data : variants)
    {
        SCOPED_TRACE(data.size());
        shape.set_data(data);
        expectFailure(shape, "decompressCursor failed");
    }

    shape.clear_data();
    expectFailure(shape, "No cursor data");
}

TEST_F(CursorDecoderTest, RefusesBadSizesAndCacheCommands)
{
    const QByteArray content(16 * 4, 'c');

    expectFailure(shapeWithContent(QSize(16384, 1), content),
                  "Cursor dimensions are out of bounds for SetCursor:");
    expectFailure(shapeWithContent(QSize(4, 0), content),
                  "Cursor dimensions are out of bounds for SetCursor:");

    proto::desktop::CursorShape reference;
    reference.set_flags(0x80);
    expectFailure(reference, "Host did not send cache reset command");

    expectFailure(shapeWithContent(QSize(4, 4), content, 0),
                  "Host did not send cache reset command");
    expectFailure(shapeWithContent(QSize(4, 4), content, 0x40 | 1), "Invalid cache size:");
    expectFailure(shapeWithContent(QSize(4, 4), content, 0x40 | 31), "Invalid cache size:");
    EXPECT_EQ(decoder_.cachedCursors(), 0);

    ASSERT_TRUE(decoder_.decode(shapeWithContent(QSize(4, 4), content, 0x40 | 2)));
    reference.set_flags(0x80 | 1);
    expectFailure(reference, "Invalid cache index:");

    // A capacity of two keeps the two newest cursors.
    ASSERT_TRUE(decoder_.decode(shapeWithContent(QSize(4, 4), QByteArray(64, 'd'), 0)));
    ASSERT_TRUE(decoder_.decode(shapeWithContent(QSize(4, 4), QByteArray(64, 'e'), 0)));
    EXPECT_EQ(decoder_.cachedCursors(), 2);
    reference.set_flags(0x80);
    std::shared_ptr<MouseCursor> oldest = decoder_.decode(reference);
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->constImage(), QByteArray(64, 'd'));
}

TEST_F(CursorDecoderTest, DpiOutOfRangeBecomes96)
{
    const int dpis[][2] = { { 0, 96 }, { 96, -1 }, { 40000, 120 } };
    for (const auto& dpi : dpis)
    {
        SCOPED_TRACE(dpi[0]);
        proto::desktop::CursorShape shape = shapeWithContent(QSize(2, 2), QByteArray(16, 'x'));
        shape.set_dpi_x(dpi[0]);
        shape.set_dpi_y(dpi[1]);
        std::shared_ptr<MouseCursor> cursor = decoder_.decode(shape);
        ASSERT_TRUE(cursor);
        EXPECT_EQ(cursor->constDpi(), QPoint(96, 96));
    }
}

} // namespace
} // namespace base
