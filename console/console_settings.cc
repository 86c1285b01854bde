#include "console/console_settings.h"

#include "base/json_settings_format.h"

#include <QDir>

namespace console {

std::unique_ptr<QSettings> consoleSettings()
{
    return std::make_unique<QSettings>(base::JsonSettingsFormat::format(), QSettings::UserScope,
                                       QStringLiteral("kelto"), QStringLiteral("console"));
}

QString lastDirectory()
{
    return consoleSettings()->value(QStringLiteral("LastDirectory"), QDir::homePath()).toString();
}

void setLastDirectory(const QString& directory)
{
    consoleSettings()->setValue(QStringLiteral("LastDirectory"), directory);
}

} // namespace console
