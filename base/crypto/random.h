// Bytes and numbers from OpenSSL's default cryptographic random generator.
//
// Stateless; callable from any thread. byteArray(), string() and number32() stop the program
// when the generator fails or the size is 0; fillBuffer() reports failure instead.

#ifndef BASE_CRYPTO_RANDOM_H
#define BASE_CRYPTO_RANDOM_H

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

class Random
{
public:
    static QByteArray byteArray(size_t size);
    static std::string string(size_t size);
    static uint32_t number32();

    // False when |buffer| is null or the generator fails; callers log "Random::fillBuffer failed".
    static bool fillBuffer(void* buffer, size_t size);

    // Uniform in [0, upper_bound), drawn by rejection sampling so no value is favoured.
    // |upper_bound| must not be 0.
    static uint32_t uniform32(uint32_t upper_bound);

private:
    Random() = delete;
};

} // namespace base

#endif // BASE_CRYPTO_RANDOM_H
