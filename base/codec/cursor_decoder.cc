#include "base/codec/cursor_decoder.h"

#include "base/desktop/mouse_cursor.h"
#include "base/logging.h"

namespace base {

namespace {

constexpr int kMaxCursorDimension = 0x3fff;
constexpr int kMaxDpi = 0x7fff;
constexpr int kDefaultDpi = 96;
constexpr int kMinCacheSize = 2;
constexpr int kMaxCacheSize = 30;

// Far above any real cursor (a 1024 × 1024 image). A full cache therefore holds at most
// kMaxCacheSize times this, whatever the peer sends.
constexpr size_t kMaxCursorImageBytes = 4 * 1024 * 1024;
// Twice the image budget.
constexpr int kMaxCursorWindowLog = 23;

// Whether a frame of the current format starts at |data|. The library also decodes the formats
// of its early versions, whose decoders size their buffers from the header without the window
// bound; the host only ever sends current frames.
bool startsCurrentFrame(const char* data, size_t size)
{
    if (size < 4)
        return false;
    const auto byte = [data](int i) { return uint32_t(uint8_t(data[i])); };
    return (byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24) == ZSTD_MAGICNUMBER;
}

} // namespace

CursorDecoder::CursorDecoder()
    : stream_(ZSTD_createDStream())
{
    LOG(INFO) << "Ctor";
    CHECK(stream_);

    // The decoder's window is sized from the frame header. A cursor image never needs more
    // than its budget, so a frame that asks for a larger window is refused before anything
    // of that size is allocated.
    const size_t ret = ZSTD_DCtx_setParameter(stream_.get(), ZSTD_d_windowLogMax,
                                              kMaxCursorWindowLog);
    CHECK(!ZSTD_isError(ret));
}

CursorDecoder::~CursorDecoder() = default;

std::shared_ptr<MouseCursor> CursorDecoder::decode(const proto::desktop::CursorShape& shape)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    const uint32_t flags = shape.flags();
    size_t index;

    if (flags & proto::desktop::CursorShape::CACHE)
    {
        if (!cache_size_.has_value())
        {
            LOG(ERROR) << "Host did not send cache reset command";
            return nullptr;
        }

        ++taken_from_cache_;
        index = flags & 0x1f;
    }
    else
    {
        const QSize size(shape.width(), shape.height());
        if (size.width() < 1 || size.width() > kMaxCursorDimension ||
            size.height() < 1 || size.height() > kMaxCursorDimension)
        {
            LOG(ERROR) << "Cursor dimensions are out of bounds for SetCursor:" << size;
            return nullptr;
        }

        QByteArray image = decompressCursor(shape);
        if (image.isEmpty())
        {
            LOG(ERROR) << "decompressCursor failed";
            return nullptr;
        }

        QPoint dpi(shape.dpi_x(), shape.dpi_y());
        if (dpi.x() < 1 || dpi.x() > kMaxDpi || dpi.y() < 1 || dpi.y() > kMaxDpi)
            dpi = QPoint(kDefaultDpi, kDefaultDpi);

        auto cursor = std::make_shared<MouseCursor>(
            std::move(image), size, QPoint(shape.hotspot_x(), shape.hotspot_y()), dpi);

        if (flags & proto::desktop::CursorShape::RESET_CACHE)
        {
            const int cache_size = int(flags & 0x1f);
            if (cache_size < kMinCacheSize || cache_size > kMaxCacheSize)
            {
                LOG(ERROR) << "Invalid cache size:" << cache_size;
                return nullptr;
            }

            cache_size_ = cache_size;
            cache_.clear();
            cache_.reserve(cache_size);
        }

        if (!cache_size_.has_value())
        {
            LOG(ERROR) << "Host did not send cache reset command";
            return nullptr;
        }

        cache_.append(std::move(cursor));
        if (cache_.size() > *cache_size_)
            cache_.removeFirst();

        index = size_t(cache_.size() - 1);
    }

    if (index >= size_t(cache_.size()))
    {
        LOG(ERROR) << "Invalid cache index:" << index;
        return nullptr;
    }

    return cache_[qsizetype(index)];
}

QByteArray CursorDecoder::decompressCursor(const proto::desktop::CursorShape& shape)
{
    const std::string& data = shape.data();
    if (data.empty())
    {
        LOG(ERROR) << "No cursor data";
        return QByteArray();
    }

    if (shape.width() < 1 || shape.height() < 1 ||
        shape.width() > kMaxCursorDimension || shape.height() > kMaxCursorDimension)
    {
        LOG(ERROR) << "Invalid cursor size:" << shape;
        return QByteArray();
    }

    const size_t image_size = size_t(shape.width()) * size_t(shape.height()) * 4;
    if (image_size > kMaxCursorImageBytes)
    {
        LOG(ERROR) << "Cursor image is larger than allowed:" << shape.width() << "x"
                   << shape.height();
        return QByteArray();
    }

    // A frame header that states its content size must state the image size; checked before
    // the image is allocated. Streamed frames leave the size out and are checked as they run.
    const unsigned long long announced = ZSTD_getFrameContentSize(data.data(), data.size());
    if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != ZSTD_CONTENTSIZE_ERROR &&
        announced != image_size)
    {
        LOG(ERROR) << "Cursor data announces" << announced << "bytes for" << shape.width()
                   << "x" << shape.height();
        return QByteArray();
    }

    if (!startsCurrentFrame(data.data(), data.size()))
    {
        LOG(ERROR) << "Cursor data is not a frame of the current format";
        return QByteArray();
    }

    QByteArray image(qsizetype(image_size), Qt::Uninitialized);

    size_t ret = ZSTD_initDStream(stream_.get());
    if (ZSTD_isError(ret))
    {
        LOG(ERROR) << "ZSTD_initDStream failed:" << ZSTD_getErrorName(ret) << "(" << ret << ")";
        return QByteArray();
    }

    ZSTD_inBuffer input = { data.data(), data.size(), 0 };
    ZSTD_outBuffer output = { image.data(), image_size, 0 };
    ret = 1;

    // Runs until the input is used up and the last frame is complete. A call that moves
    // neither buffer means the content is larger than the image (output full) or the data is
    // cut short (input used up).
    while (input.pos < input.size || ret != 0)
    {
        const size_t input_before = input.pos;
        const size_t output_before = output.pos;

        // A frame ended and more follow: each must be of the current format as well.
        if (ret == 0 && !startsCurrentFrame(data.data() + input.pos, input.size - input.pos))
        {
            LOG(ERROR) << "Cursor data is not a frame of the current format";
            return QByteArray();
        }

        ret = ZSTD_decompressStream(stream_.get(), &output, &input);
        if (ZSTD_isError(ret))
        {
            LOG(ERROR) << "ZSTD_decompressStream failed:" << ZSTD_getErrorName(ret)
                       << "(" << ret << ")";
            return QByteArray();
        }

        if (input.pos == input_before && output.pos == output_before)
            break;
    }

    if (ret != 0 || input.pos != input.size || output.pos != output.size)
    {
        LOG(ERROR) << "Cursor data does not match its size:" << shape.width() << "x"
                   << shape.height();
        return QByteArray();
    }

    return image;
}

} // namespace base
