// A client may send anything on a port-forwarding session: each input is split into messages
// (a length byte before each) and fed to a fresh session, which must handle or refuse every
// one without harm. Requests are pointed at 127.0.0.1 so that no name is looked up and
// nothing outside the machine is reached.

#include "base/thread.h"
#include "host/tools/client_session_port_forwarding.h"
#include "proto/port_forwarding.pb.h"

#include <QByteArray>
#include <QMetaObject>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace host {

// Delivers messages as the session's channel would.
struct ClientSessionPortForwardingFuzzAccess
{
    static void feed(const uint8_t* data, size_t size)
    {
        ClientSessionPortForwarding session(nullptr);
        session.onStarted();
        size_t offset = 0;
        while (offset < size)
        {
            const size_t length = std::min<size_t>(data[offset], size - offset - 1);
            ++offset;
            QByteArray buffer(reinterpret_cast<const char*>(data + offset), static_cast<qsizetype>(length));
            offset += length;

            proto::port_forwarding::ClientToHost message;
            if (message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())) &&
                message.has_request())
            {
                message.mutable_request()->set_remote_host("127.0.0.1");
                buffer = QByteArray::fromStdString(message.SerializeAsString());
            }
            session.onReceived(buffer);
        }
    }
};

} // namespace host

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The session's socket belongs to an asio dispatcher's thread: everything runs there.
    static QObject* context = []() {
        qInstallMessageHandler(&dropMessage);
        auto* thread = new base::Thread(base::Thread::ASIO_DISPATCHER);
        thread->start();
        auto* object = new QObject();
        object->moveToThread(thread);
        return object;
    }();

    QMetaObject::invokeMethod(context, [data, size]() { host::ClientSessionPortForwardingFuzzAccess::feed(data, size); },
                              Qt::BlockingQueuedConnection);
    return 0;
}
