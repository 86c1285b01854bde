// The user-interface process of a login session may send anything on its link: every buffer
// must be parsed and handled (or refused) without harm by the user session.

#include "base/sys/scoped_sys_root.h"
#include "host/system_settings.h"
#include "host/user_session/user_session.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static base::sys::ScopedSysRoot root;
    static QTemporaryDir settings_dir;
    static host::UserSession* session = []() {
        qInstallMessageHandler(&dropMessage);
        host::SystemSettings::setDefaultFolderForTesting(settings_dir.path());
        return new host::UserSession(1, nullptr, nullptr);
    }();

    const QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QMetaObject::invokeMethod(session, "onIpcMessageReceived", Qt::DirectConnection, Q_ARG(QByteArray, buffer));
    return 0;
}
