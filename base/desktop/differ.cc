#include "base/desktop/differ.h"

#include "base/logging.h"

#include <libyuv/cpu_id.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {

namespace {

constexpr int kBytesPerPixel = 4;
constexpr int kBlockBytes = Differ::kBlockSize * kBytesPerPixel;

bool diffFullBlockC(const uint8_t* image1, const uint8_t* image2, int stride)
{
    for (int y = 0; y < Differ::kBlockSize; ++y)
    {
        if (memcmp(image1, image2, kBlockBytes) != 0)
            return true;
        image1 += stride;
        image2 += stride;
    }
    return false;
}

#if defined(__SSE2__)
bool diffFullBlockSSE2(const uint8_t* image1, const uint8_t* image2, int stride)
{
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < Differ::kBlockSize; ++y)
    {
        for (int i = 0; i < kBlockBytes; i += 16)
        {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image1 + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image2 + i));
            acc = _mm_adds_epu16(acc, _mm_sad_epu8(a, b));
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) != 0xFFFF)
            return true;
        image1 += stride;
        image2 += stride;
    }
    return false;
}
#endif

} // namespace

Differ::Differ(const QSize& size)
    : screen_rect_(0, 0, size.width(), size.height()),
      bytes_per_row_(size.width() * kBytesPerPixel),
      diff_width_((size.width() + kBlockSize - 1) / kBlockSize + 1),
      diff_height_((size.height() + kBlockSize - 1) / kBlockSize + 1),
      full_blocks_x_(size.width() / kBlockSize),
      full_blocks_y_(size.height() / kBlockSize),
      diff_info_(new uint8_t[static_cast<size_t>(diff_width_) * diff_height_]()),
      partial_column_width_(size.width() - full_blocks_x_ * kBlockSize),
      partial_row_height_(size.height() - full_blocks_y_ * kBlockSize),
      block_stride_(bytes_per_row_ * kBlockSize),
      diff_proc_(&diffFullBlockC)
{
    LOG(INFO) << "Screen size:" << size;
    LOG(INFO) << "Bytes per row:" << bytes_per_row_;
    LOG(INFO) << "Diff size:" << diff_width_ << "x" << diff_height_;
    LOG(INFO) << "Full blocks:" << full_blocks_x_ << "x" << full_blocks_y_;
    LOG(INFO) << "Partial column:" << partial_column_width_;
    LOG(INFO) << "Partial row:" << partial_row_height_;
    LOG(INFO) << "Block stride:" << block_stride_;

#if defined(__SSE2__)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasSSE2))
    {
        diff_proc_ = &diffFullBlockSSE2;
        LOG(INFO) << "SSE2 differ loaded";
        return;
    }
#endif
    LOG(INFO) << "C differ loaded";
}

Differ::~Differ() = default;

bool Differ::diffPartialBlock(const uint8_t* prev, const uint8_t* curr, int width_bytes,
                              int height) const
{
    for (int y = 0; y < height; ++y)
    {
        if (memcmp(prev, curr, static_cast<size_t>(width_bytes)) != 0)
            return true;
        prev += bytes_per_row_;
        curr += bytes_per_row_;
    }
    return false;
}

void Differ::markDirtyBlocks(const uint8_t* prev_image, const uint8_t* curr_image)
{
    if (!prev_image || !curr_image)
    {
        LOG(ERROR) << "Invalid image pointers in markDirtyBlocks";
        return;
    }

    const uint8_t* prev_block_row = prev_image;
    const uint8_t* curr_block_row = curr_image;
    uint8_t* diff_row = diff_info_.get();

    for (int y = 0; y < full_blocks_y_; ++y)
    {
        const uint8_t* prev_block = prev_block_row;
        const uint8_t* curr_block = curr_block_row;
        uint8_t* diff = diff_row;

        for (int x = 0; x < full_blocks_x_; ++x)
        {
            *diff++ = diff_proc_(prev_block, curr_block, bytes_per_row_) ? 1 : 0;
            prev_block += kBlockBytes;
            curr_block += kBlockBytes;
        }

        if (partial_column_width_)
        {
            *diff = diffPartialBlock(prev_block, curr_block,
                                     partial_column_width_ * kBytesPerPixel, kBlockSize) ? 1 : 0;
        }

        prev_block_row += block_stride_;
        curr_block_row += block_stride_;
        diff_row += diff_width_;
    }

    if (partial_row_height_)
    {
        const uint8_t* prev_block = prev_block_row;
        const uint8_t* curr_block = curr_block_row;
        uint8_t* diff = diff_row;

        for (int x = 0; x < full_blocks_x_; ++x)
        {
            *diff++ = diffPartialBlock(prev_block, curr_block, kBlockBytes, partial_row_height_) ? 1 : 0;
            prev_block += kBlockBytes;
            curr_block += kBlockBytes;
        }

        if (partial_column_width_)
        {
            *diff = diffPartialBlock(prev_block, curr_block, partial_column_width_ * kBytesPerPixel,
                                     partial_row_height_) ? 1 : 0;
        }
    }
}

void Differ::mergeBlocks(QRegion* region)
{
    uint8_t* row = diff_info_.get();

    for (int y = 0; y < diff_height_; ++y)
    {
        for (int x = 0; x < diff_width_; ++x)
        {
            if (!row[x])
                continue;

            int width = 0;
            while (x + width < diff_width_ && row[x + width])
            {
                row[x + width] = 0;
                ++width;
            }

            int height = 1;
            uint8_t* below = row + diff_width_;
            for (int yy = y + 1; yy < diff_height_; ++yy, below += diff_width_)
            {
                bool all_dirty = true;
                for (int i = 0; i < width; ++i)
                {
                    if (!below[x + i])
                    {
                        all_dirty = false;
                        break;
                    }
                }
                if (!all_dirty)
                    break;
                memset(below + x, 0, static_cast<size_t>(width));
                ++height;
            }

            *region += QRect(x * kBlockSize, y * kBlockSize, width * kBlockSize, height * kBlockSize)
                           .intersected(screen_rect_);
            x += width - 1;
        }
        row += diff_width_;
    }
}

void Differ::calcDirtyRegion(const uint8_t* prev_image, const uint8_t* curr_image, QRegion* region)
{
    *region = QRegion();
    markDirtyBlocks(prev_image, curr_image);
    mergeBlocks(region);
}

} // namespace base
