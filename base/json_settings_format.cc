#include "base/json_settings_format.h"

#include "base/logging.h"
#include "base/sys/store_file.h"

#include <QFileDevice>
#include <QIODevice>
#include <QFileInfo>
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
    if (device.size() > sys::kMaxStoreFileSize)
    {
        const auto* file = qobject_cast<const QFileDevice*>(&device);
        LOG(ERROR) << "Unable to read" << (file ? file->fileName() : QString()) << ": it holds"
                   << device.size() << "bytes, more than a store may hold";
        return false;
    }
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

    auto* file = qobject_cast<QFileDevice*>(&device);
    if (file && !mayReplace(file->fileName()))
        return false;

    const QByteArray content =
        QJsonDocument(QJsonObject::fromVariantMap(tree)).toJson(QJsonDocument::Indented);
    if (device.write(content) != content.size())
    {
        LOG(ERROR) << "Unable to save" << (file ? file->fileName() : QString()) << ":" << device.errorString();
        return false;
    }
    // A buffered write that failed shows only here: QSaveFile::commit() does not see it and
    // would rename an empty file over the store.
    if (file && !file->flush())
    {
        LOG(ERROR) << "Unable to save" << file->fileName() << ":" << file->errorString();
        return false;
    }
    return true;
}

// static
bool JsonSettingsFormat::sync(QSettings& settings)
{
    settings.sync();
    if (settings.status() != QSettings::NoError)
    {
        LOG(ERROR) << "Unable to save" << settings.fileName() << "(the cause is logged above); it keeps its previous content";
        return false;
    }
    if (!sys::syncFolderOf(settings.fileName()))
    {
        LOG(ERROR) << "Unable to sync the folder of" << settings.fileName();
        return false;
    }
    return true;
}

// static
bool JsonSettingsFormat::mayReplace(const QString& path)
{
    QString refusal;
    if (!sys::isReplaceableStoreFile(path, &refusal))
    {
        LOG(ERROR) << "Unable to save" << path << ":" << refusal;
        return false;
    }

    // QSettings writes only the keys it holds: over a file it could not read, that would be
    // the few set since. Such a file is kept aside first, so that what it held can be recovered.
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    QString reason;
    if (info.size() > sys::kMaxStoreFileSize)
    {
        reason = QStringLiteral("it holds %1 bytes, more than a store may hold").arg(info.size());
    }
    else
    {
        QByteArray content;
        QString error;
        if (sys::readStoreFile(path, &content, &error) != sys::StoreRead::OK)
            return false;
        QJsonParseError parse_error;
        if (!content.isEmpty())
        {
            QJsonDocument::fromJson(content, &parse_error);
            if (parse_error.error != QJsonParseError::NoError)
                reason = parse_error.errorString();
        }
    }
    if (reason.isEmpty())
        return true;
    return !sys::keepDamagedFile(path, reason).isEmpty();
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
