#include "base/crypto/password_generator.h"

#include "base/crypto/random.h"
#include "base/logging.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace base {

namespace {

// The number of characters of |table| that are as hard to guess as |length| characters of a
// table of |whole| characters: the least n with size^n >= whole^length.
int lengthOfSameStrength(size_t table, size_t whole, int length)
{
    const double bits = length * std::log2(static_cast<double>(whole));
    const double per_character = std::log2(static_cast<double>(table));
    if (per_character <= 0)
        return length;
    // The margin keeps an exact power (whole == table) from rounding one character up.
    return std::max(length, static_cast<int>(std::ceil(bits / per_character - 1e-9)));
}

} // namespace

QString PasswordGenerator::result() const
{
    std::string table;
    size_t whole = 0;

    // Without 0, O, 1, l and I: the one-time password is read aloud or off a screen and typed.
    if (characters_ & LOWER_CASE)
    {
        table += "abcdefghijkmnopqrstuvwxyz";
        whole += 26;
    }
    if (characters_ & UPPER_CASE)
    {
        table += "ABCDEFGHJKLMNPQRSTUVWXYZ";
        whole += 26;
    }
    if (characters_ & DIGITS)
    {
        table += "23456789";
        whole += 10;
    }

    if (table.empty() || length_ <= 0)
    {
        if (table.empty())
            LOG(ERROR) << "No characters selected for the password";
        return QString();
    }
    const int length = lengthOfSameStrength(table.size(), whole, length_);

    // Fisher-Yates shuffle of the table; the draws below are uniform either way, the shuffle
    // only keeps the table's order from showing through.
    for (size_t i = table.size() - 1; i > 0; --i)
    {
        const size_t j = Random::uniform32(static_cast<uint32_t>(i + 1));
        if (i != j)
            std::swap(table[i], table[j]);
    }

    QString password;
    password.reserve(length);
    for (int i = 0; i < length; ++i)
        password += QLatin1Char(table[Random::uniform32(static_cast<uint32_t>(table.size()))]);

    return password;
}

} // namespace base
