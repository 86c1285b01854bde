// Texts for amounts of bytes, byte rates and durations as the client's windows show them: the
// file list and the transfer dialog, the router manager, the statistics dialog and the system
// information pages.
//
// Sizes and rates take the largest binary unit reached (1 kB = 1024 B) and show four significant
// digits ("1.5 kB", "117.7 MB/s", "1.235e+05 TB"); a negative amount is written in bytes
// ("-5 B"). A duration is written from its largest non-zero unit down to seconds
// ("1 hours 0 minutes 5 seconds"). Pure functions, any thread.

#ifndef CLIENT_BYTE_UNITS_H
#define CLIENT_BYTE_UNITS_H

#include <QString>

#include <cstdint>

namespace client {

// "0 B", "1023 B", "1 kB", "1.5 MB", "3 GB", "2.5 TB".
QString sizeText(int64_t bytes);

// The same for an unsigned amount, as a peer reports sizes: 2^64 - 1 is "1.678e+07 TB", never a
// negative number.
QString unsignedSizeText(uint64_t bytes);

// The same with "/s": "1023 B/s", "1.5 kB/s".
QString speedText(int64_t bytes_per_second);

// "59 seconds", "1 minutes 0 seconds", "1 days 0 hours 0 minutes 5 seconds".
QString durationText(uint64_t seconds);

} // namespace client

#endif // CLIENT_BYTE_UNITS_H
