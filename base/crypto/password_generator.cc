#include "base/crypto/password_generator.h"

#include "base/crypto/random.h"
#include "base/logging.h"

#include <string>
#include <utility>

namespace base {

QString PasswordGenerator::result() const
{
    std::string table;

    if (characters_ & LOWER_CASE)
        table += "abcdefghijklmnopqrstuvwxyz";
    if (characters_ & UPPER_CASE)
        table += "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (characters_ & DIGITS)
        table += "0123456789";

    if (table.empty() || length_ <= 0)
    {
        if (table.empty())
            LOG(ERROR) << "No characters selected for the password";
        return QString();
    }

    // Fisher-Yates shuffle of the table; the draws below are uniform either way, the shuffle
    // only keeps the table's order from showing through.
    for (size_t i = table.size() - 1; i > 0; --i)
    {
        const size_t j = Random::uniform32(static_cast<uint32_t>(i + 1));
        if (i != j)
            std::swap(table[i], table[j]);
    }

    QString password;
    password.reserve(length_);
    for (int i = 0; i < length_; ++i)
        password += QLatin1Char(table[Random::uniform32(static_cast<uint32_t>(table.size()))]);

    return password;
}

} // namespace base
