// Helpers shared by the audio tests: tone generation, frequency measurement and a collector of
// log lines.

#ifndef BASE_AUDIO_AUDIO_TEST_UTIL_H
#define BASE_AUDIO_AUDIO_TEST_UTIL_H

#include "base/testing/file_log.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace base::test {

// |frames| interleaved 16-bit frames of a sine of |frequency| at |amplitude| in every channel,
// continuing from frame |first_frame|.
std::string makeTone(int frequency, int rate, int channels, int frames, int amplitude = 8000,
                     int64_t first_frame = 0);

// The frequency with the most energy in |samples| of channel |channel|, searched in 1 Hz steps
// between |low| and |high|.
double dominantFrequency(const int16_t* samples, size_t frames, int channels, int channel,
                         int rate, int low, int high);

// Root mean square of every sample.
double rms(const int16_t* samples, size_t count);

// The log collector of every test program (base/testing/file_log.h).
using LogLines = base::testing::LogLines;

} // namespace base::test

#endif // BASE_AUDIO_AUDIO_TEST_UTIL_H
