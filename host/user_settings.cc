#include "host/user_settings.h"

#include "base/logging.h"
#include "host/system_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

#include <cmath>
#include <limits>
#include <optional>

namespace host {

namespace {

// The file's top-level object; an empty object for a missing file; nullopt when the file exists
// but cannot be read or its top level is not a JSON object.
std::optional<QJsonObject> readObject(const QString& file_path)
{
    if (!QFileInfo::exists(file_path))
        return QJsonObject();

    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

const char UserSettings::kLocaleKey[] = "user/Locale";
const char UserSettings::kOneTimeSessionsKey[] = "user/OneTimeSessions";

UserSettings::UserSettings()
    : UserSettings(SystemSettings::defaultFilePath())
{
}

UserSettings::UserSettings(const QString& file_path)
    : file_path_(file_path)
{
    root_ = readObject(file_path_).value_or(QJsonObject());
}

UserSettings::~UserSettings()
{
    sync();
}

QString UserSettings::locale() const
{
    const QJsonValue value = changed_.contains(QLatin1String(kLocaleKey))
        ? changed_.value(QLatin1String(kLocaleKey))
        : root_.value(QLatin1String(kLocaleKey));
    if (value.isString())
        return value.toString();
    return QLocale::system().bcp47Name();
}

void UserSettings::setLocale(const QString& locale)
{
    changed_.insert(QLatin1String(kLocaleKey), locale);
}

int UserSettings::oneTimeSessions() const
{
    const QJsonValue value = changed_.contains(QLatin1String(kOneTimeSessionsKey))
        ? changed_.value(QLatin1String(kOneTimeSessionsKey))
        : root_.value(QLatin1String(kOneTimeSessionsKey));
    if (value.isDouble())
    {
        const double number = value.toDouble();
        if (std::trunc(number) == number && number >= std::numeric_limits<int>::min() &&
            number <= std::numeric_limits<int>::max())
        {
            return static_cast<int>(number);
        }
    }
    return kDefaultOneTimeSessions;
}

void UserSettings::setOneTimeSessions(int sessions)
{
    changed_.insert(QLatin1String(kOneTimeSessionsKey), sessions);
}

bool UserSettings::sync()
{
    if (changed_.isEmpty())
        return true;

    // Another writer may have changed the file since construction; its keys are kept.
    std::optional<QJsonObject> current = readObject(file_path_);
    if (!current)
    {
        LOG(ERROR) << "Settings file is damaged or unreadable, user settings not saved:"
                   << file_path_;
        return false;
    }

    for (auto it = changed_.constBegin(); it != changed_.constEnd(); ++it)
        current->insert(it.key(), it.value());

    if (!SystemSettings::writeFile(file_path_, *current))
    {
        LOG(ERROR) << "Unable to write user settings:" << file_path_;
        return false;
    }

    root_ = *current;
    changed_ = QJsonObject();
    return true;
}

} // namespace host
