// The user-interface process of a login session may send anything on its link: every buffer
// must be parsed and handled (or refused) without harm by the user session's UI link and the
// user session behind it.

#include "base/sys/scoped_sys_root.h"
#include "host/system_settings.h"
#include "host/user_session/ui_link.h"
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
    static host::UiLink* link = []() {
        qInstallMessageHandler(&dropMessage);
        host::SystemSettings::setDefaultFolderForTesting(settings_dir.path());
        auto* session = new host::UserSession(1, nullptr, nullptr);
        return session->findChild<host::UiLink*>();
    }();

    const QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    link->onMessageReceived(buffer);
    return 0;
}
