// Bytes from a stranger into an accepted channel that has not authenticated: size fields of any
// form, pings of any size, service headers, handshake garbage. The channel must answer or close,
// never touch freed memory, and never hold more unsent bytes than its caps allow, whatever the
// peer sends and whether or not the peer reads.
#include "base/asio_event_dispatcher.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/net/tcp_channel.h"
#include "base/peer/server_authenticator.h"
#include "base/thread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

struct Environment
{
    Environment()
        : thread(base::Thread::ASIO_DISPATCHER)
    {
        thread.start();
        context = std::make_unique<QObject>();
        context->moveToThread(&thread);
    }

    int argc = 1;
    char name[8] = "fuzzer";
    char* argv[2] = { name, nullptr };
    QCoreApplication application{ argc, argv };
    base::ScopedCryptoInitializer crypto;
    base::Thread thread;
    std::unique_ptr<QObject> context;
};

// The first input byte says whether the peer reads what the channel answers.
void runOnce(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const bool peer_reads = data[0] & 1;
    ++data;
    --size;

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        abort();

    asio::ip::tcp::socket socket(base::AsioEventDispatcher::currentIoContext());
    std::error_code error;
    socket.assign(asio::ip::tcp::v4(), fds[0], error);
    if (error)
        abort();

    bool closed = false;
    auto* channel = new base::TcpChannel(std::move(socket), new base::ServerAuthenticator());
    QObject::connect(channel, &base::TcpChannel::sig_errorOccurred, channel,
                     [&closed](base::TcpChannel::ErrorCode) { closed = true; });
    channel->doAuthentication();

    // The peer writes everything it has (as much as the socket takes) and then ends its side.
    size_t offset = 0;
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    char sink[65536];
    for (int pass = 0; pass < 2000 && !closed; ++pass)
    {
        if (offset < size)
        {
            const ssize_t written = send(fds[1], data + offset, size - offset, MSG_DONTWAIT);
            if (written > 0)
                offset += static_cast<size_t>(written);
            if (offset == size)
                shutdown(fds[1], SHUT_WR);
        }
        if (peer_reads)
        {
            while (recv(fds[1], sink, sizeof(sink), MSG_DONTWAIT) > 0)
            {
            }
        }
        dispatcher->processEvents(QEventLoop::AllEvents);

        // What the channel holds for a peer that does not read stays under its caps.
        if (channel->pendingMessages() > 1 + base::TcpChannel::kMaxPreAuthQueueBytes / 9)
            abort();
        if (offset == size && !peer_reads && pass > 50)
            break;
    }

    delete channel;
    close(fds[1]);
    // Posted calls of the deleted channel are dropped; let the loop see them.
    dispatcher->processEvents(QEventLoop::AllEvents);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment* environment = new Environment();
    QMetaObject::invokeMethod(
        environment->context.get(), [data, size] { runOnce(data, size); },
        Qt::BlockingQueuedConnection);
    return 0;
}
