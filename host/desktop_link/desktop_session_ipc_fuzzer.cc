// Feeds arbitrary bytes to the service's end of the agent link as messages from the agent:
// nothing an agent sends may crash the service, read outside a mapped block or keep a frame
// whose size or rectangles do not fit. One block of 64 × 64 pixels is announced first, so frame
// descriptions reach the size checks.

#include "base/asio_event_dispatcher.h"
#include "base/ipc/ipc_channel.h"
#include "base/ipc/shared_memory.h"
#include "host/desktop_link/desktop_session_ipc.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = [] {
        QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
        auto* app = new QCoreApplication(argc, argv);
        qInstallMessageHandler(quiet);
        return app;
    }();
    (void)application;

    static std::unique_ptr<base::SharedMemory> memory =
        base::SharedMemory::create(base::SharedMemory::Mode::READ_WRITE, 64 * 64 * 4);

    // An unconnected channel: what the link sends back is dropped.
    host::DesktopSessionIpc link(new base::IpcChannel());
    QObject::connect(&link, &host::DesktopSession::sig_screenCaptured, &link,
                     [](std::shared_ptr<const base::Frame> frame,
                        std::shared_ptr<const base::MouseCursor> cursor)
    {
        // Touch what a client session would read.
        if (frame)
        {
            const QRect last = QRect(QPoint(0, 0), frame->size()).adjusted(0, 0, -1, -1);
            volatile uint8_t pixel =
                frame->frameData()[last.bottom() * frame->stride() + last.right() * 4 + 3];
            (void)pixel;
        }
        if (cursor && !cursor->constImage().isEmpty())
        {
            volatile char last = cursor->constImage().back();
            (void)last;
        }
    });

    proto::internal::DesktopToService create;
    create.mutable_shared_buffer()->set_type(proto::internal::SharedBuffer::CREATE);
    create.mutable_shared_buffer()->set_shared_buffer_id(memory->id());
    const QByteArray create_buffer = QByteArray::fromStdString(create.SerializeAsString());
    QMetaObject::invokeMethod(&link, "onIpcMessageReceived", Q_ARG(QByteArray, create_buffer));

    // The input is several messages, each preceded by one length byte.
    size_t offset = 0;
    while (offset < size)
    {
        const size_t length = std::min<size_t>(data[offset], size - offset - 1);
        ++offset;
        const QByteArray buffer(reinterpret_cast<const char*>(data + offset),
                                static_cast<qsizetype>(length));
        offset += length;
        QMetaObject::invokeMethod(&link, "onIpcMessageReceived", Q_ARG(QByteArray, buffer));
        link.captureScreen();
    }
    return 0;
}
