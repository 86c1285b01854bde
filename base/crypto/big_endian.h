// Counter arithmetic on byte arrays read as one unsigned big-endian number (message IVs, the
// channel's keep-alive counter).

#ifndef BASE_CRYPTO_BIG_ENDIAN_H
#define BASE_CRYPTO_BIG_ENDIAN_H

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace base {

// Adds 1: the carry runs from the last byte toward the first; all 0xFF bytes become all zeros.
void incrementBigEndian(QByteArray& array);
void incrementBigEndian(uint8_t* data, size_t size);

} // namespace base

#endif // BASE_CRYPTO_BIG_ENDIAN_H
