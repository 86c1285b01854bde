// A server under the attacks a stranger on the network can make before logging in, each figure
// with a baseline measured in the same run:
//   - memory: 150 connections that each announce a 7 MiB frame and send all of it but its last
//     byte, against 150 connections that send nothing;
//   - handshake slots: real logins (5 s each at most) while 1,024 idle connections from 200
//     addresses hold the server, reopened as soon as the server closes them, against the same
//     logins without the flood;
//   - password guessing: wrong logins a second against one account by four parallel guessers
//     (after their first ten), against the right logins a second of another account from another
//     address at the same time;
//   - half-done logins: 200 connections that each send a name (unknown or a third account's),
//     all at once, and never go on: the longest the server's thread (here also the clients')
//     went without running a 2 ms timer while their answers were worked out, and how long a
//     real login of another network took meanwhile, against the same login alone;
//   - unfinished large frames: 200 connections that each send 60,000 bytes of a 65,000-byte
//     frame before logging in, against 200 connections that send nothing.
// The server is a base::TcpServer with three SRP accounts in this process; the peers are raw
// sockets and client channels on 127.0.0.x.
//
//   hostile_bench [--guess-seconds S]

#include "base/asio_event_dispatcher.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/net/tcp_channel.h"
#include "base/net/tcp_frame.h"
#include "base/net/tcp_server.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"
#include "base/proto_helpers.h"
#include "bench/bench_memory.h"
#include "proto/key_exchange.pb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <asio/ip/tcp.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void pump(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done() && !deadline.hasExpired())
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void raiseDescriptorLimit()
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A non-blocking TCP socket from 127.0.0.|source| to the server; -1 on failure.
int rawConnect(uint16_t port, int source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(source));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 &&
         errno != EINPROGRESS))
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server has closed |fd| (or reset it).
bool closedByServer(int fd)
{
    pollfd entry{ fd, POLLIN, 0 };
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    char byte;
    const ssize_t count = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// One SRP login from 127.0.0.|source|; |done| gets whether it was admitted.
class Login : public QObject
{
public:
    Login(uint16_t port, int source, const QString& user, const QString& password,
          std::function<void(bool)> done)
        : done_(std::move(done))
    {
        auto* authenticator = new base::ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName(user);
        authenticator->setPassword(password);
        authenticator->setSessionType(1);

        asio::ip::tcp::socket socket(base::AsioEventDispatcher::currentIoContext());
        std::error_code error;
        socket.open(asio::ip::tcp::v4(), error);
        if (!error)
        {
            socket.bind(asio::ip::tcp::endpoint(
                            asio::ip::make_address_v4(0x7F000000u | static_cast<uint32_t>(source)), 0),
                        error);
        }
        if (!error)
        {
            socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                           error);
        }
        if (error)
        {
            delete authenticator;
            finished_ = true;
            return;
        }
        channel_ = new base::TcpChannel(std::move(socket), authenticator);
        channel_->setParent(this);
        connect(channel_, &base::TcpChannel::sig_authenticated, this, [this] { finish(true); });
        connect(channel_, &base::TcpChannel::sig_errorOccurred, this,
                [this](base::TcpChannel::ErrorCode) { finish(false); });
        channel_->doAuthentication();
    }

    bool finished() const { return finished_; }

private:
    void finish(bool admitted)
    {
        if (finished_)
            return;
        finished_ = true;
        if (done_)
            done_(admitted);
    }

    QPointer<base::TcpChannel> channel_;
    std::function<void(bool)> done_;
    bool finished_ = false;
};

// Runs |count| logins one after the other, each given |limit|; returns how many got in.
int sequentialLogins(uint16_t port, int count, std::chrono::milliseconds limit,
                     const std::function<void()>& between = {})
{
    int admitted = 0;
    for (int i = 0; i < count; ++i)
    {
        bool ok = false;
        bool done = false;
        auto login = std::make_unique<Login>(port, 1, "alice", "Secret123", [&](bool result) {
            ok = result;
            done = true;
        });
        pump([&] {
            if (between)
                between();
            return done;
        }, limit);
        admitted += ok ? 1 : 0;
        login.reset();
    }
    return admitted;
}

void memoryFlood(uint16_t port)
{
    constexpr int kConnections = 150;
    size_t sent_total = 0;
    auto flood = [&](bool announce) {
        const long before = residentKiB();
        std::vector<int> fds;
        for (int i = 0; i < kConnections; ++i)
        {
            const int fd = rawConnect(port, 2 + i % 200);
            if (fd < 0)
                continue;
            fds.push_back(fd);
        }
        pump([] { return false; }, std::chrono::milliseconds(300));
        if (announce)
        {
            // 7 MiB in the frame's size field, then the frame but for its last byte; the server
            // is read while the sockets take it. A connection the server closed takes no more.
            constexpr size_t kFrame = 7 * 1024 * 1024;
            const unsigned char size_field[] = { 0x80, 0x80, 0xC0, 0x03 };
            std::vector<size_t> left(fds.size(), kFrame - 1);
            std::vector<bool> failed(fds.size(), false);
            for (size_t i = 0; i < fds.size(); ++i)
                failed[i] = ::send(fds[i], size_field, sizeof(size_field), MSG_NOSIGNAL) != 4;
            const std::vector<char> chunk(64 * 1024, 'x');
            const Clock::time_point give_up = Clock::now() + std::chrono::seconds(60);
            bool more = true;
            while (more && Clock::now() < give_up)
            {
                more = false;
                for (size_t i = 0; i < fds.size(); ++i)
                {
                    if (failed[i] || left[i] == 0)
                        continue;
                    const ssize_t sent = ::send(fds[i], chunk.data(), std::min(left[i], chunk.size()),
                                                MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (sent > 0)
                        left[i] -= static_cast<size_t>(sent);
                    else if (errno != EAGAIN && errno != EWOULDBLOCK)
                        failed[i] = true;
                    more = more || (!failed[i] && left[i] > 0);
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            for (size_t i = 0; i < fds.size(); ++i)
                sent_total += kFrame - 1 - left[i];
        }
        pump([] { return false; }, std::chrono::milliseconds(1500));
        const long after = residentKiB();
        int open = 0;
        for (int fd : fds)
        {
            open += closedByServer(fd) ? 0 : 1;
            ::close(fd);
        }
        pump([] { return false; }, std::chrono::milliseconds(500));
        return std::make_pair(after - before, open);
    };

    const auto silent = flood(false);
    const auto announced = flood(true);
    std::printf("memory: %d connections announcing 7 MiB: +%ld KiB (%d still open, %zu MiB of "
                "their frames taken); %d silent connections: +%ld KiB (%d still open); "
                "ratio %.1f\n",
                kConnections, announced.first, announced.second, sent_total >> 20, kConnections,
                silent.first, silent.second,
                silent.first > 0 ? static_cast<double>(announced.first) / silent.first : 0.0);
}

void slotFlood(uint16_t port)
{
    constexpr int kIdle = 1024;
    constexpr int kAddresses = 200;
    constexpr int kLogins = 10;
    const std::chrono::milliseconds limit(5000);

    const int baseline = sequentialLogins(port, kLogins, limit);

    std::vector<int> fds(kIdle, -1);
    int reopened = 0;
    auto refill = [&] {
        for (int i = 0; i < kIdle; ++i)
        {
            if (fds[i] >= 0 && !closedByServer(fds[i]))
                continue;
            if (fds[i] >= 0)
            {
                ::close(fds[i]);
                ++reopened;
            }
            fds[i] = rawConnect(port, 2 + i % kAddresses);
        }
    };
    refill();
    pump([] { return false; }, std::chrono::milliseconds(1000));

    Clock::time_point last_refill = Clock::now();
    const int flooded = sequentialLogins(port, kLogins, limit, [&] {
        if (Clock::now() - last_refill > std::chrono::milliseconds(100))
        {
            refill();
            last_refill = Clock::now();
        }
    });
    for (int fd : fds)
    {
        if (fd >= 0)
            ::close(fd);
    }
    pump([] { return false; }, std::chrono::milliseconds(500));

    std::printf("handshake slots: %d of %d logins within 5 s under %d idle connections from %d "
                "addresses (%d reopened); %d of %d without them\n",
                flooded, kLogins, kIdle, kAddresses, reopened, baseline, kLogins);
}

// The frame of a handshake message as a raw peer sends it.
QByteArray handshakeFrame(const google::protobuf::MessageLite& message)
{
    const QByteArray payload = base::protoToBytes(message);
    QByteArray frame;
    base::TcpFrame::appendSizeField(static_cast<uint32_t>(payload.size()), &frame);
    return frame + payload;
}

bool sendAll(int fd, const QByteArray& bytes)
{
    return ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) ==
           bytes.size();
}

bool readable(int fd)
{
    pollfd entry{ fd, POLLIN, 0 };
    return ::poll(&entry, 1, 0) == 1;
}

// Milliseconds one real login of bob from 127.0.1.|source| takes; -1 when refused or late.
double timedLogin(uint16_t port, int source)
{
    bool done = false;
    bool ok = false;
    const Clock::time_point start = Clock::now();
    Clock::time_point end;
    auto login = std::make_unique<Login>(port, 256 + source, "bob", "Other456", [&](bool result) {
        ok = result;
        done = true;
        end = Clock::now();
    });
    pump([&] { return done; }, std::chrono::seconds(30));
    return ok ? std::chrono::duration<double, std::milli>(end - start).count() : -1.0;
}

void halfHandshakes(uint16_t port)
{
    constexpr int kConnections = 200;
    const double alone_ms = timedLogin(port, 1);

    proto::key_exchange::ClientHello hello;
    hello.set_encryption(proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305);
    hello.set_identify(proto::key_exchange::IDENTIFY_SRP);
    const QByteArray hello_frame = handshakeFrame(hello);

    // Every connection gets as far as the server's hello first.
    std::vector<int> fds;
    for (int i = 0; i < kConnections; ++i)
    {
        const int fd = rawConnect(port, 2 + i % 50);
        if (fd >= 0)
            fds.push_back(fd);
    }
    pump([] { return false; }, std::chrono::milliseconds(300));
    for (int fd : fds)
        sendAll(fd, hello_frame);
    pump([&] { return std::all_of(fds.begin(), fds.end(), readable); }, std::chrono::seconds(10));
    std::vector<char> sink(64 * 1024);
    for (int fd : fds)
        ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);

    // Then all send a name at once; a real login of another network follows at once.
    int longest_gap_ms = 0;
    Clock::time_point last_tick = Clock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longest_gap_ms = std::max<int>(
            longest_gap_ms,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last_tick).count()));
        last_tick = now;
    });
    ticker.start(2);
    const Clock::time_point start = Clock::now();
    last_tick = start;
    for (size_t i = 0; i < fds.size(); ++i)
    {
        proto::key_exchange::SrpIdentify identify;
        identify.set_username((i % 2) ? "carol" : "nobody" + std::to_string(i));
        sendAll(fds[i], handshakeFrame(identify));
    }
    const double flooded_ms = timedLogin(port, 2);
    pump([&] { return std::all_of(fds.begin(), fds.end(), readable); }, std::chrono::seconds(60));
    const double all_answered_s = std::chrono::duration<double>(Clock::now() - start).count();
    ticker.stop();
    for (int fd : fds)
        ::close(fd);
    pump([] { return false; }, std::chrono::milliseconds(500));

    std::printf("half-done logins: %zu names sent at once, all answered in %.2f s; longest "
                "stall of the server's thread %d ms; a real login of another network %.0f ms "
                "meanwhile, %.0f ms alone\n",
                fds.size(), all_answered_s, longest_gap_ms, flooded_ms, alone_ms);
}

void largeFrames(uint16_t port)
{
    constexpr int kConnections = 200;
    QByteArray frame;
    base::TcpFrame::appendSizeField(65000, &frame);
    frame += QByteArray(60000, 'x');

    auto flood = [&](bool send) {
        const long before = residentKiB();
        std::vector<int> fds;
        for (int i = 0; i < kConnections; ++i)
        {
            const int fd = rawConnect(port, 2 + i % 50);
            if (fd >= 0)
                fds.push_back(fd);
        }
        pump([] { return false; }, std::chrono::milliseconds(300));
        if (send)
        {
            std::vector<qsizetype> sent(fds.size(), 0);
            const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
            bool more = true;
            while (more && Clock::now() < give_up)
            {
                more = false;
                for (size_t i = 0; i < fds.size(); ++i)
                {
                    if (sent[i] < 0 || sent[i] == frame.size())
                        continue;
                    const ssize_t count =
                        ::send(fds[i], frame.constData() + sent[i],
                               static_cast<size_t>(frame.size() - sent[i]), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (count > 0)
                        sent[i] += count;
                    else if (errno != EAGAIN && errno != EWOULDBLOCK)
                        sent[i] = -1;
                    more = more || (sent[i] >= 0 && sent[i] < frame.size());
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
        }
        pump([] { return false; }, std::chrono::milliseconds(1500));
        const long after = residentKiB();
        int open = 0;
        for (int fd : fds)
        {
            open += closedByServer(fd) ? 0 : 1;
            ::close(fd);
        }
        pump([] { return false; }, std::chrono::milliseconds(500));
        return std::make_pair(after - before, open);
    };

    const auto silent = flood(false);
    const auto large = flood(true);
    std::printf("unfinished frames: %d connections with 60,000 of 65,000 bytes: +%ld KiB (%d still "
                "open); %d silent connections: +%ld KiB (%d still open)\n",
                kConnections, large.first, large.second, kConnections, silent.first, silent.second);
}

void guessing(uint16_t port, int seconds)
{
    constexpr int kGuessers = 4;
    int guesses = 0;
    int guesses_after_ten = 0;
    Clock::time_point tenth;
    int others = 0;
    int others_failed = 0;
    std::vector<std::unique_ptr<Login>> logins;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);

    std::function<void()> guess = [&] {
        if (Clock::now() >= end)
            return;
        logins.push_back(std::make_unique<Login>(port, 3, "alice", "wrong-guess", [&](bool) {
            ++guesses;
            if (guesses == 10)
                tenth = Clock::now();
            else if (guesses > 10)
                ++guesses_after_ten;
            QMetaObject::invokeMethod(qApp, guess, Qt::QueuedConnection);
        }));
    };
    std::function<void()> other = [&] {
        if (Clock::now() >= end)
            return;
        logins.push_back(std::make_unique<Login>(port, 4, "bob", "Other456", [&](bool ok) {
            (ok ? others : others_failed) += 1;
            QMetaObject::invokeMethod(qApp, other, Qt::QueuedConnection);
        }));
    };

    // The other account alone first.
    const Clock::time_point alone_end = Clock::now() + std::chrono::seconds(2);
    int alone = 0;
    std::function<void()> other_alone = [&] {
        if (Clock::now() >= alone_end)
            return;
        logins.push_back(std::make_unique<Login>(port, 4, "bob", "Other456", [&](bool ok) {
            alone += ok ? 1 : 0;
            QMetaObject::invokeMethod(qApp, other_alone, Qt::QueuedConnection);
        }));
    };
    other_alone();
    pump([&] { return Clock::now() >= alone_end + std::chrono::milliseconds(500); },
         std::chrono::seconds(10));

    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kGuessers; ++i)
        guess();
    other();
    pump([&] { return Clock::now() >= end; }, std::chrono::seconds(seconds + 5));
    const double span = std::chrono::duration<double>(end - start).count();
    const double after_ten_span =
        guesses >= 10 ? std::chrono::duration<double>(end - tenth).count() : 0.0;
    logins.clear();

    std::printf("guessing: %.1f wrong logins/s on one account after the first ten "
                "(%d in %.1f s, %d guessers); meanwhile another account %.1f logins/s "
                "(%d failed), alone %.1f logins/s\n",
                after_ten_span > 0 ? guesses_after_ten / after_ten_span : 0.0, guesses, span,
                kGuessers, others / span, others_failed, alone / 2.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    QCoreApplication application(argc, argv);
    base::ScopedCryptoInitializer crypto_initializer;
    raiseDescriptorLimit();

    int guess_seconds = 10;
    const QStringList args = application.arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
    {
        if (args[i] == QStringLiteral("--guess-seconds"))
            guess_seconds = args[i + 1].toInt();
    }

    auto users = std::make_shared<base::UserList>();
    for (const auto& [name, password] :
         { std::pair<const char*, const char*>{ "alice", "Secret123" }, { "bob", "Other456" },
           { "carol", "Third789" } })
    {
        base::User user = base::User::create(name, password);
        user.sessions = 1;
        user.flags = base::User::FLAG_ENABLED;
        users->add(user);
    }

    base::TcpServer server;
    server.setUserList(users);
    QObject::connect(&server, &base::TcpServer::sig_newConnection, &server, [&server] {
        while (server.hasPendingConnections())
            server.nextPendingConnection()->deleteLater();
    });
    if (!server.start(0, QStringLiteral("127.0.0.1")))
    {
        std::printf("the server did not start\n");
        return 1;
    }
    const uint16_t port = server.localPort();

    memoryFlood(port);
    largeFrames(port);
    slotFlood(port);
    guessing(port, guess_seconds);
    // Last: half of its names are a real account's (carol, used nowhere else), whose abandoned
    // logins count as failures.
    halfHandshakes(port);
    return 0;
}
