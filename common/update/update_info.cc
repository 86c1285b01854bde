#include "common/update/update_info.h"

#include "base/logging.h"
#include "common/build_version.h"

#include <QXmlStreamReader>

namespace common {

// static
UpdateInfo UpdateInfo::fromXml(const QByteArray& xml)
{
    UpdateInfo info;

    if (xml.isEmpty())
    {
        LOG(INFO) << "Empty XML buffer";
        return info;
    }

    LOG(INFO) << "XML:" << QString::fromUtf8(xml);

    if (!xml.startsWith('<'))
        return info;

    QXmlStreamReader reader(xml);
    while (!reader.atEnd() && !reader.hasError())
    {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("update"))
            continue;

        // A scan starts at this element and runs up to the next end element; the names below
        // may sit at any depth and the last occurrence of each wins.
        while (!reader.atEnd() && !reader.hasError() &&
               reader.tokenType() != QXmlStreamReader::EndElement)
        {
            if (reader.tokenType() == QXmlStreamReader::StartElement)
            {
                const QString name = reader.name().toString();
                if (name == QLatin1String("version") || name == QLatin1String("description") ||
                    name == QLatin1String("url"))
                {
                    QString value;
                    if (reader.readNext() == QXmlStreamReader::Characters)
                        value = reader.text().toString();

                    if (name == QLatin1String("version"))
                        info.version_ = QVersionNumber::fromString(value);
                    else if (name == QLatin1String("description"))
                        info.description_ = value;
                    else
                        info.url_ = value;

                    // An element without text: its end ends the scan.
                    if (reader.tokenType() == QXmlStreamReader::EndElement)
                        break;
                }
            }
            reader.readNext();
        }
    }

    if (reader.hasError())
    {
        LOG(ERROR) << "Error parsing XML:" << reader.errorString();
        return info;
    }
    if (info.description_.size() > kMaxDescriptionLength)
    {
        LOG(ERROR) << "Too many characters in description";
        return info;
    }
    if (info.url_.size() < kMinUrlLength || info.url_.size() > kMaxUrlLength)
    {
        LOG(ERROR) << "Incorrect number of characters in URL";
        return info;
    }

    info.valid_ = true;
    return info;
}

bool UpdateInfo::isNewerThanCurrent() const
{
    if (!valid_ || version_.isNull())
        return false;
    return QVersionNumber::compare(version_, currentVersion()) > 0;
}

// static
QVersionNumber UpdateInfo::currentVersion()
{
    return QVersionNumber(KELTO_VERSION_MAJOR, KELTO_VERSION_MINOR, KELTO_VERSION_PATCH);
}

} // namespace common
