// The child process of the IPC tests: connects to the channel named by "--channel_id", first
// sends "shm:<id>" with a shared-memory block it filled with the pattern i % 251, then echoes
// every message it receives until the channel closes. The message "shrink" makes it truncate
// its block to nothing, as a misbehaving creator would, and answer "shrunk" instead.

#include "base/asio_event_dispatcher.h"
#include "base/ipc/ipc_channel.h"
#include "base/ipc/shared_memory.h"
#include "base/logging.h"

#include <QCoreApplication>
#include <QStringList>

#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(base::messageHandler);

    const QStringList arguments = application.arguments();
    const qsizetype index = arguments.indexOf(QStringLiteral("--channel_id"));
    if (index < 0 || index + 1 >= arguments.size())
        return 2;

    constexpr size_t kBlockSize = 65536;
    std::unique_ptr<base::SharedMemory> memory =
        base::SharedMemory::create(base::SharedMemory::Mode::READ_WRITE, kBlockSize);
    if (!memory)
        return 3;
    uint8_t* bytes = static_cast<uint8_t*>(memory->data());
    for (size_t i = 0; i < kBlockSize; ++i)
        bytes[i] = static_cast<uint8_t>(i % 251);

    base::IpcChannel channel;
    if (!channel.connectTo(arguments[index + 1]))
        return 4;

    QObject::connect(&channel, &base::IpcChannel::sig_messageReceived, &channel,
                     [&channel, &memory](const QByteArray& buffer)
    {
        if (buffer == "shrink")
        {
            // Whether the system lets it or not: the reader must survive either way.
            [[maybe_unused]] const int result = ::ftruncate(memory->handle(), 0);
            channel.send(QByteArrayLiteral("shrunk"));
            return;
        }
        channel.send(buffer);
    });
    // Queued: resume() reads at once, so a server that has already closed the channel is seen
    // before the event loop runs, when quit() would do nothing.
    QObject::connect(&channel, &base::IpcChannel::sig_disconnected,
                     &application, &QCoreApplication::quit, Qt::QueuedConnection);

    channel.sendWithSharedMemory(QByteArrayLiteral("shm:") + QByteArray::number(memory->id()), memory->id());
    channel.resume();
    return application.exec();
}
