// The relay under load, with the peers in a second process (this program started again with
// "--client"), so the relay's threads share their process with nothing else. Both halves stay in
// this one file (about 900 lines), since each is the other's counterpart on the wire.
//
// 1. Throughput: bytes pushed one way through a relayed pair, as a ratio to a direct loopback
//    connection moving the same bytes with the same code in the same run (relayed_over_direct);
//    and 64 KiB messages between two authenticated, encrypted peers (a client channel and a
//    host channel) through the relay, as a ratio to the same peers connected directly
//    (channel_relayed_over_direct). Each is the median of five runs in turns (relayed, direct,
//    relayed, direct, ...) of the ratio of a relayed run to the direct run beside it, after one
//    run of each road that is not counted; both roads use the same ends, chunk sizes, socket
//    options and threads. The goal (0.8) is judged on relayed_over_direct, the relay's own cost:
//    between channels the encryption at the two ends sets the pace of both roads alike and hides
//    it. Beside the rates, the CPU time a byte costs: the relay's (all its threads) and the two
//    ends' on each road, which the machine's load changes far less than it changes the rates
//    (relayed_cpu_over_direct: ends plus relay over the direct ends), and its inverse, the ratio
//    the roads tend to when every core is busy (cpu_bound_relayed_over_direct); and TCP's
//    retransmitted bytes and out-of-order segments at each road's ends. The goal line gives the
//    machine's load average before and after.
// 2. Idle pairs: N pairs formed through the relay and held open; reports the pairs held
//    over the pairs asked for, the relay process's resident memory and heap bytes per pair (and
//    that over the 16 KiB of forwarding buffers a pair needs), and the throughput of one more
//    pair while they are held, as a ratio to the throughput without them.
//
// The program raises its own descriptor limit (each pair costs two descriptors on each side);
// when the hard limit is lower, it holds as many pairs as the limit leaves room for. A run that
// held fewer pairs than asked, or whose loaded stream moved nothing, measured less than it says:
// it prints FAIL on its pairs_goal line and ends with exit status 1.
//   kelto_relay_bench [--pairs 10000] [--megabytes 512]
// --megabytes is the size of one run of the plain stream; a run between channels moves a quarter
// (128 MiB at most).

#include "base/crypto/scoped_crypto_initializer.h"
#include "base/net/relay_peer.h"
#include "base/net/relay_peer_manager.h"
#include "base/net/tcp_test_util.h"
#include "base/net/tcp_channel.h"
#include "base/net/tcp_server.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/server_authenticator.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"
#include "bench/tcp_counters.h"
#include "proto/router_relay.pb.h"
#include "relay/forwarding_threads.h"
#include "relay/key_pool.h"
#include "relay/session_key.h"
#include "relay/session_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <map>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 64 * 1024;
// Runs of each road, in turns; the figures are medians over them.
constexpr int kRuns = 5;
// The goal for relayed over direct.
constexpr double kGoal = 0.8;

// Descriptors each process keeps for everything but the held pairs: the throughput pairs, the
// listeners, the event loops' own and the relay's pipes of a bulk stream.
constexpr rlim_t kSpareDescriptors = 64;

bool raiseDescriptorLimit(rlim_t wanted)
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max >= wanted)
    {
        limit.rlim_cur = wanted;
        return setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    rlimit raised = { wanted, std::max(wanted, limit.rlim_max) };
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
        return true;
    // Without the right to raise the hard limit, take what it allows.
    raised = { limit.rlim_max, limit.rlim_max };
    setrlimit(RLIMIT_NOFILE, &raised);
    return false;
}

// The pairs this process can hold within its descriptor limit, at most |wanted|; two
// descriptors each.
int pairsWithinLimit(int wanted)
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= kSpareDescriptors)
        return 0;
    return static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(wanted),
                                             (limit.rlim_cur - kSpareDescriptors) / 2));
}

struct Memory
{
    int64_t resident = 0;
    // Bytes handed out by the heap and not freed, in every arena.
    int64_t allocated = 0;
};

// Freed heap pages go back to the system first, so that what the throughput runs freed does not
// count as memory of the pairs held after them.
Memory memoryInUse()
{
    malloc_trim(0);
    Memory memory;
    const struct mallinfo2 info = mallinfo2();
    memory.allocated = static_cast<int64_t>(info.uordblks + info.hblkhd);
    QFile file(QStringLiteral("/proc/self/statm"));
    if (file.open(QIODevice::ReadOnly))
    {
        const QList<QByteArray> fields = file.readAll().split(' ');
        if (fields.size() > 1)
            memory.resident = fields[1].toLongLong() * sysconf(_SC_PAGESIZE);
    }
    return memory;
}

// ---- Client side (second process) ----

int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool sendHandOver(int fd, const proto::router::RelayKey& key, const std::string& secret)
{
    const QByteArray body = base::RelayPeer::authenticationMessage(key, secret);
    const uint32_t length = htonl(static_cast<uint32_t>(body.size()));
    return !body.isEmpty() && sendAll(fd, reinterpret_cast<const char*>(&length), 4) &&
           sendAll(fd, body.constData(), static_cast<size_t>(body.size()));
}

bool readExactly(int fd, char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t received = ::recv(fd, data, size, 0);
        if (received <= 0)
            return false;
        data += received;
        size -= static_cast<size_t>(received);
    }
    return true;
}

double threadCpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds from a /proc stat file.
double statCpuSeconds(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The fields after the command name, which ends with the last ')': state is field 3, utime
    // and stime are fields 14 and 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds the relay process (this one's parent) has spent in all its threads.
double relayCpuSeconds()
{
    return statCpuSeconds(QStringLiteral("/proc/%1/stat").arg(getppid()));
}

// CPU seconds of each of the relay process's threads, by thread id.
std::map<QString, double> relayThreadCpuSeconds()
{
    std::map<QString, double> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(getppid());
    for (const QString& id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        threads[id] = statCpuSeconds(tasks + QLatin1Char('/') + id + QStringLiteral("/stat"));
    return threads;
}

// The most CPU seconds one relay thread spent since |before|: the relay's slowest stage.
double busiestRelayThread(const std::map<QString, double>& before)
{
    double busiest = 0;
    for (const auto& [id, seconds] : relayThreadCpuSeconds())
    {
        const auto it = before.find(id);
        busiest = std::max(busiest, seconds - (it == before.end() ? 0.0 : it->second));
    }
    return busiest;
}

struct Transfer
{
    // Bytes per second; 0 when the bytes did not all arrive.
    double rate = 0;
    // CPU seconds of the sending and the receiving thread together, and of the busier one.
    double ends_cpu = 0;
    double busier_end_cpu = 0;
    // What TCP did again on the road's two ends: bytes the sender sent a second time, segments
    // the receiver got out of order.
    uint64_t retransmitted = 0;
    uint64_t out_of_order = 0;
};

// |total| bytes from |from| to |to|: one thread writes, this one reads.
Transfer transfer(int from, int to, size_t total)
{
    std::vector<char> out(kChunk, 'x');
    std::vector<char> in(kChunk);
    std::atomic<double> writer_cpu{ 0 };
    const bench::TcpCounters sender_before = bench::tcpCounters(from);
    const bench::TcpCounters receiver_before = bench::tcpCounters(to);
    const Clock::time_point start = Clock::now();
    std::thread writer([&] {
        const double cpu_start = threadCpuSeconds();
        size_t left = total;
        while (left > 0)
        {
            const size_t size = std::min(left, kChunk);
            if (!sendAll(from, out.data(), size))
                break;
            left -= size;
        }
        writer_cpu = threadCpuSeconds() - cpu_start;
    });
    const double cpu_start = threadCpuSeconds();
    size_t received = 0;
    while (received < total)
    {
        const ssize_t size = ::recv(to, in.data(), in.size(), 0);
        if (size <= 0)
            break;
        received += static_cast<size_t>(size);
    }
    const double reader_cpu = threadCpuSeconds() - cpu_start;
    writer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Transfer result;
    if (received == total)
        result.rate = static_cast<double>(total) / seconds;
    result.ends_cpu = reader_cpu + writer_cpu;
    result.busier_end_cpu = std::max<double>(reader_cpu, writer_cpu);
    result.retransmitted =
        bench::tcpCounters(from).bytes_retransmitted - sender_before.bytes_retransmitted;
    result.out_of_order =
        bench::tcpCounters(to).out_of_order_received - receiver_before.out_of_order_received;
    return result;
}

struct FdPair
{
    int a = -1;
    int b = -1;
};

void closePair(const FdPair& pair)
{
    if (pair.a >= 0)
        ::close(pair.a);
    if (pair.b >= 0)
        ::close(pair.b);
}

// The relay and the direct baseline turn Nagle off on every connection of a road, as the
// program's channels do.
void noDelay(const FdPair& pair)
{
    const int one = 1;
    ::setsockopt(pair.a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::setsockopt(pair.b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

FdPair relayedPair(uint16_t port, const proto::router::RelayKey& key, const std::string& secret)
{
    FdPair pair{ connectTo(port), connectTo(port) };
    noDelay(pair);
    // The pair stands when a byte gets through.
    char probe = 'p';
    if (pair.a < 0 || pair.b < 0 || !sendHandOver(pair.a, key, secret) ||
        !sendHandOver(pair.b, key, secret) || !sendAll(pair.a, &probe, 1) ||
        !readExactly(pair.b, &probe, 1))
    {
        closePair(pair);
        return {};
    }
    return pair;
}

FdPair directPair()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        ::close(listener);
        return {};
    }
    FdPair pair;
    pair.a = connectTo(ntohs(address.sin_port));
    pair.b = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    noDelay(pair);
    return pair;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What a road's runs came to: the medians of the rates and of the ratio of each relayed run to
// the direct run beside it, and that ratio of every run.
struct Runs
{
    double relayed = 0;
    double direct = 0;
    double ratio = 0;
    std::vector<double> ratios;
};

Runs inTurns(const std::function<double()>& relayed_run, const std::function<double()>& direct_run)
{
    // Not counted: the connections' buffers grow, the relay takes its pipe, the pages are touched.
    relayed_run();
    direct_run();
    std::vector<double> relayed;
    std::vector<double> direct;
    Runs runs;
    for (int run = 0; run < kRuns; ++run)
    {
        relayed.push_back(relayed_run());
        direct.push_back(direct_run());
        runs.ratios.push_back(direct.back() > 0 ? relayed.back() / direct.back() : 0.0);
    }
    runs.relayed = median(relayed);
    runs.direct = median(direct);
    runs.ratio = median(runs.ratios);
    return runs;
}

// "<ratio median> <relayed median> <direct median> <ratio of each run> ..."
std::string runsText(const Runs& runs)
{
    std::string text = std::to_string(runs.ratio) + ' ' + std::to_string(runs.relayed) + ' ' +
                       std::to_string(runs.direct);
    for (double ratio : runs.ratios)
        text += ' ' + std::to_string(ratio);
    return text;
}

// kRuns of each road in turns, plus the CPU they cost, averaged over the counted runs.
void measureThroughput(uint16_t port, const proto::router::RelayKey& key, size_t total,
                       const char* label)
{
    const FdPair relay_pair = relayedPair(port, key, "throughput " + std::string(label));
    const FdPair direct_pair = directPair();
    if (relay_pair.a < 0 || direct_pair.a < 0 || direct_pair.b < 0)
    {
        std::fprintf(stderr, "the %s throughput pairs could not be opened: %s\n", label,
                     std::strerror(errno));
    }
    // CPU seconds per run: the relay's, and the two ends' on each road.
    double relay_cpu = 0;
    double relayed_ends_cpu = 0;
    double direct_ends_cpu = 0;
    // The busiest relay thread's and the busier direct end's: the slowest stage of each road.
    double relay_thread_cpu = 0;
    double direct_end_cpu = 0;
    // Bytes sent again and segments received out of order per run, on the ends of each road.
    double relayed_retransmitted = 0;
    double relayed_out_of_order = 0;
    double direct_retransmitted = 0;
    double direct_out_of_order = 0;
    bool counted = false;
    const Runs runs = inTurns(
        [&] {
            const double relay_cpu_start = relayCpuSeconds();
            const std::map<QString, double> relay_threads_start = relayThreadCpuSeconds();
            const Transfer through_relay = transfer(relay_pair.a, relay_pair.b, total);
            if (counted)
            {
                relay_cpu += (relayCpuSeconds() - relay_cpu_start) / kRuns;
                relay_thread_cpu += busiestRelayThread(relay_threads_start) / kRuns;
                relayed_ends_cpu += through_relay.ends_cpu / kRuns;
                relayed_retransmitted += static_cast<double>(through_relay.retransmitted) / kRuns;
                relayed_out_of_order += static_cast<double>(through_relay.out_of_order) / kRuns;
            }
            return through_relay.rate;
        },
        [&] {
            const Transfer straight = transfer(direct_pair.a, direct_pair.b, total);
            if (counted)
            {
                direct_ends_cpu += straight.ends_cpu / kRuns;
                direct_end_cpu += straight.busier_end_cpu / kRuns;
                direct_retransmitted += static_cast<double>(straight.retransmitted) / kRuns;
                direct_out_of_order += static_cast<double>(straight.out_of_order) / kRuns;
            }
            // The first direct run ends the warm-up.
            counted = true;
            return straight.rate;
        });
    closePair(relay_pair);
    closePair(direct_pair);
    // CPU nanoseconds per byte.
    const double per_byte = 1e9 / static_cast<double>(total);
    // Retransmitted bytes as a share of the bytes moved, out-of-order segments per MiB.
    const double mebibytes = static_cast<double>(total) / (1024 * 1024);
    std::printf("%s %.4f %.4f %.4f %.4f %.4f %.5f %.3f %.5f %.3f %s\n", label,
                relay_cpu * per_byte, relayed_ends_cpu * per_byte, direct_ends_cpu * per_byte,
                relay_thread_cpu * per_byte, direct_end_cpu * per_byte,
                relayed_retransmitted / static_cast<double>(total),
                relayed_out_of_order / mebibytes, direct_retransmitted / static_cast<double>(total),
                direct_out_of_order / mebibytes, runsText(runs).c_str());
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()>& done)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (!done())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Two authenticated peers, the way the program's clients and hosts talk: made directly through
// the host's TCP server, or through the relay by a relay peer on each side.
class ChannelPair
{
public:
    // Direct.
    ChannelPair()
    {
        host_thread_.run([&] {
            server_ = new base::TcpServer();
            server_->setUserList(users());
            QObject::connect(server_, &base::TcpServer::sig_newConnection, server_,
                             [this] { onHostChannel(server_->nextPendingConnection()); });
            server_->start(0, QStringLiteral("127.0.0.1"));
            port_ = server_->localPort();
        });
        client_thread_.run([&] {
            client_ = new base::TcpChannel(clientAuthenticator());
            QObject::connect(client_, &base::TcpChannel::sig_authenticated, client_,
                             [this] { onClientReady(); });
            client_->connectTo(QStringLiteral("127.0.0.1"), port_);
        });
        ok_ = waitFor([this] { return client_ready_ && host_channel_.load(); });
    }

    // Through the relay at |relay_port| with |key|.
    ChannelPair(uint16_t relay_port, const proto::router::RelayKey& key)
    {
        proto::router::ConnectionOffer offer;
        proto::router::RelayCredentials* relay = offer.mutable_relay();
        relay->set_host("127.0.0.1");
        relay->set_port(relay_port);
        *relay->mutable_key() = key;
        relay->set_secret("channel pair");

        host_thread_.run([&] {
            manager_ = new base::RelayPeerManager();
            QObject::connect(manager_, &base::RelayPeerManager::sig_newPeerConnected, manager_,
                             [this] {
                                 for (base::TcpChannel* channel : manager_->takePendingConnections())
                                     onHostChannel(channel);
                             });
            auto* authenticator = new base::ServerAuthenticator();
            authenticator->setUserList(users());
            offer.set_peer_role(proto::router::ConnectionOffer::HOST);
            manager_->addConnectionOffer(offer, authenticator);
        });
        client_thread_.run([&] {
            relay_peer_ = new base::RelayPeer(clientAuthenticator());
            QObject::connect(relay_peer_, &base::RelayPeer::sig_connectionReady, relay_peer_,
                             [this] {
                                 client_ = relay_peer_->takeChannel();
                                 onClientReady();
                             });
            offer.set_peer_role(proto::router::ConnectionOffer::CLIENT);
            relay_peer_->start(offer);
        });
        ok_ = waitFor([this] { return client_ready_ && host_channel_.load(); });
    }

    ~ChannelPair()
    {
        client_thread_.run([this] {
            delete client_;
            delete relay_peer_;
        });
        host_thread_.run([this] {
            delete host_channel_.load();
            delete manager_;
            delete server_;
        });
    }

    // Bytes per second of |count| messages of |size| bytes from the client to the host.
    double transfer(size_t size, size_t count)
    {
        if (!ok_)
            return 0.0;
        received_ = 0;
        const QByteArray message(static_cast<qsizetype>(size), 'x');
        const Clock::time_point start = Clock::now();
        client_thread_.run([&] {
            for (size_t i = 0; i < count; ++i)
                client_->send(0, message);
        });
        if (!waitFor([&] { return received_.load() >= size * count; }))
            return 0.0;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return static_cast<double>(size * count) / seconds;
    }

private:
    static std::shared_ptr<base::UserList> users()
    {
        auto users = std::make_shared<base::UserList>();
        base::User user = base::User::create("bench", "Secret123");
        user.sessions = 1;
        user.flags = base::User::FLAG_ENABLED;
        users->add(user);
        return users;
    }

    static base::ClientAuthenticator* clientAuthenticator()
    {
        auto* authenticator = new base::ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName("bench");
        authenticator->setPassword("Secret123");
        authenticator->setSessionType(1);
        return authenticator;
    }

    void onHostChannel(base::TcpChannel* channel)
    {
        QObject::connect(channel, &base::TcpChannel::sig_messageReceived, channel,
                         [this](uint8_t, const QByteArray& buffer) {
                             received_ += static_cast<size_t>(buffer.size());
                         });
        channel->resume();
        host_channel_ = channel;
    }

    void onClientReady()
    {
        client_->setReadBufferSize();
        client_->setWriteBufferSize();
        client_->resume();
        client_ready_ = true;
    }

    base::testing::WorkerThread host_thread_;
    base::testing::WorkerThread client_thread_;
    base::TcpServer* server_ = nullptr;
    base::RelayPeerManager* manager_ = nullptr;
    base::RelayPeer* relay_peer_ = nullptr;
    base::TcpChannel* client_ = nullptr;
    std::atomic<base::TcpChannel*> host_channel_{ nullptr };
    std::atomic<bool> client_ready_{ false };
    std::atomic<size_t> received_{ 0 };
    uint16_t port_ = 0;
    bool ok_ = false;
};

// kRuns of 64 KiB messages for each road, in turns.
void measureChannels(uint16_t port, const proto::router::RelayKey& key, size_t total)
{
    constexpr size_t kMessage = 64 * 1024;
    // A run's messages are queued at once; the channel ends a connection whose write queue
    // passes its cap.
    const size_t count =
        std::max<size_t>(1, std::min(total / 4, base::TcpChannel::kMaxQueueBytes) / kMessage);
    Runs runs;
    {
        ChannelPair relayed_pair(port, key);
        ChannelPair direct_pair;
        runs = inTurns([&] { return relayed_pair.transfer(kMessage, count); },
                       [&] { return direct_pair.transfer(kMessage, count); });
    }
    std::printf("channels %s\n", runsText(runs).c_str());
    std::fflush(stdout);
}

int runClient(const QString& key_file, size_t total)
{
    QFile file(key_file);
    proto::router::RelayKeyPool pool;
    if (!file.open(QIODevice::ReadOnly) || !pool.ParseFromString(file.readAll().toStdString()))
        return 1;
    const uint16_t port = static_cast<uint16_t>(pool.peer_port());
    const int asked = pool.key_size() - 3;
    raiseDescriptorLimit(static_cast<rlim_t>(asked) * 2 + kSpareDescriptors);
    const int pairs = pairsWithinLimit(asked);
    if (pairs < asked)
        std::fprintf(stderr, "the peers' descriptor limit holds %d pairs of the %d asked\n",
                     pairs, asked);

    measureThroughput(port, pool.key(0), total, "alone");
    measureChannels(port, pool.key(pool.key_size() - 2), total);

    // The relay side measures its memory before the idle pairs come.
    char line[64];
    if (!std::fgets(line, sizeof(line), stdin))
        return 1;

    std::vector<FdPair> idle;
    idle.reserve(static_cast<size_t>(pairs));
    for (int i = 0; i < pairs; ++i)
    {
        FdPair pair{ connectTo(port), connectTo(port) };
        const std::string secret = "idle " + std::to_string(i);
        if (pair.a < 0 || pair.b < 0 || !sendHandOver(pair.a, pool.key(i + 1), secret) ||
            !sendHandOver(pair.b, pool.key(i + 1), secret))
        {
            std::fprintf(stderr, "pair %d could not be opened: %s\n", i, std::strerror(errno));
            closePair(pair);
            break;
        }
        idle.push_back(pair);
    }
    std::printf("idle %zu\n", idle.size());
    std::fflush(stdout);

    // The relay side says when it has measured its memory again.
    if (!std::fgets(line, sizeof(line), stdin))
        return 1;

    measureThroughput(port, pool.key(pool.key_size() - 1), total, "loaded");
    for (const FdPair& pair : idle)
        closePair(pair);
    return 0;
}

// ---- Relay side ----

bool readLine(QProcess* process, QByteArray* line)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(5);
    while (!process->canReadLine())
    {
        if (Clock::now() > deadline || process->state() != QProcess::Running)
            return false;
        process->waitForReadyRead(1000);
    }
    *line = process->readLine().trimmed();
    return true;
}

// The machine's load average over the last minute.
double loadAverage()
{
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : 0.0;
}

// |asked| is what the command line asked for, |pairs| what the descriptor limit leaves room for.
int runRelay(int asked, int pairs, size_t total, const QString& program)
{
    const double load_before = loadAverage();
    base::testing::WorkerThread thread;
    auto key_pool = std::make_shared<relay::KeyPool>(nullptr);
    relay::SessionManager* manager = nullptr;
    uint16_t port = 0;
    thread.run([&] {
        manager = new relay::SessionManager(
            asio::ip::make_address("127.0.0.1"), 0, std::chrono::minutes(60), false,
            std::chrono::seconds(5), static_cast<size_t>(pairs) * 4 + 16);
        if (manager->start(key_pool))
            port = manager->localPort();
    });
    if (!port)
        return 1;

    proto::router::RelayKeyPool keys;
    keys.set_peer_host("127.0.0.1");
    keys.set_peer_port(port);
    for (int i = 0; i < pairs + 3; ++i)
    {
        relay::SessionKey session_key = relay::SessionKey::create();
        proto::router::RelayKey* key = keys.add_key();
        key->set_type(proto::router::RelayKey::TYPE_X25519);
        key->set_encryption(proto::router::RelayKey::ENCRYPTION_CHACHA20_POLY1305);
        key->set_public_key(session_key.publicKey().toStdString());
        key->set_iv(session_key.iv().toStdString());
        key->set_key_id(key_pool->addKey(std::move(session_key)));
    }

    QTemporaryDir dir;
    const QString key_file = dir.filePath(QStringLiteral("keys"));
    {
        QFile file(key_file);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QByteArray::fromStdString(keys.SerializeAsString()));
    }

    auto sessionCount = [&] {
        qsizetype count = 0;
        thread.run([&] { count = manager->sessionCount(); });
        return count;
    };

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(program, { QStringLiteral("--client"), key_file, QString::number(total) });
    if (!client.waitForStarted())
        return 1;

    QByteArray line;
    if (!readLine(&client, &line))
        return 1;
    const QList<QByteArray> alone = line.split(' ');
    if (!readLine(&client, &line))
        return 1;
    const QList<QByteArray> channels = line.split(' ');

    // The throughput pair has closed; measure from an empty relay.
    const Clock::time_point settle = Clock::now() + std::chrono::seconds(30);
    while (sessionCount() != 0 && Clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Memory before = memoryInUse();
    client.write("go\n");
    client.waitForBytesWritten();

    if (!readLine(&client, &line))
        return 1;
    const int opened = line.split(' ').value(1).toInt();
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(2);
    while (sessionCount() < opened && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const qsizetype held = sessionCount();
    const Memory after = memoryInUse();

    client.write("go\n");
    client.waitForBytesWritten();
    if (!readLine(&client, &line))
        return 1;
    const QList<QByteArray> loaded = line.split(' ');
    client.waitForFinished(60000);
    const double load_after = loadAverage();

    // Fields after the label: the CPU figures and TCP's counters (throughput lines only), then
    // the ratio's median, the rates' medians and the ratio of every run.
    const auto ratios = [](const QList<QByteArray>& fields, qsizetype first) {
        QByteArray text;
        for (qsizetype i = first; i < fields.size(); ++i)
            text += QByteArray::number(fields[i].toDouble(), 'f', 2) + ' ';
        return text.trimmed();
    };
    const auto verdict = [](double ratio) { return ratio >= kGoal ? "PASS" : "FAIL"; };
    const double ratio_alone = alone.value(10).toDouble();
    const double relayed_alone = alone.value(11).toDouble();
    const double direct_alone = alone.value(12).toDouble();
    const double ratio_loaded = loaded.value(10).toDouble();
    const double relayed_loaded = loaded.value(11).toDouble();
    const double direct_loaded = loaded.value(12).toDouble();
    const double per_pair =
        held ? static_cast<double>(after.resident - before.resident) / held : 0;
    const double heap_per_pair =
        held ? static_cast<double>(after.allocated - before.allocated) / held : 0;

    std::printf("relayed_MBps %.0f direct_MBps %.0f (medians) relayed_over_direct %.2f %s "
                "(goal %.1f; median of %d runs in turns: %s)\n",
                relayed_alone / 1e6, direct_alone / 1e6, ratio_alone, verdict(ratio_alone), kGoal,
                kRuns, ratios(alone, 13).constData());
    // What a byte costs in CPU, which the load of the machine changes far less than the rates.
    const double relay_cpu = alone.value(1).toDouble();
    const double relayed_ends_cpu = alone.value(2).toDouble();
    const double direct_ends_cpu = alone.value(3).toDouble();
    std::printf("relay_cpu_ns_per_byte %.3f ends_cpu_ns_per_byte relayed %.3f direct %.3f "
                "relay_cpu_over_direct_ends %.2f relayed_cpu_over_direct %.2f\n",
                relay_cpu, relayed_ends_cpu, direct_ends_cpu,
                direct_ends_cpu ? relay_cpu / direct_ends_cpu : 0.0,
                direct_ends_cpu ? (relay_cpu + relayed_ends_cpu) / direct_ends_cpu : 0.0);
    // When every core is taken, the roads run on the share of processor time this program gets,
    // and each road moves bytes at that share over what a byte costs it: relayed over direct
    // then tends to direct CPU over relayed CPU, however the relay spreads its work. With idle
    // cores, each stage has a core and the slowest stage sets the pace (below).
    std::printf("cpu_bound_relayed_over_direct %.2f (direct ends' CPU over relayed ends' and "
                "relay's)\n",
                relay_cpu + relayed_ends_cpu > 0
                    ? direct_ends_cpu / (relay_cpu + relayed_ends_cpu)
                    : 0.0);
    // TCP's own extra work seen at each road's ends, averaged over the counted runs: the sender's
    // retransmissions and the receiver's out-of-order segments (through the relay, those of the
    // first connection and of the second).
    std::printf("tcp_retransmitted_share relayed %.4f direct %.4f tcp_out_of_order_per_MiB "
                "relayed %.2f direct %.2f\n",
                alone.value(6).toDouble(), alone.value(8).toDouble(), alone.value(7).toDouble(),
                alone.value(9).toDouble());
    // The relayed road runs no faster than its slowest stage: its busiest relay thread against
    // the busier end of the direct road, whose pace the ratio above is measured against.
    const double relay_thread_cpu = alone.value(4).toDouble();
    const double direct_end_cpu = alone.value(5).toDouble();
    std::printf("relay_busiest_thread_ns_per_byte %.3f direct_busier_end_ns_per_byte %.3f "
                "relay_stage_over_direct_stage %.2f\n",
                relay_thread_cpu, direct_end_cpu,
                direct_end_cpu ? relay_thread_cpu / direct_end_cpu : 0.0);
    const double ratio_channel = channels.value(1).toDouble();
    std::printf("channel_relayed_MBps %.0f channel_direct_MBps %.0f (medians) "
                "channel_relayed_over_direct %.2f %s (median of %d runs in turns: %s)\n",
                channels.value(2).toDouble() / 1e6, channels.value(3).toDouble() / 1e6,
                ratio_channel, verdict(ratio_channel), kRuns, ratios(channels, 4).constData());
    std::printf("pairs_asked %d pairs_held %lld held_over_asked %.3f (%zu forwarding threads)\n",
                asked, static_cast<long long>(held),
                asked ? static_cast<double>(held) / asked : 1.0,
                relay::ForwardingThreads::defaultCount());
    std::printf("relay_rss_bytes_per_pair %.0f relay_heap_bytes_per_pair %.0f "
                "per_pair_over_buffers %.2f\n",
                per_pair, heap_per_pair, per_pair / (2.0 * relay::Session::kBufferSize));
    std::printf("loaded_relayed_MBps %.0f loaded_direct_MBps %.0f loaded_over_alone %.2f "
                "loaded_relayed_over_direct %.2f (runs: %s)\n",
                relayed_loaded / 1e6, direct_loaded / 1e6,
                relayed_alone ? relayed_loaded / relayed_alone : 0.0, ratio_loaded,
                ratios(loaded, 13).constData());
    // The goal: the relay's own cost on plain bytes.
    std::printf("relay_goal relayed_over_direct %.2f >= %.1f %s (load average %.1f -> %.1f)\n",
                ratio_alone, kGoal, verdict(ratio_alone), load_before, load_after);

    // The figures above describe the pairs asked for only if all of them were held, and the
    // loaded stream only if it ran beside them.
    const bool all_held = held >= asked;
    const bool loaded_ran = relayed_loaded > 0 && direct_loaded > 0;
    std::printf("pairs_goal held %lld of %d asked, loaded stream %s: %s\n",
                static_cast<long long>(held), asked, loaded_ran ? "measured" : "not measured",
                all_held && loaded_ran ? "PASS" : "FAIL");

    thread.run([&] { delete manager; });
    return all_held && loaded_ran ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    int pairs = 10000;
    size_t megabytes = 512;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp(argv[i], "--pairs") == 0)
            pairs = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--megabytes") == 0)
            megabytes = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    }

    // Two descriptors per pair, plus the throughput pairs and the program's own. The client is
    // told its pairs by the key file; it takes what the relay side asked for.
    const bool client = argc >= 4 && std::strcmp(argv[1], "--client") == 0;
    const int asked = pairs;
    if (!client && !raiseDescriptorLimit(static_cast<rlim_t>(pairs) * 2 + kSpareDescriptors))
    {
        const int within = pairsWithinLimit(pairs);
        std::fprintf(stderr, "the descriptor limit could not be raised to %d; %d of the %d pairs "
                             "will be held\n",
                     pairs * 2 + static_cast<int>(kSpareDescriptors), within, pairs);
        pairs = within;
    }

    QCoreApplication application(argc, argv);
    // Every closed pair would log a line; the figures are what this program prints.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    base::ScopedCryptoInitializer crypto;
    if (!crypto.isSucceeded())
        return 1;

    if (client)
        return runClient(QString::fromLocal8Bit(argv[2]), std::strtoull(argv[3], nullptr, 10));

    return runRelay(asked, pairs, megabytes * 1024 * 1024, QCoreApplication::applicationFilePath());
}
