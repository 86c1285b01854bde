#include "base/crypto/random.h"

#include "base/logging.h"

#include <openssl/rand.h>

#include <limits>

namespace base {

namespace {

bool generateBuffer(void* buffer, size_t size)
{
    if (!buffer || !size || size > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    return RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(size)) == 1;
}

template <typename T>
T generateNumber()
{
    T number = 0;
    bool result = generateBuffer(&number, sizeof(number));
    CHECK(result);
    return number;
}

} // namespace

// static
QByteArray Random::byteArray(size_t size)
{
    QByteArray buffer;
    buffer.resize(static_cast<qsizetype>(size));
    bool result = generateBuffer(buffer.data(), size);
    CHECK(result);
    return buffer;
}

// static
std::string Random::string(size_t size)
{
    std::string buffer;
    buffer.resize(size);
    bool result = generateBuffer(buffer.data(), size);
    CHECK(result);
    return buffer;
}

// static
uint32_t Random::number32()
{
    return generateNumber<uint32_t>();
}

// static
bool Random::fillBuffer(void* buffer, size_t size)
{
    return generateBuffer(buffer, size);
}

// static
uint32_t Random::uniform32(uint32_t upper_bound)
{
    CHECK(upper_bound != 0);

    // Values at or above the largest multiple of |upper_bound| would make the low residues more
    // likely; they are drawn again.
    const uint32_t limit = std::numeric_limits<uint32_t>::max()
        - (std::numeric_limits<uint32_t>::max() % upper_bound);
    for (;;)
    {
        uint32_t value = number32();
        if (value < limit)
            return value % upper_bound;
    }
}

} // namespace base
