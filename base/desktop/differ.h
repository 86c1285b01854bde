// Finds the changed parts of two same-sized 32-bit frames in blocks of 16 × 16 pixels and merges
// dirty blocks into rectangles. Used by the full-copy capturer; one differ per frame size.
// Invariant: the spare last column and row of the block map stay zero, ending every run.

#ifndef BASE_DESKTOP_DIFFER_H
#define BASE_DESKTOP_DIFFER_H

#include <QRect>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <memory>

namespace base {

class Differ
{
public:
    explicit Differ(const QSize& size);
    ~Differ();

    static constexpr int kBlockSize = 16;

    // Compares two images of the differ's size (rows of width × 4 bytes, no padding).
    void markDirtyBlocks(const uint8_t* prev_image, const uint8_t* curr_image);
    // Turns the block map into rectangles added to |region|, clearing the map.
    void mergeBlocks(QRegion* region);

    // Both images at once: clear |region|, mark, merge.
    void calcDirtyRegion(const uint8_t* prev_image, const uint8_t* curr_image, QRegion* region);

    int diffWidth() const { return diff_width_; }
    int diffHeight() const { return diff_height_; }
    int fullBlocksX() const { return full_blocks_x_; }
    int fullBlocksY() const { return full_blocks_y_; }
    int partialColumnWidth() const { return partial_column_width_; }
    int partialRowHeight() const { return partial_row_height_; }
    int blockStride() const { return block_stride_; }

    using DiffFullBlockFunc = bool (*)(const uint8_t* image1, const uint8_t* image2, int stride);

private:
    bool diffPartialBlock(const uint8_t* prev, const uint8_t* curr, int width_bytes, int height) const;

    const QRect screen_rect_;
    const int bytes_per_row_;
    const int diff_width_;
    const int diff_height_;
    const int full_blocks_x_;
    const int full_blocks_y_;
    std::unique_ptr<uint8_t[]> diff_info_;
    const int partial_column_width_;
    const int partial_row_height_;
    const int block_stride_;
    DiffFullBlockFunc diff_proc_;
};

} // namespace base

#endif // BASE_DESKTOP_DIFFER_H
