// The settings file is written by user-interface processes and read by the service: any
// content must load and read without harm.

#include "base/peer/user_list.h"
#include "host/system_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("settings.json"));

    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    host::SystemSettings settings(path);
    settings.load();
    volatile int64_t sink = 0;
    sink += settings.tcpPort() + settings.isHostEnabled() + settings.passwordMode();
    sink += settings.oneTimePasswordExpire().count() + settings.oneTimePasswordLength();
    sink += settings.oneTimePasswordCharacters() + settings.autoConfirmationInterval().count();
    sink += settings.routerPublicKey().size() + settings.routerAddress().size() + settings.routerPort();
    sink += settings.passwordHash().size() + settings.updateServer().size();
    sink += static_cast<int>(settings.preferredVideoCapturer());
    const std::unique_ptr<base::UserList> users = settings.userList();
    sink += users->list().size() + users->seedKey().size();
    settings.setRouterAddress(QStringLiteral("router"));
    settings.setTcpPort(1);
    (void)sink;
    return 0;
}
