// Router under load: a database of many registered hosts, many connected simulated hosts on
// 127.0.0.1 and clients asking for connections. The router runs in this process; the simulated
// peers run in a child process (this program with "--peers"), so the router's memory per
// connected host is measured on its own and each process stays under its descriptor limit.
//
// Reports, each with a baseline measured in the same run:
//   - host lookup by ID over the live sessions, against a hash-table lookup of the same IDs;
//   - host-ID lookup in the database (open + lookup by key, as a host's request does) with all
//     registered hosts, against the same on a database of 1,000 hosts;
//   - whole connection requests (key taken, offers to host and client) round trip and rate,
//     against a host status check (the router's cheapest request) on the same channels;
//   - router memory per connected host;
//   - an acknowledged database write as the router makes it (synchronous=EXTRA, so that it
//     outlasts a power cut), against the same write with the rollback journal's default (FULL).
//
//   router_bench [--registered N] [--connected M] [--requests R] [--clients K] [--writes W]

#include "base/asio_event_dispatcher.h"
#include "base/crypto/generic_hash.h"
#include "base/crypto/key_pair.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/net/tcp_channel.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user.h"
#include "proto/router_peer.pb.h"
#include "proto/router_relay.pb.h"
#include "router/database_sqlite.h"
#include "router/server.h"
#include "router/session_client.h"
#include "router/session_host.h"
#include "router/session_manager.h"
#include "router/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "Password123";

struct Options
{
    int registered = 1000000;
    int connected = 10000;
    int requests = 20000;
    int clients = 4;
    int writes = 400;
};

Options parseOptions(const QStringList& args)
{
    Options options;
    for (int i = 1; i + 1 < args.size(); ++i)
    {
        const QString& name = args[i];
        const int value = args[i + 1].toInt();
        if (name == "--registered") options.registered = value;
        else if (name == "--connected") options.connected = value;
        else if (name == "--requests") options.requests = value;
        else if (name == "--clients") options.clients = value;
        else if (name == "--writes") options.writes = value;
    }
    options.connected = std::min(options.connected, options.registered);
    return options;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return values[index];
}

void raiseDescriptorLimit(int needed)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("RLIMIT_NOFILE raised from %llu to %llu (hard limit) in pid %d\n",
                static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(limit.rlim_cur), getpid());
    if (limit.rlim_cur < static_cast<rlim_t>(needed))
        std::printf("warning: %d descriptors needed, only %llu allowed\n", needed,
                    static_cast<unsigned long long>(limit.rlim_cur));
}

// Resident memory of this process in bytes.
long residentBytes()
{
    QFile file("/proc/self/statm");
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : 0;
}

bool pump(const std::function<bool()>& done, std::chrono::seconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done())
    {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Outside exec() deferred deletions (finished authenticators) would pile up in the
        // posted-event list and be scanned again at every pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Fills "hosts" with |count| rows in one transaction; the first |keys|.size() rows carry the
// hashes of those keys, the others random hashes. Returns a sample of the hashes for lookups.
std::vector<QByteArray> fillHosts(const QString& path, int count, const std::vector<QByteArray>& keys)
{
    std::vector<QByteArray> sample;
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO hosts (id, key) VALUES (?, ?)", -1, &stmt, nullptr);

    std::mt19937_64 random(12345);
    QByteArray hash(64, '\0');
    for (int i = 0; i < count; ++i)
    {
        if (static_cast<size_t>(i) < keys.size())
        {
            hash = base::GenericHash::hash(base::GenericHash::BLAKE2b512, keys[i]);
        }
        else
        {
            for (int j = 0; j < 64; j += 8)
            {
                const uint64_t word = random();
                memcpy(hash.data() + j, &word, 8);
            }
        }
        if (i % std::max(1, count / 10000) == 0)
            sample.push_back(hash);

        sqlite3_bind_int64(stmt, 1, 100000000 + i);
        sqlite3_bind_blob(stmt, 2, hash.constData(), 64, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return sample;
}

// Lookups on one open connection: the cost of the indexed query itself; microseconds.
std::vector<double> timeQueries(const std::vector<QByteArray>& hashes)
{
    std::vector<double> times;
    times.reserve(hashes.size());
    std::unique_ptr<router::DatabaseSqlite> db = router::DatabaseSqlite::open();
    for (const QByteArray& hash : hashes)
    {
        const auto start = Clock::now();
        router::HostId host_id = 0;
        db->hostId(hash, &host_id);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return times;
}

// Open + lookup per sample, as a host's ID request does; microseconds.
std::vector<double> timeDatabaseLookups(const std::vector<QByteArray>& hashes)
{
    std::vector<double> times;
    times.reserve(hashes.size());
    for (const QByteArray& hash : hashes)
    {
        const auto start = Clock::now();
        std::unique_ptr<router::DatabaseSqlite> db = router::DatabaseSqlite::open();
        router::HostId host_id = 0;
        db->hostId(hash, &host_id);
        db.reset();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return times;
}

// Host registrations written one by one in autocommit mode, each answered only once its commit
// has returned, on a connection of their own with |synchronous| (the router's statement);
// microseconds per write.
std::vector<double> timeWrites(const QString& path, const char* synchronous, int count, int64_t first_id)
{
    std::vector<double> times;
    times.reserve(static_cast<size_t>(count));
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, (std::string("PRAGMA synchronous = ") + synchronous + ";").c_str(), nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO hosts ('id', 'key') VALUES (?, ?)", -1, &stmt, nullptr);
    for (int i = 0; i < count; ++i)
    {
        const QByteArray key = base::GenericHash::hash(base::GenericHash::BLAKE2b512,
                                                       QByteArray::number(first_id + i) + synchronous);
        const auto start = Clock::now();
        sqlite3_bind_int64(stmt, 1, first_id + i);
        sqlite3_bind_blob(stmt, 2, key.constData(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return times;
}

// The same through the router's own connection (DatabaseSqlite::addHost, which draws its ID).
std::vector<double> timeRouterWrites(int count)
{
    std::vector<double> times;
    times.reserve(static_cast<size_t>(count));
    std::unique_ptr<router::DatabaseSqlite> db = router::DatabaseSqlite::open();
    for (int i = 0; i < count; ++i)
    {
        const QByteArray key = base::GenericHash::hash(base::GenericHash::BLAKE2b512,
                                                       QByteArray("router write ") + QByteArray::number(i));
        const auto start = Clock::now();
        db->addHost(key);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return times;
}

void printLatency(const char* what, const std::vector<double>& times, const char* base_what,
                  const std::vector<double>& base)
{
    const double p50 = percentile(times, 0.5), p99 = percentile(times, 0.99);
    const double b50 = percentile(base, 0.5), b99 = percentile(base, 0.99);
    std::printf("%-34s p50 %9.2f us  p99 %9.2f us | %s p50 %8.2f us p99 %8.2f us | "
                "ratio p50 %.2f p99 %.2f\n",
                what, p50, p99, base_what, b50, b99, b50 > 0 ? p50 / b50 : 0,
                b99 > 0 ? p99 / b99 : 0);
}

// ---------------------------------------------------------------------------------------------
// The router process.

// A simulated peer of the router: one channel with its authenticator.
class Peer : public QObject
{
public:
    Peer(base::Authenticator* authenticator, uint16_t port)
        : channel_(new base::TcpChannel(authenticator, this))
    {
        connect(channel_, &base::TcpChannel::sig_authenticated, this, [this] {
            authenticated_ = true;
            channel_->resume();
            if (on_ready_)
                on_ready_();
        });
        connect(channel_, &base::TcpChannel::sig_errorOccurred, this,
                [this](base::TcpChannel::ErrorCode) { failed_ = true; });
        connect(channel_, &base::TcpChannel::sig_messageReceived, this,
                [this](uint8_t, const QByteArray& buffer) {
                    if (on_message_)
                        on_message_(buffer);
                });
        channel_->connectTo("127.0.0.1", port);
    }

    void send(const google::protobuf::MessageLite& message)
    {
        channel_->send(0, QByteArray::fromStdString(message.SerializeAsString()));
    }

    base::TcpChannel* channel_;
    bool authenticated_ = false;
    bool failed_ = false;
    bool answered_ = false;
    std::function<void()> on_ready_;
    std::function<void(const QByteArray&)> on_message_;
};

int runRouter(const QString& program, const Options& options)
{
    raiseDescriptorLimit(options.connected + 256);

    QTemporaryDir dir;
    qputenv("KELTO_SYS_ROOT", dir.path().toLocal8Bit());
    router::DatabaseSqlite::setDirectoryForTesting(dir.path() + "/config");

    std::printf("Registered hosts: %d, connected hosts: %d, requests: %d, clients: %d\n",
                options.registered, options.connected, options.requests, options.clients);

    // Keys of the hosts that will connect, handed to the peer process through a file.
    std::vector<QByteArray> keys(static_cast<size_t>(options.connected));
    {
        std::mt19937_64 random(678);
        QFile key_file(dir.path() + "/keys");
        key_file.open(QIODevice::WriteOnly);
        for (QByteArray& key : keys)
        {
            key.resize(router::SessionHost::kHostKeySize);
            for (int j = 0; j < key.size(); j += 8)
            {
                const uint64_t word = random();
                memcpy(key.data() + j, &word, 8);
            }
            key_file.write(key);
        }
    }

    {
        std::unique_ptr<router::DatabaseSqlite> db = router::DatabaseSqlite::create();
        base::User user = base::User::create(kUser, kPassword);
        user.sessions = proto::router::SESSION_TYPE_CLIENT;
        user.flags = base::User::FLAG_ENABLED;
        db->addUser(user);
    }
    QElapsedTimer fill_timer;
    fill_timer.start();
    const std::vector<QByteArray> sample =
        fillHosts(router::DatabaseSqlite::filePath(), options.registered, keys);
    std::printf("Database filled with %d hosts in %.1f s\n", options.registered,
                fill_timer.elapsed() / 1000.0);

    // The baseline database: the same lookups with 1,000 hosts.
    QTemporaryDir small_dir;
    router::DatabaseSqlite::setDirectoryForTesting(small_dir.path() + "/config");
    router::DatabaseSqlite::create();
    const std::vector<QByteArray> small_sample =
        fillHosts(router::DatabaseSqlite::filePath(), 1000, {});
    std::vector<QByteArray> small_lookups;
    for (size_t i = 0; i < sample.size(); ++i)
        small_lookups.push_back(small_sample[i % small_sample.size()]);
    const std::vector<double> small_db_times = timeDatabaseLookups(small_lookups);
    const std::vector<double> small_query_times = timeQueries(small_lookups);
    router::DatabaseSqlite::setDirectoryForTesting(dir.path() + "/config");
    const std::vector<double> db_times = timeDatabaseLookups(sample);
    const std::vector<double> query_times = timeQueries(sample);

    const base::KeyPair key_pair = base::KeyPair::create(base::KeyPair::Type::X25519);
    uint16_t port = 0;
    {
        asio::io_context io_context;
        asio::ip::tcp::acceptor acceptor(
            io_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = acceptor.local_endpoint().port();
    }
    {
        router::Settings settings;
        settings.reset();
        settings.setPrivateKey(key_pair.privateKey());
        settings.setPublicKey(key_pair.publicKey());
        settings.setSeedKey(QByteArray(64, 's'));
        settings.save();
        QFile file(settings.filePath());
        file.open(QIODevice::ReadOnly);
        QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        object.insert("port", port);
        object.insert("listen_interface", "127.0.0.1");
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QJsonDocument(object).toJson());
    }

    // Few client sessions carry every request here; the per-session and per-host pace that keeps
    // one account from draining the relay keys would measure refusals instead.
    router::SessionManager::setConnectionRequestLimitForTesting(
        { 1 << 30, std::chrono::milliseconds(1) });

    router::Server server;
    if (!server.start())
    {
        std::printf("router did not start\n");
        return 1;
    }

    const long rss_before = residentBytes();

    QProcess peers;
    peers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peers.start(program, { "--peers", QString::number(port),
                           QString::fromLatin1(key_pair.publicKey().toHex()),
                           dir.path() + "/keys", "--connected", QString::number(options.connected),
                           "--requests", QString::number(options.requests), "--clients",
                           QString::number(options.clients) });
    if (!peers.waitForStarted())
        return 1;

    QByteArray output;
    auto readLine = [&](const char* prefix) {
        pump([&] {
            output += peers.readAllStandardOutput();
            return output.contains(prefix) || peers.state() == QProcess::NotRunning;
        }, std::chrono::seconds(600));
    };

    readLine("READY");
    if (!output.contains("READY"))
    {
        std::printf("peer process failed:\n%s\n", output.constData());
        return 1;
    }

    const int sessions = static_cast<int>(server.sessionManager()->sessions().size());
    const long rss_after = residentBytes();
    std::printf("Router sessions: %d; router memory per connected host: %.1f KiB "
                "(RSS %.1f MiB -> %.1f MiB)\n",
                sessions, (rss_after - rss_before) / 1024.0 / std::max(1, sessions),
                rss_before / 1048576.0, rss_after / 1048576.0);

    // Host lookups over the live sessions, with the router idle.
    std::vector<router::HostId> ids;
    QHash<router::HostId, const router::Session*> index;
    for (const router::Session* session : server.sessionManager()->sessions())
    {
        const auto* host = qobject_cast<const router::SessionHost*>(session);
        if (host && !host->hostIdList().isEmpty())
        {
            ids.push_back(host->hostIdList().front());
            index.insert(host->hostIdList().front(), session);
        }
    }
    std::mt19937 random(99);
    std::vector<double> lookup_times, hash_times;
    int found = 0;
    for (int i = 0; i < 20000 && !ids.empty(); ++i)
    {
        const router::HostId id = ids[random() % ids.size()];
        auto start = Clock::now();
        found += router::SessionClient::findHost(server.sessionManager(), id) ? 1 : 0;
        lookup_times.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        start = Clock::now();
        found += index.value(id) ? 1 : 0;
        hash_times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf("Lookups found: %d of %d\n", found, 2 * static_cast<int>(lookup_times.size()));
    // The cost of a write that outlasts a power cut (EXTRA, which the router's connections use)
    // against the rollback journal's default (FULL, which they used before), on the disk of the
    // temporary folder, interleaved so that both see the same disk.
    {
        std::vector<double> extra_times, full_times;
        for (int round = 0; round < 4; ++round)
        {
            const int64_t first = 200000000 + round * 2 * options.writes;
            const std::vector<double> full = timeWrites(router::DatabaseSqlite::filePath(), "FULL",
                                                        options.writes / 4, first);
            const std::vector<double> extra = timeWrites(router::DatabaseSqlite::filePath(), "EXTRA",
                                                         options.writes / 4, first + options.writes);
            full_times.insert(full_times.end(), full.begin(), full.end());
            extra_times.insert(extra_times.end(), extra.begin(), extra.end());
        }
        const std::vector<double> router_times = timeRouterWrites(options.writes / 4);
        printLatency("acknowledged write (EXTRA)", extra_times, "FULL", full_times);
        printLatency("  router's addHost (EXTRA)", router_times, "FULL", full_times);
    }

    printLatency("host lookup (live sessions)", lookup_times, "hash table", hash_times);
    printLatency("host-ID lookup in database", db_times, "1,000-host database", small_db_times);
    printLatency("  of which the query (open db)", query_times, "1,000-host database",
                 small_query_times);

    // One relay keeps the pool stocked: every key used is replaced by a new one. It runs here,
    // beside the router: a relay from this machine is admitted only from the router's own
    // process.
    uint32_t next_key_id = 1;
    auto keyPool = [&](int count) {
        proto::router::RelayToRouter message;
        proto::router::RelayKeyPool* pool = message.mutable_key_pool();
        pool->set_peer_host("127.0.0.1");
        pool->set_peer_port(8070);
        for (int i = 0; i < count; ++i)
        {
            proto::router::RelayKey* key = pool->add_key();
            key->set_key_id(next_key_id++);
            key->set_type(proto::router::RelayKey::TYPE_X25519);
            key->set_encryption(proto::router::RelayKey::ENCRYPTION_CHACHA20_POLY1305);
            key->set_public_key(std::string(32, 'k'));
            key->set_iv(std::string(12, 'i'));
        }
        return message;
    };
    auto* relay_authenticator = new base::ClientAuthenticator();
    relay_authenticator->setIdentify(proto::key_exchange::IDENTIFY_ANONYMOUS);
    relay_authenticator->setPeerPublicKey(key_pair.publicKey());
    relay_authenticator->setSessionType(proto::router::SESSION_TYPE_RELAY);
    const qsizetype sessions_before = server.sessionManager()->sessions().size();
    Peer relay(relay_authenticator, port);
    relay.on_ready_ = [&] { relay.send(keyPool(1000)); };
    int key_used_count = 0;
    relay.on_message_ = [&](const QByteArray& buffer) {
        proto::router::RouterToRelay message;
        if (message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())) &&
            message.has_key_used())
        {
            ++key_used_count;
        }
        relay.send(keyPool(1));
    };
    if (!pump([&] { return relay.failed_ || server.sessionManager()->sessions().size() > sessions_before; },
              std::chrono::seconds(60)) ||
        relay.failed_)
    {
        std::printf("relay did not log in\n");
        return 1;
    }

    peers.write("GO\n");
    pump([&] {
        output += peers.readAllStandardOutput();
        return peers.state() == QProcess::NotRunning;
    }, std::chrono::seconds(600));
    output += peers.readAllStandardOutput();

    const int start = static_cast<int>(output.indexOf("READY"));
    std::fwrite(output.constData() + start, 1, static_cast<size_t>(output.size() - start), stdout);
    std::printf("Relay: %u keys stocked, %d key-use notices received\n", next_key_id - 1, key_used_count);
    return peers.exitCode();
}

// ---------------------------------------------------------------------------------------------
// The peer process: simulated hosts and the clients.

int runPeers(const QStringList& args)
{
    const uint16_t port = static_cast<uint16_t>(args[2].toUInt());
    const QByteArray public_key = QByteArray::fromHex(args[3].toLatin1());
    QFile key_file(args[4]);
    key_file.open(QIODevice::ReadOnly);
    const Options options = parseOptions(args);
    raiseDescriptorLimit(options.connected + 256);

    auto anonymous = [&](uint32_t type) {
        auto* authenticator = new base::ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_ANONYMOUS);
        authenticator->setPeerPublicKey(public_key);
        authenticator->setSessionType(type);
        return authenticator;
    };

    // Hosts connect with at most 200 handshakes in flight and announce their existing IDs.
    std::vector<std::unique_ptr<Peer>> hosts;
    std::vector<router::HostId> host_ids;
    int in_flight = 0, failed = 0;
    const QByteArray all_keys = key_file.readAll();
    QElapsedTimer connect_timer;
    connect_timer.start();
    for (int i = 0; i < options.connected; ++i)
    {
        if (!pump([&] { return in_flight < 200; }, std::chrono::seconds(120)))
            break;
        ++in_flight;
        auto peer = std::make_unique<Peer>(anonymous(proto::router::SESSION_TYPE_HOST), port);
        Peer* raw = peer.get();
        const QByteArray key = all_keys.mid(i * router::SessionHost::kHostKeySize,
                                            router::SessionHost::kHostKeySize);
        raw->on_ready_ = [raw, key] {
            proto::router::PeerToRouter request;
            request.mutable_host_id_request()->set_type(proto::router::HostIdRequest::EXISTING_ID);
            request.mutable_host_id_request()->set_key(key.toStdString());
            raw->send(request);
        };
        raw->on_message_ = [&, raw](const QByteArray& buffer) {
            proto::router::RouterToPeer message;
            message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size()));
            if (message.has_host_id_response() && !raw->answered_)
            {
                raw->answered_ = true;
                --in_flight;
                if (message.host_id_response().host_id())
                    host_ids.push_back(message.host_id_response().host_id());
                else
                    ++failed;
            }
        };
        QObject::connect(raw->channel_, &base::TcpChannel::sig_errorOccurred, raw,
                [&, raw](base::TcpChannel::ErrorCode) {
                    if (raw->answered_)
                        return;
                    raw->answered_ = true;
                    --in_flight;
                    ++failed;
                });
        hosts.push_back(std::move(peer));
    }
    pump([&] { return in_flight == 0; }, std::chrono::seconds(120));
    std::printf("READY: %zu hosts announced their IDs (%d failed) in %.1f s\n", host_ids.size(),
                failed, connect_timer.elapsed() / 1000.0);
    std::fflush(stdout);

    std::string line;
    std::getline(std::cin, line);
    if (host_ids.empty())
        return 1;

    std::vector<std::unique_ptr<Peer>> clients;
    for (int i = 0; i < options.clients; ++i)
    {
        auto* authenticator = new base::ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName(kUser);
        authenticator->setPassword(kPassword);
        authenticator->setSessionType(proto::router::SESSION_TYPE_CLIENT);
        clients.push_back(std::make_unique<Peer>(authenticator, port));
    }
    if (!pump([&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& c) { return c->authenticated_; });
        }, std::chrono::seconds(60)))
    {
        std::printf("clients did not log in\n");
        return 1;
    }

    std::map<int, int> offer_errors_by_code;
    // Each client keeps one request outstanding; |connection| picks the request kind.
    std::mt19937 random(7);
    auto runRequests = [&](bool connection, std::vector<double>* times, int* errors) {
        int sent = 0, done = 0;
        std::vector<Clock::time_point> started(clients.size());
        auto sendNext = [&](size_t index) {
            if (sent >= options.requests)
                return;
            ++sent;
            proto::router::PeerToRouter request;
            const router::HostId id = host_ids[random() % host_ids.size()];
            if (connection)
                request.mutable_connection_request()->set_host_id(id);
            else
                request.mutable_check_host_status()->set_host_id(id);
            started[index] = Clock::now();
            clients[index]->send(request);
        };
        for (size_t i = 0; i < clients.size(); ++i)
        {
            clients[i]->on_message_ = [&, i](const QByteArray& buffer) {
                times->push_back(std::chrono::duration<double, std::micro>(
                    Clock::now() - started[i]).count());
                proto::router::RouterToPeer message;
                message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size()));
                if (connection && message.connection_offer().error_code() !=
                                      proto::router::ConnectionOffer::SUCCESS)
                {
                    ++*errors;
                    ++offer_errors_by_code[message.connection_offer().error_code()];
                }
                if (!connection && message.host_status().status() !=
                                       proto::router::HostStatus::STATUS_ONLINE)
                    ++*errors;
                ++done;
                sendNext(i);
            };
        }
        QElapsedTimer timer;
        timer.start();
        for (size_t i = 0; i < clients.size(); ++i)
            sendNext(i);
        pump([&] { return done >= options.requests; }, std::chrono::seconds(300));
        return done * 1000.0 / std::max<qint64>(1, timer.elapsed());
    };

    std::vector<double> status_times, offer_times;
    int status_errors = 0, offer_errors = 0;
    const double status_rate = runRequests(false, &status_times, &status_errors);
    const double offer_rate = runRequests(true, &offer_times, &offer_errors);

    printLatency("connection request (round trip)", offer_times, "status check", status_times);
    std::printf("Requests per second: connection %.0f, status check %.0f, ratio %.2f "
                "(%d clients, %d requests each kind; unexpected answers %d and %d)\n",
                offer_rate, status_rate, status_rate > 0 ? offer_rate / status_rate : 0,
                options.clients, options.requests, offer_errors, status_errors);
    for (const auto& [code, count] : offer_errors_by_code)
        std::printf("  offers with error code %d: %d\n", code, count);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    QCoreApplication application(argc, argv);
    base::ScopedCryptoInitializer crypto_initializer;
    const QStringList args = application.arguments();
    if (args.size() > 4 && args[1] == "--peers")
        return runPeers(args);
    return runRouter(args[0], parseOptions(args));
}
