#include "base/audio/sinc_resampler.h"

#include "base/logging.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace base {

namespace {

constexpr int kKernelStorageSize =
    SincResampler::kKernelSize * (SincResampler::kKernelOffsetCount + 1);

float* allocateAligned(int floats)
{
    const size_t bytes = ((sizeof(float) * static_cast<size_t>(floats) + 15) / 16) * 16;
    float* block = static_cast<float*>(std::aligned_alloc(16, bytes));
    CHECK(block);
    std::memset(block, 0, bytes);
    return block;
}

// Flushes denormal operands and results to zero while the convolution runs; a long tail of
// near-silence would otherwise slow every multiply down by orders of magnitude.
class ScopedDenormalsOff
{
public:
    ScopedDenormalsOff()
    {
#if defined(__SSE__)
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040);
#endif
    }
    ~ScopedDenormalsOff()
    {
#if defined(__SSE__)
        _mm_setcsr(saved_);
#endif
    }

private:
#if defined(__SSE__)
    unsigned int saved_ = 0;
#endif
};

} // namespace

void SincResampler::AlignedFree::operator()(float* block) const
{
    std::free(block);
}

SincResampler::SincResampler(double io_ratio, int request_frames, ReadCB read_cb)
    : io_ratio_(io_ratio),
      read_cb_(std::move(read_cb)),
      request_frames_(request_frames),
      input_buffer_size_(request_frames + kKernelSize),
      kernel_storage_(allocateAligned(kKernelStorageSize)),
      input_buffer_(allocateAligned(request_frames + kKernelSize)),
      r1_(input_buffer_.get()),
      r2_(input_buffer_.get() + kKernelSize / 2)
{
    CHECK(request_frames_ > 0);
    UpdateRegions(false);
    CHECK(block_size_ > kKernelSize) << "block_size must be greater than kKernelSize!";
    InitializeKernel();
}

SincResampler::~SincResampler() = default;

void SincResampler::UpdateRegions(bool second_load)
{
    r0_ = input_buffer_.get() + (second_load ? kKernelSize : kKernelSize / 2);
    r3_ = r0_ + request_frames_ - kKernelSize;
    r4_ = r0_ + request_frames_ - kKernelSize / 2;
    block_size_ = static_cast<int>(r4_ - r2_);
    chunk_size_ = static_cast<int>(block_size_ / io_ratio_);

    CHECK(r1_ == input_buffer_.get());
    CHECK(r2_ - r1_ == r4_ - r3_);
    CHECK(r2_ < r3_);
}

void SincResampler::InitializeKernel()
{
    constexpr double kA0 = 0.42;
    constexpr double kA1 = 0.5;
    constexpr double kA2 = 0.08;
    constexpr double kPi = std::numbers::pi;

    // Below 1 the cut-off is lowered with the ratio so that down-sampling does not alias; 0.9
    // leaves room for the transition band.
    const double scale = 0.9 * (io_ratio_ > 1.0 ? 1.0 / io_ratio_ : 1.0);

    float* kernel = kernel_storage_.get();
    for (int offset_idx = 0; offset_idx <= kKernelOffsetCount; ++offset_idx)
    {
        const float subsample_offset = static_cast<float>(offset_idx) / kKernelOffsetCount;
        for (int i = 0; i < kKernelSize; ++i)
        {
            const float pre_sinc = static_cast<float>(kPi) *
                (static_cast<float>(i) - static_cast<float>(kKernelSize / 2) - subsample_offset);
            const double x = (i - subsample_offset) / static_cast<double>(kKernelSize);
            const double window = kA0 - kA1 * std::cos(2.0 * kPi * x) + kA2 * std::cos(4.0 * kPi * x);
            const double sinc = pre_sinc == 0.0f
                ? scale
                : std::sin(scale * pre_sinc) / pre_sinc;
            kernel[offset_idx * kKernelSize + i] = static_cast<float>(window * sinc);
        }
    }
}

// static
float SincResampler::Convolve(const float* input, const float* k1, const float* k2,
                              double kernel_interpolation_factor)
{
#if defined(__SSE__)
    // The input may be unaligned; the kernels are 16-byte aligned.
    __m128 sum1 = _mm_setzero_ps();
    __m128 sum2 = _mm_setzero_ps();
    for (int i = 0; i < kKernelSize; i += 4)
    {
        const __m128 in = _mm_loadu_ps(input + i);
        sum1 = _mm_add_ps(sum1, _mm_mul_ps(in, _mm_load_ps(k1 + i)));
        sum2 = _mm_add_ps(sum2, _mm_mul_ps(in, _mm_load_ps(k2 + i)));
    }
    const float f = static_cast<float>(kernel_interpolation_factor);
    __m128 mixed = _mm_add_ps(_mm_mul_ps(sum1, _mm_set1_ps(1.0f - f)),
                              _mm_mul_ps(sum2, _mm_set1_ps(f)));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, mixed);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
#else
    float sum1 = 0;
    float sum2 = 0;
    for (int i = 0; i < kKernelSize; ++i)
    {
        sum1 += input[i] * k1[i];
        sum2 += input[i] * k2[i];
    }
    return static_cast<float>((1.0 - kernel_interpolation_factor) * sum1 +
                              kernel_interpolation_factor * sum2);
#endif
}

void SincResampler::Resample(int frames, float* destination)
{
    int remaining = frames;

    if (!buffer_primed_ && remaining > 0)
    {
        read_cb_(request_frames_, r0_);
        buffer_primed_ = true;
    }

    while (remaining > 0)
    {
        {
            ScopedDenormalsOff denormals_off;
            while (virtual_source_idx_ < block_size_)
            {
                const int source_idx = static_cast<int>(virtual_source_idx_);
                const double subsample_remainder = virtual_source_idx_ - source_idx;
                const double virtual_offset_idx = subsample_remainder * kKernelOffsetCount;
                const int offset_idx = static_cast<int>(virtual_offset_idx);
                const double factor = virtual_offset_idx - offset_idx;

                const float* k1 = kernel_storage_.get() + offset_idx * kKernelSize;
                const float* k2 = k1 + kKernelSize;

                *destination++ = Convolve(r1_ + source_idx, k1, k2, factor);
                virtual_source_idx_ += io_ratio_;
                if (--remaining == 0)
                    return;
            }
        }

        virtual_source_idx_ -= block_size_;

        // The last kernel-length of this block is the history of the next one.
        std::memcpy(r1_, r3_, sizeof(float) * kKernelSize);

        if (r0_ == r2_)
            UpdateRegions(true);

        read_cb_(request_frames_, r0_);
    }
}

} // namespace base
