// Makes random passwords (the host's one-time passwords).
//
// Every character is drawn from the cryptographic generator. The owner sets the character sets
// and the length before asking; the sets must select at least one character (owners substitute
// all three sets for 0). Keeps no state between calls.

#ifndef BASE_CRYPTO_PASSWORD_GENERATOR_H
#define BASE_CRYPTO_PASSWORD_GENERATOR_H

#include <QString>

#include <cstdint>

namespace base {

class PasswordGenerator
{
public:
    enum Characters
    {
        UPPER_CASE = 1,
        LOWER_CASE = 2,
        DIGITS = 4
    };

    static constexpr int32_t kDefaultCharacters = UPPER_CASE | LOWER_CASE | DIGITS;
    static constexpr int kDefaultLength = 8;

    void setCharacters(int32_t characters) { characters_ = characters; }
    int32_t characters() const { return characters_; }

    void setLength(int length) { length_ = length; }
    int length() const { return length_; }

    // Exactly length() characters; empty when the sets select no character.
    QString result() const;

private:
    int32_t characters_ = kDefaultCharacters;
    int length_ = kDefaultLength;
};

} // namespace base

#endif // BASE_CRYPTO_PASSWORD_GENERATOR_H
