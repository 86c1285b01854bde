// The legacy "conf" QSettings format: an XML document with a root "settings", groups as
// "group" elements and values as "value" elements, each named by its "name" attribute. Earlier
// installations kept the machine-wide host store in it; the host now reads such a file once to
// carry its values over into the JSON store, so the reader is the part that matters.
//
// Thread-safety: format() may be called from any thread; the other functions keep no state.

#ifndef BASE_XML_SETTINGS_FORMAT_H
#define BASE_XML_SETTINGS_FORMAT_H

#include <QSettings>
#include <QVariant>

class QIODevice;

namespace base {

class XmlSettingsFormat
{
public:
    // Registers the format on the first call (extension "conf", case-sensitive keys).
    static QSettings::Format format();

    // The reader given to QSettings. False for malformed XML, an element before the root
    // "settings", an element without a "name" or text directly inside the root.
    static bool read(QIODevice& device, QSettings::SettingsMap& map);

    // The writer given to QSettings. False when the XML writer reports an error.
    static bool write(QIODevice& device, const QSettings::SettingsMap& map);

    // A value's text, and in |type| its "type" attribute (empty when none is written).
    static QString variantToString(const QVariant& value, QString* type);

    // The value that |text| with the "type" attribute |type| stands for.
    static QVariant stringToVariant(const QString& text, const QString& type);

private:
    XmlSettingsFormat() = delete;
};

} // namespace base

#endif // BASE_XML_SETTINGS_FORMAT_H
