#include "base/crypto/big_endian.h"

namespace base {

void incrementBigEndian(QByteArray& array)
{
    incrementBigEndian(reinterpret_cast<uint8_t*>(array.data()), static_cast<size_t>(array.size()));
}

void incrementBigEndian(uint8_t* data, size_t size)
{
    for (size_t i = size; i > 0; --i)
    {
        if (++data[i - 1] != 0)
            break;
    }
}

} // namespace base
