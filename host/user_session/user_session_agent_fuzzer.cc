// The service may send anything on the user-interface link: every buffer must be parsed and
// turned into a signal (or refused) without harm by the agent, and the client list must stay
// consistent whatever sequence of connect and disconnect events arrives.

#include "host/user_session/user_session_agent.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static host::UserSessionAgent* agent = []() {
        qInstallMessageHandler(&dropMessage);
        return new host::UserSessionAgent();
    }();

    const QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QMetaObject::invokeMethod(agent, "onIpcMessageReceived", Qt::DirectConnection, Q_ARG(QByteArray, buffer));
    return 0;
}
