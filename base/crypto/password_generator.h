// Makes random passwords (the host's one-time passwords), which a person reads out to another who
// types them.
//
// Every character is drawn from the cryptographic generator. The owner sets the character sets
// and the length before asking; the sets must select at least one character (owners substitute
// all three sets for 0). The sets leave out the characters that most faces draw alike (0 and O;
// 1, l and I), and a password is as much longer as it takes to be as hard to guess as one of
// length() characters of the whole sets (8 becomes 9). Keeps no state between calls.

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

    // length() characters or a few more (see above); empty when the sets select no character.
    QString result() const;

private:
    int32_t characters_ = kDefaultCharacters;
    int length_ = kDefaultLength;
};

} // namespace base

#endif // BASE_CRYPTO_PASSWORD_GENERATOR_H
