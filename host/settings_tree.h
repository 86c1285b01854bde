// Values at dotted paths ("host.security.one_time_password") in the JSON tree of the settings
// file, with the file's value rules: a value of the wrong type reads as the fallback, an integer
// must be a whole number that fits 32 bits. Shared by every class that reads and writes the file.

#ifndef HOST_SETTINGS_TREE_H
#define HOST_SETTINGS_TREE_H

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace host::settings_tree {

// The value at |path| below |root|; undefined when any member on the way is missing.
QJsonValue valueAt(const QJsonObject& root, const QStringList& path);

// Puts |value| at |path| below |root|; members on the way that are not objects become objects
// holding only the next member.
void setAt(QJsonObject& root, const QStringList& path, const QJsonValue& value);

bool boolAt(const QJsonObject& root, const QStringList& path, bool fallback);
int32_t intAt(const QJsonObject& root, const QStringList& path, int32_t fallback);
QString stringAt(const QJsonObject& root, const QStringList& path, const QString& fallback);

// True for the 64-digit hex form of a 32-byte key (the other stored form is base64).
bool isHexKeyText(const QString& text);

} // namespace host::settings_tree

#endif // HOST_SETTINGS_TREE_H
