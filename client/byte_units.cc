#include "client/byte_units.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <climits>

namespace client {

namespace {

// The units from bytes up to terabytes, as translation sources of the "ByteUnits" context.
constexpr const char* kSizeUnits[] = {
    QT_TRANSLATE_NOOP("ByteUnits", "B"),
    QT_TRANSLATE_NOOP("ByteUnits", "kB"),
    QT_TRANSLATE_NOOP("ByteUnits", "MB"),
    QT_TRANSLATE_NOOP("ByteUnits", "GB"),
    QT_TRANSLATE_NOOP("ByteUnits", "TB"),
};

constexpr const char* kSpeedUnits[] = {
    QT_TRANSLATE_NOOP("ByteUnits", "B/s"),
    QT_TRANSLATE_NOOP("ByteUnits", "kB/s"),
    QT_TRANSLATE_NOOP("ByteUnits", "MB/s"),
    QT_TRANSLATE_NOOP("ByteUnits", "GB/s"),
    QT_TRANSLATE_NOOP("ByteUnits", "TB/s"),
};

// |magnitude| bytes, below zero when |negative|.
QString unitText(uint64_t magnitude, bool negative, const char* const (&units)[5])
{
    // The largest unit reached; a value below one kilobyte (negative ones too) stays in bytes.
    size_t index = 0;
    uint64_t divider = 1;
    while (!negative && index + 1 < std::size(units) && magnitude >= (divider << 10))
    {
        divider <<= 10;
        ++index;
    }

    const double amount = static_cast<double>(magnitude) / static_cast<double>(divider);
    return QStringLiteral("%1 %2")
        .arg(negative ? -amount : amount, 0, 'g', 4)
        .arg(QCoreApplication::translate("ByteUnits", units[index]));
}

QString unitText(int64_t value, const char* const (&units)[5])
{
    // The magnitude of INT64_MIN does not fit an int64_t; it does an uint64_t.
    const uint64_t magnitude = value < 0 ? uint64_t{ 0 } - static_cast<uint64_t>(value)
                                         : static_cast<uint64_t>(value);
    return unitText(magnitude, value < 0, units);
}

} // namespace

QString sizeText(int64_t bytes)
{
    return unitText(bytes, kSizeUnits);
}

QString unsignedSizeText(uint64_t bytes)
{
    return unitText(bytes, false, kSizeUnits);
}

QString speedText(int64_t bytes_per_second)
{
    return unitText(bytes_per_second, kSpeedUnits);
}

QString durationText(uint64_t seconds)
{
    const uint64_t days = seconds / 86400;
    const uint64_t hours = (seconds % 86400) / 3600;
    const uint64_t minutes = (seconds % 3600) / 60;
    const uint64_t secs = seconds % 60;

    // translate()'s plural count is an int: days beyond it (some five million years) read as its
    // largest value.
    auto part = [](const char* text, uint64_t value) {
        return QCoreApplication::translate(
            "ByteUnits", text, nullptr, static_cast<int>(std::min<uint64_t>(value, INT_MAX)));
    };

    const QString days_text = part(QT_TRANSLATE_NOOP("ByteUnits", "%n days"), days);
    const QString hours_text = part(QT_TRANSLATE_NOOP("ByteUnits", "%n hours"), hours);
    const QString minutes_text = part(QT_TRANSLATE_NOOP("ByteUnits", "%n minutes"), minutes);
    const QString seconds_text = part(QT_TRANSLATE_NOOP("ByteUnits", "%n seconds"), secs);

    if (days)
        return QStringList{ days_text, hours_text, minutes_text, seconds_text }.join(QLatin1Char(' '));
    if (hours)
        return QStringList{ hours_text, minutes_text, seconds_text }.join(QLatin1Char(' '));
    if (minutes)
        return QStringList{ minutes_text, seconds_text }.join(QLatin1Char(' '));
    return seconds_text;
}

} // namespace client
