#include "base/codec/pixel_translator.h"

#include "base/codec/video_format_check.h"

#include <vector>

namespace base {

namespace {

// Sources of 8 or 16 bits: one table indexed by the whole source pixel.
template <typename SourceT, typename TargetT>
class PixelTranslatorFrom8_16bppT final : public PixelTranslator
{
public:
    PixelTranslatorFrom8_16bppT(const PixelFormat& source, const PixelFormat& target)
        : source_(source),
          target_(target),
          table_(size_t(1) << (sizeof(SourceT) * 8))
    {
        const uint32_t red_mask = uint32_t(source.red_max) << source.red_shift;
        const uint32_t green_mask = uint32_t(source.green_max) << source.green_shift;
        const uint32_t blue_mask = uint32_t(source.blue_max) << source.blue_shift;

        for (uint32_t i = 0; i < table_.size(); ++i)
        {
            uint32_t red = ((i & red_mask) >> source.red_shift) * target.red_max /
                           source.red_max;
            uint32_t green = ((i & green_mask) >> source.green_shift) * target.green_max /
                             source.green_max;
            uint32_t blue = ((i & blue_mask) >> source.blue_shift) * target.blue_max /
                            source.blue_max;

            table_[i] = (red << target.red_shift) | (green << target.green_shift) |
                        (blue << target.blue_shift);
        }
    }

    void translate(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                   int width, int height) final
    {
        for (int y = 0; y < height; ++y)
        {
            const SourceT* src_pixel = reinterpret_cast<const SourceT*>(src);
            TargetT* dst_pixel = reinterpret_cast<TargetT*>(dst);

            for (int x = 0; x < width; ++x)
                dst_pixel[x] = static_cast<TargetT>(table_[src_pixel[x]]);

            src += src_stride;
            dst += dst_stride;
        }
    }

private:
    const PixelFormat source_;
    const PixelFormat target_;
    std::vector<uint32_t> table_;
};

// 32-bit sources: one table per channel, indexed by the channel's value.
template <typename TargetT>
class PixelTranslatorT final : public PixelTranslator
{
public:
    PixelTranslatorT(const PixelFormat& source, const PixelFormat& target)
        : source_(source),
          target_(target)
    {
        fillTable(&red_table_, source.red_max, target.red_max, target.red_shift);
        fillTable(&green_table_, source.green_max, target.green_max, target.green_shift);
        fillTable(&blue_table_, source.blue_max, target.blue_max, target.blue_shift);
    }

    void translate(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                   int width, int height) final
    {
        const uint32_t red_shift = source_.red_shift;
        const uint32_t green_shift = source_.green_shift;
        const uint32_t blue_shift = source_.blue_shift;
        const uint32_t red_max = source_.red_max;
        const uint32_t green_max = source_.green_max;
        const uint32_t blue_max = source_.blue_max;

        for (int y = 0; y < height; ++y)
        {
            const uint32_t* src_pixel = reinterpret_cast<const uint32_t*>(src);
            TargetT* dst_pixel = reinterpret_cast<TargetT*>(dst);

            for (int x = 0; x < width; ++x)
            {
                const uint32_t p = src_pixel[x];
                dst_pixel[x] = static_cast<TargetT>(red_table_[(p >> red_shift) & red_max] |
                                                    green_table_[(p >> green_shift) & green_max] |
                                                    blue_table_[(p >> blue_shift) & blue_max]);
            }

            src += src_stride;
            dst += dst_stride;
        }
    }

private:
    static void fillTable(std::vector<uint32_t>* table, uint32_t source_max, uint32_t target_max,
                          uint32_t target_shift)
    {
        table->resize(source_max + 1);
        for (uint32_t i = 0; i <= source_max; ++i)
            (*table)[i] = ((target_max * i + source_max / 2) / source_max) << target_shift;
    }

    const PixelFormat source_;
    const PixelFormat target_;
    std::vector<uint32_t> red_table_;
    std::vector<uint32_t> green_table_;
    std::vector<uint32_t> blue_table_;
};

template <typename TargetT>
std::unique_ptr<PixelTranslator> createForTarget(const PixelFormat& source,
                                                 const PixelFormat& target)
{
    switch (source.bytes_per_pixel)
    {
        case 1:
            return std::make_unique<PixelTranslatorFrom8_16bppT<uint8_t, TargetT>>(source, target);
        case 2:
            return std::make_unique<PixelTranslatorFrom8_16bppT<uint16_t, TargetT>>(source, target);
        case 4:
            return std::make_unique<PixelTranslatorT<TargetT>>(source, target);
        default:
            return nullptr;
    }
}

} // namespace

// static
std::unique_ptr<PixelTranslator> PixelTranslator::create(const PixelFormat& source,
                                                         const PixelFormat& target)
{
    // The tables divide by the channel maxima and shift by the channel shifts.
    if (!isValidPixelFormat(source) || !isValidPixelFormat(target))
        return nullptr;

    switch (target.bytes_per_pixel)
    {
        case 1:
            return createForTarget<uint8_t>(source, target);
        case 2:
            return createForTarget<uint16_t>(source, target);
        case 4:
            return createForTarget<uint32_t>(source, target);
        default:
            return nullptr;
    }
}

} // namespace base
