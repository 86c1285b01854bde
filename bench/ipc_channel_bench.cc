// The local link between the service and an agent (base::IpcChannel) at the file agent's pace:
// one 256 KiB message one way, a two-byte answer the other way, the next message only after the
// answer ("upload"), or the reverse ("download"). Both ends are event driven on threads of their
// own, as the service's session thread and the agent are.
//
// Baseline, measured in the same run and interleaved with it (64 round trips of each in turn):
// the same round trips over a plain Unix socket pair with blocking reads and writes on two
// threads, the least any local stream link can cost. Reported per direction: MB/s of both and
// the ratio link / plain socket (1.0: the channel adds nothing).
//
// Usage: kelto_ipc_channel_bench [round trips per direction (2048)]

#include "base/ipc/ipc_channel.h"
#include "base/ipc/ipc_server.h"
#include "bench/bench_worker.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSemaphore>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype kLarge = 262144;
constexpr int kChunk = 64;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A server end that answers every message and a client end that sends the next message when
// the answer arrives, each on its own asio thread.
class LinkPingPong
{
public:
    bool start()
    {
        const QString id = base::IpcServer::createUniqueId();
        bool started = false;
        server_worker_.run([&]() {
            server_ = new base::IpcServer();
            QObject::connect(server_, &base::IpcServer::sig_newConnection, server_, [this]() {
                while (server_->hasPendingConnections())
                {
                    std::unique_ptr<base::IpcChannel> channel = server_->nextPendingConnection();
                    if (!channel || server_end_)
                        continue;
                    server_end_ = channel.release();
                    QObject::connect(server_end_, &base::IpcChannel::sig_messageReceived, server_end_,
                                     [this](const QByteArray& buffer) {
                                         server_end_->send(buffer.size() == kLarge ? small_ : large_);
                                     });
                    server_end_->resume();
                    connected_.release();
                }
            });
            started = server_->start(id);
        });
        if (!started)
            return false;

        bool connected = false;
        client_worker_.run([&]() {
            client_ = new base::IpcChannel();
            connected = client_->connectTo(id);
            QObject::connect(client_, &base::IpcChannel::sig_messageReceived, client_,
                             [this](const QByteArray&) {
                                 if (--remaining_ > 0)
                                     client_->send(request_);
                                 else
                                     done_.release();
                             });
            client_->resume();
        });
        return connected && connected_.tryAcquire(1, 10000);
    }

    ~LinkPingPong()
    {
        client_worker_.run([this]() { delete client_; });
        server_worker_.run([this]() {
            delete server_end_;
            delete server_;
        });
    }

    // |count| round trips with the large message going to the server (|upload|) or coming back.
    bool run(int count, bool upload)
    {
        client_worker_.run([&]() {
            request_ = upload ? large_ : small_;
            remaining_ = count;
            client_->send(request_);
        });
        return done_.tryAcquire(1, 60000);
    }

private:
    bench::Worker server_worker_;
    bench::Worker client_worker_;
    base::IpcServer* server_ = nullptr;
    base::IpcChannel* server_end_ = nullptr;
    base::IpcChannel* client_ = nullptr;
    const QByteArray large_ = QByteArray(kLarge, 'x');
    const QByteArray small_ = QByteArray("ok");
    QByteArray request_;
    int remaining_ = 0;
    QSemaphore connected_;
    QSemaphore done_;
};

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool readAll(int fd, char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t read = ::read(fd, data, size);
        if (read <= 0)
            return false;
        data += read;
        size -= static_cast<size_t>(read);
    }
    return true;
}

// Sends one message with its 4-byte size field and reads one back.
bool exchange(int fd, const QByteArray& message, QByteArray* buffer)
{
    const uint32_t size = static_cast<uint32_t>(message.size());
    if (!writeAll(fd, reinterpret_cast<const char*>(&size), sizeof(size)) ||
        !writeAll(fd, message.constData(), static_cast<size_t>(message.size())))
        return false;
    uint32_t answer = 0;
    if (!readAll(fd, reinterpret_cast<char*>(&answer), sizeof(answer)) || answer > kLarge)
        return false;
    buffer->resize(answer);
    return readAll(fd, buffer->data(), answer);
}

// The same round trips over a plain socket pair: blocking reads and writes, default buffers.
class SocketPingPong
{
public:
    bool start()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0)
            return false;
        server_ = std::thread([this]() {
            QByteArray buffer(kLarge, Qt::Uninitialized);
            for (;;)
            {
                uint32_t size = 0;
                if (!readAll(fds_[1], reinterpret_cast<char*>(&size), sizeof(size)) || size > kLarge ||
                    !readAll(fds_[1], buffer.data(), size))
                    return;
                const QByteArray& answer = size == kLarge ? small_ : large_;
                const uint32_t answer_size = static_cast<uint32_t>(answer.size());
                if (!writeAll(fds_[1], reinterpret_cast<const char*>(&answer_size), sizeof(answer_size)) ||
                    !writeAll(fds_[1], answer.constData(), static_cast<size_t>(answer.size())))
                    return;
            }
        });
        return true;
    }

    ~SocketPingPong()
    {
        if (server_.joinable())
        {
            ::shutdown(fds_[0], SHUT_RDWR);
            server_.join();
        }
        ::close(fds_[0]);
        ::close(fds_[1]);
    }

    bool run(int count, bool upload)
    {
        QByteArray buffer(kLarge, Qt::Uninitialized);
        for (int i = 0; i < count; ++i)
        {
            if (!exchange(fds_[0], upload ? large_ : small_, &buffer))
                return false;
        }
        return true;
    }

private:
    int fds_[2] = { -1, -1 };
    std::thread server_;
    const QByteArray large_ = QByteArray(kLarge, 'x');
    const QByteArray small_ = QByteArray("ok");
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int round_trips = argc > 1 ? std::max(kChunk, QByteArray(argv[1]).toInt()) : 2048;

    QTemporaryDir ipc_dir;
    if (!ipc_dir.isValid())
        return 1;
    qputenv("KELTO_IPC_DIR", ipc_dir.path().toLocal8Bit());

    LinkPingPong link;
    SocketPingPong plain;
    if (!link.start() || !plain.start())
    {
        std::fprintf(stderr, "cannot set up the links\n");
        return 1;
    }

    for (const bool upload : { true, false })
    {
        double link_s = 0;
        double plain_s = 0;
        int done = 0;
        for (int chunk = 0; done < round_trips; ++chunk, done += kChunk)
        {
            // Taking turns at going first.
            for (int turn = 0; turn < 2; ++turn)
            {
                const bool link_turn = (turn == 0) == (chunk % 2 == 0);
                const Clock::time_point start = Clock::now();
                const bool ok = link_turn ? link.run(kChunk, upload) : plain.run(kChunk, upload);
                if (!ok)
                {
                    std::fprintf(stderr, "round trips failed\n");
                    return 1;
                }
                (link_turn ? link_s : plain_s) += seconds(start);
            }
        }
        const double mb = static_cast<double>(done) * kLarge / 1e6;
        std::printf("%-8s %d round trips of 256 KiB: link %.1f MB/s, plain socket %.1f MB/s, link / plain %.2f\n",
                    upload ? "upload" : "download", done, mb / link_s, mb / plain_s, plain_s / link_s);
    }
    return 0;
}
