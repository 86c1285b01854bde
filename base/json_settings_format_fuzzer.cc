// Fuzzes the reader of the "json" settings format with arbitrary file contents. Whatever it
// accepts must survive a write and a second read unchanged.

#include "base/json_settings_format.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray writeMap(const QSettings::SettingsMap& map)
{
    QByteArray content;
    QBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);
    if (!base::JsonSettingsFormat::write(buffer, map))
        std::abort();
    return content;
}

bool readMap(QByteArray content, QSettings::SettingsMap* map)
{
    QBuffer buffer(&content);
    buffer.open(QIODevice::ReadOnly);
    return base::JsonSettingsFormat::read(buffer, *map);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QSettings::SettingsMap first;
    if (!readMap(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
                 &first))
    {
        return 0;
    }

    // The first cycles may normalise (a plain value giving way to a group, Base64 and numbers
    // made canonical); from then on the store must be stable.
    QSettings::SettingsMap second;
    if (!readMap(writeMap(first), &second))
        std::abort();
    const QByteArray written = writeMap(second);
    QSettings::SettingsMap third;
    if (!readMap(written, &third))
        std::abort();
    if (writeMap(third) != written)
        std::abort();
    return 0;
}
