// The "json" QSettings format of every program store ("client", "router_config", "console",
// "host_storage"): one UTF-8 JSON object whose nested objects are the settings groups and whose
// byte arrays are strings "_bytes:" + Base64.
//
// Atomicity: QSettings hands the writer a QSaveFile (atomic sync is QSettings' default and must
// stay on for these stores), so a crash during a sync leaves the previous file in place; the
// writer flushes and checks the flush itself, since QSaveFile::commit() misses a failed buffered
// write and would put an empty file in place on a full disk. A file that does not parse (or is
// larger than a store may be) is reported as QSettings::FormatError; reading never writes, and
// the writer keeps such a file aside ("<name>.damaged-<time>") before it writes the keys it holds.
// A symbolic link in place of the file is not written through.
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

    // The writer given to QSettings. False when the device does not take every byte or the
    // file may not be replaced (see above).
    static bool write(QIODevice& device, const QSettings::SettingsMap& map);

    // Writes the changes of |settings| (a store in this format) and makes them durable. False,
    // after an ERROR line naming the file, when they could not be written: the file then keeps
    // its old content.
    static bool sync(QSettings& settings);

    // Adds every value of |object| to |map| under |prefix| ("" at the top level).
    static void readObject(const QJsonObject& object, const QString& prefix,
                           QSettings::SettingsMap& map);

    // Puts |value| into |tree| at the path |segments| (groups as nested variant maps). A plain
    // value standing where a group is needed is replaced by the group.
    static void insertValue(QVariantMap& tree, const QStringList& segments, const QVariant& value);

    // The marker that starts a byte array stored as a string.
    static constexpr char kBytesMarker[] = "_bytes:";

private:
    // False when the store at |path| may not be written (a link, an unreadable file, a damaged
    // file that could not be kept aside); logged.
    static bool mayReplace(const QString& path);

    static void insertValueAt(QVariantMap& tree, const QStringList& segments, qsizetype first,
                              const QVariant& value);

    JsonSettingsFormat() = delete;
};

} // namespace base

#endif // BASE_JSON_SETTINGS_FORMAT_H
