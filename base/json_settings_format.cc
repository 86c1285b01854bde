#include "base/json_settings_format.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace base {

// static
QSettings::Format JsonSettingsFormat::format()
{
    static const QSettings::Format kFormat =
        QSettings::registerFormat(QStringLiteral("json"), &JsonSettingsFormat::read,
                                  &JsonSettingsFormat::write, Qt::CaseSensitive);
    return kFormat;
}

// static
bool JsonSettingsFormat::read(QIODevice& device, QSettings::SettingsMap& map)
{
    const QByteArray content = device.readAll();
    if (content.isEmpty())
        return true;

    const QJsonDocument document = QJsonDocument::fromJson(content);
    if (document.isNull())
        return false;

    if (!document.isObject())
        return true;

    readObject(document.object(), QString(), map);
    return true;
}

// static
bool JsonSettingsFormat::write(QIODevice& device, const QSettings::SettingsMap& map)
{
    QVariantMap tree;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        insertValue(tree, it.key().split(QLatin1Char('/')), it.value());

    const QByteArray content =
        QJsonDocument(QJsonObject::fromVariantMap(tree)).toJson(QJsonDocument::Indented);
    return device.write(content) == content.size();
}

// static
void JsonSettingsFormat::readObject(const QJsonObject& object, const QString& prefix,
                                    QSettings::SettingsMap& map)
{
    const QLatin1StringView marker(kBytesMarker);

    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
    {
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('/') + it.key();
        const QJsonValue value = it.value();

        if (value.isObject())
        {
            readObject(value.toObject(), key, map);
        }
        else if (value.isString())
        {
            QString text = value.toString();
            if (text.startsWith(marker))
                map.insert(key, QByteArray::fromBase64(text.mid(marker.size()).toLatin1()));
            else
                map.insert(key, std::move(text));
        }
        else
        {
            map.insert(key, value.toVariant());
        }
    }
}

// static
void JsonSettingsFormat::insertValue(QVariantMap& tree, const QStringList& segments,
                                     const QVariant& value)
{
    insertValueAt(tree, segments, 0, value);
}

// static
void JsonSettingsFormat::insertValueAt(QVariantMap& tree, const QStringList& segments,
                                       qsizetype first, const QVariant& value)
{
    const qsizetype remaining = segments.size() - first;
    if (remaining <= 0)
        return;

    const QString& name = segments[first];
    if (remaining == 1)
    {
        if (value.typeId() == QMetaType::QByteArray)
        {
            tree.insert(name, QString(QLatin1StringView(kBytesMarker) +
                                      QLatin1StringView(value.toByteArray().toBase64())));
        }
        else
        {
            tree.insert(name, value);
        }
        return;
    }

    QVariant& slot = tree[name];
    QVariantMap group;
    if (slot.typeId() == QMetaType::QVariantMap)
        group = slot.toMap();
    // Drop the slot's reference first so that |group| is the only owner and does not detach
    // into a full copy at every level.
    slot = QVariant();
    insertValueAt(group, segments, first + 1, value);
    slot = std::move(group);
}

} // namespace base
