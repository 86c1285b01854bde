// One channel of windowed-sinc sample-rate conversion with sub-sample kernel interpolation.
// Used by MultiChannelResampler, one per channel, for the opus encoder's input. Input is pulled
// through the read callback in blocks of |request_frames| frames; the io ratio (input rate /
// output rate) is fixed for the object's life. Not thread-safe; the callback runs inside
// Resample on the caller's thread.

#ifndef BASE_AUDIO_SINC_RESAMPLER_H
#define BASE_AUDIO_SINC_RESAMPLER_H

#include <QtGlobal>

#include <functional>
#include <memory>

namespace base {

class SincResampler
{
public:
    // Taps of one kernel.
    static constexpr int kKernelSize = 32;
    // Sub-sample offsets between two input samples; the table holds one kernel more.
    static constexpr int kKernelOffsetCount = 32;

    // Must write exactly |frames| floats at |destination|.
    using ReadCB = std::function<void(int frames, float* destination)>;

    SincResampler(double io_ratio, int request_frames, ReadCB read_cb);
    ~SincResampler();

    // Writes exactly |frames| output samples to |destination|.
    void Resample(int frames, float* destination);

    // Output frames that one input block yields.
    int ChunkSize() const { return chunk_size_; }

private:
    struct AlignedFree
    {
        void operator()(float* block) const;
    };

    void UpdateRegions(bool second_load);
    void InitializeKernel();
    static float Convolve(const float* input, const float* k1, const float* k2,
                          double kernel_interpolation_factor);

    const double io_ratio_;
    double virtual_source_idx_ = 0;
    bool buffer_primed_ = false;
    const ReadCB read_cb_;
    const int request_frames_;
    int block_size_ = 0;
    int chunk_size_ = 0;
    const int input_buffer_size_;
    std::unique_ptr<float, AlignedFree> kernel_storage_;
    std::unique_ptr<float, AlignedFree> input_buffer_;
    float* r0_ = nullptr;
    float* const r1_;
    float* const r2_;
    float* r3_ = nullptr;
    float* r4_ = nullptr;

    Q_DISABLE_COPY_MOVE(SincResampler)
};

} // namespace base

#endif // BASE_AUDIO_SINC_RESAMPLER_H
