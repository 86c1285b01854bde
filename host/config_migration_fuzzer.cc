// Old configuration files come from earlier installations and may be damaged or edited by
// hand: any document must migrate without harm.

#include "host/config_migration.h"
#include "host/system_settings.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const bool configured = []() {
        host::SystemSettings::setDefaultFolderForTesting(dir.path());
        return true;
    }();
    (void)configured;

    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    host::migrateSettings(document);
    return 0;
}
