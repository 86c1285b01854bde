#include "base/audio/audio_test_util.h"

#include <cmath>
#include <numbers>

namespace base::test {

namespace {

double goertzelPower(const int16_t* samples, size_t frames, int channels, int channel,
                     double frequency, int rate)
{
    const double coeff = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0;
    double s2 = 0;
    for (size_t i = 0; i < frames; ++i)
    {
        const double s0 = samples[i * channels + channel] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

} // namespace

std::string makeTone(int frequency, int rate, int channels, int frames, int amplitude,
                     int64_t first_frame)
{
    std::string data(static_cast<size_t>(frames) * channels * 2, '\0');
    int16_t* out = reinterpret_cast<int16_t*>(data.data());
    for (int i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(first_frame + i) / rate;
        const int16_t v = static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
        for (int ch = 0; ch < channels; ++ch)
            out[i * channels + ch] = v;
    }
    return data;
}

double dominantFrequency(const int16_t* samples, size_t frames, int channels, int channel,
                         int rate, int low, int high)
{
    double best_power = -1;
    double best = 0;
    for (int f = low; f <= high; ++f)
    {
        const double power = goertzelPower(samples, frames, channels, channel, f, rate);
        if (power > best_power)
        {
            best_power = power;
            best = f;
        }
    }
    return best;
}

double rms(const int16_t* samples, size_t count)
{
    if (!count)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / count);
}

} // namespace base::test
