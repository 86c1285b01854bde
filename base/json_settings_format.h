// The "json" QSettings format of every program store ("client", "router_config", "console",
// "host_storage"): one UTF-8 JSON object whose nested objects are the settings groups and whose
// byte arrays are strings "_bytes:" + Base64.
//
// Atomicity: QSettings hands the writer a QSaveFile (atomic sync is QSettings' default and must
// stay on for these stores), so a crash or a full disk during a sync leaves the previous file in
// place. A file that does not parse is reported as QSettings::FormatError; reading never writes,
// so a damaged store is kept as it is until the program stores a value again.
//
// Thread-safety: format() may be called from any thread; read() and write() keep no state.

#ifndef BASE_JSON_SETTINGS_FORMAT_H
#define BASE_JSON_SETTINGS_FORMAT_H

#include <QSettings>
#include <QStringList>
#include <QVariantMap>

class QIODevice;
class QJsonObject;

namespace base {

class JsonSettingsFormat
{
public:
    // Registers the format on the first call (extension "json", case-sensitive keys).
    static QSettings::Format format();

    // The reader given to QSettings. False when the content is not a JSON document; an empty
    // device or a top-level array is an empty store.
    static bool read(QIODevice& device, QSettings::SettingsMap& map);

    // The writer given to QSettings. False when the device does not take every byte.
    static bool write(QIODevice& device, const QSettings::SettingsMap& map);

    // Adds every value of |object| to |map| under |prefix| ("" at the top level).
    static void readObject(const QJsonObject& object, const QString& prefix,
                           QSettings::SettingsMap& map);

    // Puts |value| into |tree| at the path |segments| (groups as nested variant maps). A plain
    // value standing where a group is needed is replaced by the group.
    static void insertValue(QVariantMap& tree, const QStringList& segments, const QVariant& value);

    // The marker that starts a byte array stored as a string.
    static constexpr char kBytesMarker[] = "_bytes:";

private:
    static void insertValueAt(QVariantMap& tree, const QStringList& segments, qsizetype first,
                              const QVariant& value);

    JsonSettingsFormat() = delete;
};

} // namespace base

#endif // BASE_JSON_SETTINGS_FORMAT_H
