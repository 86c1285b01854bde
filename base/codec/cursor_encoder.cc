#include "base/codec/cursor_encoder.h"

#include "base/desktop/mouse_cursor.h"
#include "base/logging.h"

#include <libyuv/compare.h>

namespace base {

namespace {

constexpr int kMaxCursorDimension = 16383;
constexpr uint32_t kHashSeed = 5381;
constexpr int kCompressionLevel = 12;
constexpr int kDefaultDpi = 96;

} // namespace

CursorEncoder::CursorEncoder()
    : stream_(ZSTD_createCStream())
{
    LOG(INFO) << "Ctor";
    CHECK(stream_);
    cache_.reserve(kCacheSize);
}

CursorEncoder::~CursorEncoder() = default;

bool CursorEncoder::encode(const MouseCursor& cursor, proto::desktop::CursorShape* shape)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    const QSize& size = cursor.size();
    if (size.width() < 1 || size.width() > kMaxCursorDimension ||
        size.height() < 1 || size.height() > kMaxCursorDimension)
    {
        LOG(ERROR) << "Wrong size of cursor:" << size;
        return false;
    }

    const QByteArray& image = cursor.constImage();
    const uint32_t hash = libyuv::HashDjb2(reinterpret_cast<const uint8_t*>(image.constData()),
                                           uint64_t(image.size()), kHashSeed);

    const qsizetype index = cache_.indexOf(hash);
    if (index != -1)
    {
        shape->set_flags(proto::desktop::CursorShape::CACHE | (uint32_t(index) & 0x1f));
        return true;
    }

    QPoint dpi = cursor.constDpi();
    if (dpi.x() < 1 || dpi.y() < 1)
        dpi = QPoint(kDefaultDpi, kDefaultDpi);

    shape->set_width(size.width());
    shape->set_height(size.height());
    shape->set_hotspot_x(cursor.hotSpot().x());
    shape->set_hotspot_y(cursor.hotSpot().y());
    shape->set_dpi_x(dpi.x());
    shape->set_dpi_y(dpi.y());

    if (!compressCursor(cursor, shape))
    {
        LOG(ERROR) << "compressCursor failed";
        return false;
    }

    if (cache_.isEmpty())
    {
        LOG(INFO) << "Empty cursor cache";
        shape->set_flags(proto::desktop::CursorShape::RESET_CACHE | kCacheSize);
    }

    cache_.append(hash);
    if (cache_.size() > kCacheSize)
        cache_.removeFirst();

    return true;
}

bool CursorEncoder::compressCursor(const MouseCursor& cursor, proto::desktop::CursorShape* shape)
{
    if (!shape)
    {
        LOG(ERROR) << "Invalid pointer";
        return false;
    }

    const QSize& size = cursor.size();
    if (size.width() < 1 || size.height() < 1)
    {
        LOG(ERROR) << "Invalid cursor size:" << size.width() << "x" << size.height();
        return false;
    }

    const QByteArray& image = cursor.constImage();
    // The client accepts only complete images, so a short or long buffer is refused here.
    if (image.isEmpty() || image.size() != qsizetype(size.width()) * size.height() * 4)
    {
        LOG(ERROR) << "Invalid cursor image buffer";
        return false;
    }

    size_t ret = ZSTD_initCStream(stream_.get(), kCompressionLevel);
    // Told the size, the library sizes its window and tables for the image: unbounded, this
    // level takes some 55 MB of tables for a cursor of a few kilobytes.
    if (!ZSTD_isError(ret))
        ret = ZSTD_CCtx_setPledgedSrcSize(stream_.get(), size_t(image.size()));
    if (ZSTD_isError(ret))
    {
        LOG(ERROR) << "ZSTD_initCStream failed:" << ZSTD_getErrorName(ret) << "(" << ret << ")";
        return false;
    }

    std::string* data = shape->mutable_data();
    data->resize(ZSTD_compressBound(size_t(image.size())));

    ZSTD_inBuffer input = { image.constData(), size_t(image.size()), 0 };
    ZSTD_outBuffer output = { data->data(), data->size(), 0 };

    while (input.pos < input.size)
    {
        ret = ZSTD_compressStream(stream_.get(), &output, &input);
        if (ZSTD_isError(ret))
        {
            LOG(ERROR) << "ZSTD_compressStream failed:" << ZSTD_getErrorName(ret)
                       << "(" << ret << ")";
            return false;
        }
    }

    ret = ZSTD_endStream(stream_.get(), &output);
    if (ZSTD_isError(ret))
    {
        LOG(ERROR) << "ZSTD_endStream failed:" << ZSTD_getErrorName(ret) << "(" << ret << ")";
        return false;
    }

    data->resize(output.pos);
    return true;
}

} // namespace base
