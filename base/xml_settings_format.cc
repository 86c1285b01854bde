#include "base/xml_settings_format.h"

#include <QDataStream>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace base {

namespace {

// Version 19 of the data stream: what the files written by earlier releases used for values of
// type "variant".
constexpr int kDataStreamVersion = 19;
static_assert(QDataStream::Qt_5_15 == kDataStreamVersion);

const QString kRootElement = QStringLiteral("settings");
const QString kGroupElement = QStringLiteral("group");
const QString kValueElement = QStringLiteral("value");
const QString kNameAttribute = QStringLiteral("name");
const QString kTypeAttribute = QStringLiteral("type");

const QString kTypeInvalid = QStringLiteral("invalid");
const QString kTypeBytes = QStringLiteral("bytes");
const QString kTypeRect = QStringLiteral("rect");
const QString kTypeSize = QStringLiteral("size");
const QString kTypePoint = QStringLiteral("point");
const QString kTypeVariant = QStringLiteral("variant");

// Decimal integers of |text| split at spaces; empty when there are not exactly |count|. A part
// that is not a 32-bit number counts as 0.
QList<int> numbers(const QString& text, qsizetype count)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != count)
        return {};

    QList<int> result;
    result.reserve(count);
    for (const QString& part : parts)
        result.append(part.toInt(nullptr, 10));
    return result;
}

} // namespace

// static
QSettings::Format XmlSettingsFormat::format()
{
    static const QSettings::Format kFormat =
        QSettings::registerFormat(QStringLiteral("conf"), &XmlSettingsFormat::read,
                                  &XmlSettingsFormat::write, Qt::CaseSensitive);
    return kFormat;
}

// static
bool XmlSettingsFormat::read(QIODevice& device, QSettings::SettingsMap& map)
{
    QXmlStreamReader xml(&device);
    QStringList segments;
    QString type;
    bool root_seen = false;

    while (!xml.atEnd())
    {
        switch (xml.readNext())
        {
            case QXmlStreamReader::StartElement:
            {
                if (xml.name() == kRootElement)
                {
                    root_seen = true;
                    break;
                }
                if (!root_seen)
                    return false;

                const QXmlStreamAttributes attributes = xml.attributes();
                const QString name = attributes.value(kNameAttribute).toString();
                if (name.isEmpty())
                    return false;

                segments.append(name);
                type = attributes.value(kTypeAttribute).toString();
                break;
            }

            case QXmlStreamReader::EndElement:
                if (!segments.isEmpty())
                    segments.removeLast();
                break;

            case QXmlStreamReader::Characters:
            {
                if (xml.isWhitespace())
                    break;
                const QString key = segments.join(QLatin1Char('/'));
                if (key.isEmpty())
                    return false;
                map.insert(key, stringToVariant(xml.text().toString(), type));
                break;
            }

            default:
                break;
        }
    }

    return !xml.hasError();
}

// static
bool XmlSettingsFormat::write(QIODevice& device, const QSettings::SettingsMap& map)
{
    QXmlStreamWriter xml(&device);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(kRootElement);

    QStringList previous;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
    {
        const QStringList segments = it.key().split(QLatin1Char('/'), Qt::SkipEmptyParts);

        qsizetype common = 0;
        while (common < segments.size() && common < previous.size() &&
               segments[common] == previous[common])
        {
            ++common;
        }

        // A key that opens no element of its own (empty, or equal to the previous key once empty
        // segments are dropped) would put its text into another element or the root and make the
        // whole file unreadable. QSettings never hands over such keys; skip them if it ever does.
        if (common == segments.size())
            continue;

        for (qsizetype i = common; i < previous.size(); ++i)
            xml.writeEndElement();

        for (qsizetype i = common; i < segments.size(); ++i)
        {
            xml.writeStartElement(i + 1 < segments.size() ? kGroupElement : kValueElement);
            xml.writeAttribute(kNameAttribute, segments[i]);
        }

        QString type;
        const QString text = variantToString(it.value(), &type);
        if (!type.isEmpty())
            xml.writeAttribute(kTypeAttribute, type);
        if (!text.isEmpty())
            xml.writeCharacters(text);

        previous = segments;
    }

    for (qsizetype i = 0; i < previous.size(); ++i)
        xml.writeEndElement();

    xml.writeEndElement();
    xml.writeEndDocument();
    return !xml.hasError();
}

// static
QString XmlSettingsFormat::variantToString(const QVariant& value, QString* type)
{
    type->clear();

    switch (value.typeId())
    {
        case QMetaType::UnknownType:
            *type = kTypeInvalid;
            return QString();

        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QString:
        case QMetaType::QKeySequence:
            return value.toString();

        case QMetaType::QByteArray:
            *type = kTypeBytes;
            return QString::fromLatin1(value.toByteArray().toHex());

        case QMetaType::QRect:
        {
            *type = kTypeRect;
            const QRect rect = value.toRect();
            return QString::asprintf("%d %d %d %d", rect.x(), rect.y(), rect.width(),
                                     rect.height());
        }

        case QMetaType::QSize:
        {
            *type = kTypeSize;
            const QSize size = value.toSize();
            return QString::asprintf("%d %d", size.width(), size.height());
        }

        case QMetaType::QPoint:
        {
            *type = kTypePoint;
            const QPoint point = value.toPoint();
            return QString::asprintf("%d %d", point.x(), point.y());
        }

        default:
        {
            *type = kTypeVariant;
            QByteArray buffer;
            QDataStream stream(&buffer, QIODevice::WriteOnly);
            stream.setVersion(kDataStreamVersion);
            stream << value;
            return QString::fromLatin1(buffer.toHex());
        }
    }
}

// static
QVariant XmlSettingsFormat::stringToVariant(const QString& text, const QString& type)
{
    if (type == kTypeBytes)
        return QByteArray::fromHex(text.toLatin1());

    if (type == kTypeVariant)
    {
        const QByteArray buffer = QByteArray::fromHex(text.toLatin1());
        QDataStream stream(buffer);
        stream.setVersion(kDataStreamVersion);
        QVariant value;
        stream >> value;
        return value;
    }

    if (type == kTypeRect)
    {
        const QList<int> parts = numbers(text, 4);
        if (parts.isEmpty())
            return text;
        return QRect(parts[0], parts[1], parts[2], parts[3]);
    }

    if (type == kTypeSize)
    {
        const QList<int> parts = numbers(text, 2);
        if (parts.isEmpty())
            return text;
        return QSize(parts[0], parts[1]);
    }

    if (type == kTypePoint)
    {
        const QList<int> parts = numbers(text, 2);
        if (parts.isEmpty())
            return text;
        return QPoint(parts[0], parts[1]);
    }

    if (type == kTypeInvalid)
        return QVariant();

    return text;
}

} // namespace base
