// The tray window's keys live in the shared settings file, which any administrator's process
// may have written: any content must read without harm, and a sync must either keep the file
// as it was (it did not parse) or keep every key it had.

#include "host/user_settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(input);
    }

    host::UserSettings settings(path);
    volatile int64_t sink = settings.locale().size() + settings.oneTimeSessions();
    (void)sink;
    settings.setOneTimeSessions(5);
    const bool written = settings.sync();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        abort();
    const QByteArray after = file.readAll();
    if (!written && after != input)
        abort();
    if (written)
    {
        const QJsonObject before = QJsonDocument::fromJson(input).object();
        const QJsonObject now = QJsonDocument::fromJson(after).object();
        for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        {
            if (it.key() != QLatin1String(host::UserSettings::kOneTimeSessionsKey) &&
                now.value(it.key()) != it.value())
            {
                abort();
            }
        }
    }
    return 0;
}
