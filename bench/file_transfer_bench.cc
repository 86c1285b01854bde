// File transfer through a host on 127.0.0.1 against the same host's channel, measured in the
// same run: the host server with a real file agent process (this program started with
// "--file-transfer"), an emulated console session of the user running the benchmark, and a
// protocol-level client that drives its own local file worker the way the client's copy engine
// does (one request, one reply).
//
// Baselines, each over the same authenticated channel to the same server:
//   channel_stream:   the same bytes in 256 KiB messages, one acknowledgement per 8 MiB;
//   channel_pingpong: the same bytes in 256 KiB messages, each acknowledged before the next;
//   cp:               `cp` of the same file or tree on the same disk.
// The files live on a tmpfs (/dev/shm) when it has room, so that neither the copies nor scp wait
// on a disk shared with other work; otherwise below the current folder, with the reason printed.
// Each source file is read into the page cache before it is copied.
// For the large file both channel baselines run once over the whole size before the copies, and
// again interleaved with each copy (the bytes of every 32 MiB of the copy, right after them), so
// that a copy and its baselines see the same load. Reported: MB/s of each and the ratios of
// upload, download and an upload that keeps four packets in flight to their interleaved
// baselines and to `cp`; for the small files, files/s of the transfer against `cp -r`.
// Against scp and sftp (a private sshd on 127.0.0.1, bench::PrivateSshd): the client's real
// session client and copy engine through the same server copy the large file and a tree of the
// small files (in 100 folders) up and down, and so do `scp` and `sftp`, in rounds that take turns
// (who goes first moves on every round); each copy is timed whole, logins and listings included.
// Printed: each round with its load average, and the medians with kelto_over_scp and
// kelto_over_sftp for each of the four copies.
//
// Usage: kelto_file_transfer_bench [large-file-MiB (1024)] [small-files (10000)] [small-size (4096)]
//                                  [rounds against scp and sftp (3)]

#include "base/crypto/scoped_crypto_initializer.h"
#include "base/net/tcp_channel.h"
#include "base/peer/client_authenticator.h"
#include "base/serializer.h"
#include "base/thread.h"
#include "bench/bench_files.h"
#include "bench/bench_worker.h"
#include "bench/file_transfer_engine.h"
#include "bench/file_transfer_host.h"
#include "bench/private_sshd.h"
#include "common/file_transfer/file_worker.h"
#include "host/client_session.h"
#include "proto/file_transfer.pb.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QQueue>
#include <QSemaphore>
#include <QTemporaryDir>

#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>


namespace {

using bench::Worker;
using bench::dataParent;
using bench::loadAverage;
using bench::median;
using bench::preRead;

using Clock = std::chrono::steady_clock;
using proto::file_transfer::Packet;
using proto::file_transfer::Reply;
using proto::file_transfer::Request;

constexpr qsizetype kPiece = 262144;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Stands for the channel itself: counts what arrives and answers each message that starts with
// 'A' with one byte.
class SinkSession final : public host::ClientSession
{
public:
    explicit SinkSession(base::TcpChannel* channel) : host::ClientSession(channel) {}

protected:
    void onStarted() final {}
    void onReceived(const QByteArray& buffer) final
    {
        if (!buffer.isEmpty() && buffer[0] == 'A')
            sendMessage(QByteArrayLiteral("k"));
    }
};

// One authenticated connection of one session type; messages are collected on the client
// thread and taken in order by the benchmark's thread.
class Connection
{
public:
    Connection(Worker* worker, uint16_t port, proto::peer::SessionType type) : worker_(worker)
    {
        QSemaphore ready;
        worker_->run([&]() {
            auto* authenticator = new base::ClientAuthenticator();
            authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
            authenticator->setUserName(QStringLiteral("bench"));
            authenticator->setPassword(QStringLiteral("Secret123"));
            authenticator->setSessionType(type);
            channel_ = new base::TcpChannel(authenticator);
            QObject::connect(channel_, &base::TcpChannel::sig_authenticated, channel_, [this, &ready]() {
                channel_->resume();
                authenticated_ = true;
                ready.release();
            });
            QObject::connect(channel_, &base::TcpChannel::sig_messageReceived, channel_,
                             [this](uint8_t, const QByteArray& buffer) {
                                 {
                                     QMutexLocker lock(&mutex_);
                                     messages_.enqueue(buffer);
                                 }
                                 available_.release();
                             });
            QObject::connect(channel_, &base::TcpChannel::sig_errorOccurred, channel_,
                             [this, &ready](base::TcpChannel::ErrorCode) {
                                 failed_ = true;
                                 ready.release();
                                 available_.release();
                             });
            channel_->connectTo(QStringLiteral("127.0.0.1"), port);
        });
        ready.tryAcquire(1, 30000);
    }

    ~Connection()
    {
        worker_->run([this]() { delete channel_; });
    }

    bool isReady() const { return authenticated_ && !failed_; }

    void send(const QByteArray& buffer) { channel_->send(0, buffer); }

    std::optional<QByteArray> receive()
    {
        if (!available_.tryAcquire(1, 30000) || failed_)
            return std::nullopt;
        QMutexLocker lock(&mutex_);
        if (messages_.isEmpty())
            return std::nullopt;
        return messages_.dequeue();
    }

private:
    Worker* worker_;
    base::TcpChannel* channel_ = nullptr;
    std::atomic_bool authenticated_ { false };
    std::atomic_bool failed_ { false };
    QMutex mutex_;
    QQueue<QByteArray> messages_;
    QSemaphore available_;
};

// Requests to the host's file agent, one at a time, serialised as the client does it (one copy
// into a reused buffer).
class RemoteFiles
{
public:
    explicit RemoteFiles(Connection* connection) : connection_(connection) {}

    std::optional<Reply> call(const Request& request)
    {
        connection_->send(serializer_.serialize(request));
        const std::optional<QByteArray> buffer = connection_->receive();
        Reply reply;
        if (!buffer || !reply.ParseFromArray(buffer->constData(), static_cast<int>(buffer->size())))
            return std::nullopt;
        return reply;
    }

private:
    Connection* connection_;
    base::Serializer serializer_;
};

Reply local(common::FileWorker* worker, const Request& request)
{
    Reply reply;
    worker->doRequest(request, &reply);
    return reply;
}

bool ok(const std::optional<Reply>& reply)
{
    return reply && reply->error_code() == proto::file_transfer::ERROR_CODE_SUCCESS;
}

Request downloadRequest(const QString& path)
{
    Request request;
    request.mutable_download_request()->set_path(path.toStdString());
    return request;
}

Request uploadRequest(const QString& path)
{
    Request request;
    request.mutable_upload_request()->set_path(path.toStdString());
    request.mutable_upload_request()->set_overwrite(true);
    return request;
}

Request packetRequest()
{
    Request request;
    request.mutable_packet_request();
    return request;
}

// Baselines measured between the pieces of a copy: after every kSpan bytes the copy moved (and
// after its last piece), the same bytes go through the sink as a stream and as a ping-pong.
// On a shared machine the load changes from second to second; run side by side, the copy and
// its baselines see the same load, so their ratio stays put where separate runs would not.
class Interleaved
{
public:
    static constexpr qint64 kSpan = 32 * 1024 * 1024;

    explicit Interleaved(Connection* sink) : sink_(sink) {}

    // Counts |bytes| of the copy that took |copy_s|; runs the baselines once a span is full or
    // |last| is set.
    void copied(qint64 bytes, double copy_s, bool last)
    {
        copy_s_ += copy_s;
        bytes_ += bytes;
        pending_ += bytes;
        if (pending_ >= kSpan || (last && pending_ > 0))
            runBaselines();
    }

    bool ok() const { return ok_; }
    double megabytes() const { return static_cast<double>(bytes_) / 1e6; }
    double copySeconds() const { return copy_s_; }
    double streamSeconds() const { return stream_s_; }
    double pingpongSeconds() const { return pingpong_s_; }

private:
    void runBaselines();

    Connection* sink_;
    qint64 bytes_ = 0;
    qint64 pending_ = 0;
    double copy_s_ = 0;
    double stream_s_ = 0;
    double pingpong_s_ = 0;
    bool ok_ = true;
};

// Copies one file in the copy engine's steps. |to_host|: local source, remote destination.
// With |mix|, the copy is timed piece by piece and the baselines run between its pieces.
bool copyFile(common::FileWorker* worker, RemoteFiles* remote, const QString& source,
              const QString& target, bool to_host, Interleaved* mix = nullptr)
{
    auto on_source = [&](const Request& request) -> std::optional<Reply> {
        if (to_host)
            return local(worker, request);
        return remote->call(request);
    };
    auto on_target = [&](const Request& request) -> std::optional<Reply> {
        if (to_host)
            return remote->call(request);
        return local(worker, request);
    };

    Clock::time_point start = Clock::now();
    if (!ok(on_source(downloadRequest(source))) || !ok(on_target(uploadRequest(target))))
        return false;
    for (;;)
    {
        std::optional<Reply> piece = on_source(packetRequest());
        if (!ok(piece))
            return false;
        Request forward;
        *forward.mutable_packet() = std::move(*piece->mutable_packet());
        const bool last = forward.packet().flags() & Packet::LAST_PACKET;
        const qint64 bytes = static_cast<qint64>(forward.packet().data().size());
        if (!ok(on_target(forward)))
            return false;
        if (mix)
        {
            mix->copied(bytes, seconds(start), last);
            start = Clock::now();
        }
        if (last)
            return !mix || mix->ok();
    }
}

// Uploads |source| to |target| with up to |window| packets in flight: the host answers requests
// in order, so a requester may send ahead. Shows what the host side carries when the
// requester's own round trips are taken out. The baselines run when nothing is in flight.
bool uploadPipelined(common::FileWorker* worker, Connection* files, const QString& source,
                     const QString& target, int window, Interleaved* mix)
{
    RemoteFiles remote(files);
    base::Serializer serializer;
    Clock::time_point start = Clock::now();
    if (!ok(local(worker, downloadRequest(source))) || !ok(remote.call(uploadRequest(target))))
        return false;
    int outstanding = 0;
    qint64 span = 0;
    bool last = false;
    while (!last || outstanding > 0)
    {
        // Sends ahead up to the window, but not across the end of a span.
        if (!last && outstanding < window && span < Interleaved::kSpan)
        {
            Reply piece = local(worker, packetRequest());
            if (piece.error_code() != proto::file_transfer::ERROR_CODE_SUCCESS)
                return false;
            Request forward;
            *forward.mutable_packet() = std::move(*piece.mutable_packet());
            last = forward.packet().flags() & Packet::LAST_PACKET;
            span += static_cast<qint64>(forward.packet().data().size());
            files->send(serializer.serialize(forward));
            ++outstanding;
            continue;
        }
        const std::optional<QByteArray> buffer = files->receive();
        Reply reply;
        if (!buffer || !reply.ParseFromArray(buffer->constData(), static_cast<int>(buffer->size())) ||
            reply.error_code() != proto::file_transfer::ERROR_CODE_SUCCESS)
            return false;
        --outstanding;
        if (outstanding == 0 && (span >= Interleaved::kSpan || last))
        {
            mix->copied(span, seconds(start), last);
            span = 0;
            start = Clock::now();
        }
    }
    return mix->ok();
}

// |bytes| through the sink in 256 KiB messages; |each| acknowledged before the next, else one
// acknowledgement per 8 MiB with at most two such batches in flight (the channel's write queue
// is bounded, so an unacknowledged stream of a gigabyte would overflow it).
bool channelBaseline(Connection* sink, qint64 bytes, bool each)
{
    constexpr int kBatch = 32;
    QByteArray piece(kPiece, 'x');
    qint64 sent = 0;
    int count = 0;
    int outstanding = 0;
    while (sent < bytes)
    {
        const qint64 size = std::min<qint64>(kPiece, bytes - sent);
        sent += size;
        ++count;
        QByteArray message = size == kPiece ? piece : piece.left(size);
        const bool ack = each || sent == bytes || count % kBatch == 0;
        message[0] = ack ? 'A' : 'x';
        sink->send(message);
        if (!ack)
            continue;
        ++outstanding;
        while (outstanding > (each ? 0 : 1))
        {
            if (!sink->receive())
                return false;
            --outstanding;
        }
    }
    for (; outstanding > 0; --outstanding)
    {
        if (!sink->receive())
            return false;
    }
    return true;
}

void Interleaved::runBaselines()
{
    Clock::time_point start = Clock::now();
    ok_ = channelBaseline(sink_, pending_, false) && ok_;
    stream_s_ += seconds(start);
    start = Clock::now();
    ok_ = channelBaseline(sink_, pending_, true) && ok_;
    pingpong_s_ += seconds(start);
    pending_ = 0;
}

bool writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u) >> 24);
    for (qint64 written = 0; written < size;)
    {
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
        block[0] = static_cast<char>(written);
    }
    return true;
}

bool sameContents(const QString& a, const QString& b)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd())
    {
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    }
    return true;
}

double runCp(const QStringList& arguments)
{
    const Clock::time_point start = Clock::now();
    if (QProcess::execute(QStringLiteral("cp"), arguments) != 0)
        return 0;
    return seconds(start);
}

// Counts the files below |root| and their bytes.
std::pair<int, qint64> treeSize(const QString& root)
{
    int files = 0;
    qint64 bytes = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        it.next();
        ++files;
        bytes += it.fileInfo().size();
    }
    return { files, bytes };
}

// The client's copy engine (the real session client and engine, through the host server and
// its file agent) against scp and sftp on the same files: |rounds| rounds, each copying the large
// file and the tree of small files up and down with each of the three, taking turns (who goes
// first moves on every round). A copy is timed whole, logins and the listing of the tree
// included, as scp and sftp are.
bool compareWithSsh(uint16_t port, const bench::PrivateSshd& sshd, const QString& dir,
                    qint64 large_bytes, int small_count, qint64 small_size, int rounds)
{
    const QString client_dir = dir + QStringLiteral("/client");
    const QString host_dir = dir + QStringLiteral("/host");
    // Sources of each direction; targets are emptied after every copy.
    const QString up_large = client_dir + QStringLiteral("/large");
    const QString down_large = host_dir + QStringLiteral("/large");
    const QString up_tree = client_dir + QStringLiteral("/tree");
    const QString down_tree = host_dir + QStringLiteral("/tree");
    if (!writeFile(up_large, large_bytes) || !QFile::copy(up_large, down_large))
        return false;
    constexpr int kFolders = 100;
    for (const QString& root : { up_tree, down_tree })
    {
        for (int i = 0; i < small_count; ++i)
        {
            const QString folder = QStringLiteral("%1/d%2").arg(root).arg(i % kFolders);
            if (!QDir().mkpath(folder) || !writeFile(QStringLiteral("%1/f%2").arg(folder).arg(i), small_size))
                return false;
        }
    }

    base::testing::WorkerThread session_thread;
    client::ClientFileTransfer* client = bench::connectFileClient(&session_thread, port, "bench", "Secret123");
    if (!client)
    {
        std::fprintf(stderr, "the session client did not connect\n");
        return false;
    }

    struct Case
    {
        const char* name;
        bool tree;
        bool up;
        std::vector<double> rates[3]; // The engine, scp, sftp.
    };
    Case cases[] = { { "large up", false, true, {} },
                     { "large down", false, false, {} },
                     { "tree up", true, true, {} },
                     { "tree down", true, false, {} } };
    const char* const tools[] = { "kelto", "scp", "sftp" };
    const double mb = static_cast<double>(large_bytes) / 1e6;

    // One copy of |c| by |tool| into a fresh |target| folder; its rate (MB/s or files/s), 0 on
    // failure or a wrong result.
    auto copy = [&](const Case& c, int tool, const QString& target) -> double {
        const QString source_dir = c.up ? client_dir : host_dir;
        const QString name = c.tree ? QStringLiteral("tree") : QStringLiteral("large");
        const QString source = source_dir + QLatin1Char('/') + name;
        QDir(target).removeRecursively();
        if (!QDir().mkpath(target) || (!c.tree && !preRead(source)))
            return 0;
        const QString remote_source = c.up ? source : QStringLiteral("remote:") + source;
        const QString remote_target = c.up ? QStringLiteral("remote:") + target : target;
        const Clock::time_point start = Clock::now();
        bool ok = false;
        if (tool == 0)
        {
            const auto type = c.up ? client::FileTransfer::Type::UPLOADER : client::FileTransfer::Type::DOWNLOADER;
            ok = bench::runCopy(client, session_thread.thread(), type, source_dir, target,
                                { { name, c.tree, c.tree ? 0 : large_bytes } }) > 0;
        }
        else if (tool == 1)
        {
            ok = sshd.scp(remote_source, remote_target + QLatin1Char('/'), c.tree);
        }
        else
        {
            ok = sshd.sftp(QStringLiteral("%1 %2 \"%3\" \"%4/%5\"")
                               .arg(c.up ? QStringLiteral("put") : QStringLiteral("get"),
                                    c.tree ? QStringLiteral("-r") : QString(), source, target, name));
        }
        const double s = seconds(start);
        const QString result = target + QLatin1Char('/') + name;
        if (c.tree)
            ok = ok && treeSize(result) == std::make_pair(small_count, small_count * small_size);
        else
            ok = ok && sameContents(source, result);
        QDir(target).removeRecursively();
        if (!ok)
        {
            std::fprintf(stderr, "%s of %s failed\n", tools[tool], c.name);
            return 0;
        }
        return (c.tree ? small_count : mb) / s;
    };

    bool all_ok = true;
    std::printf("the copy engine against scp and sftp, %d rounds taking turns (large file of %.0f MB: "
                "MB/s, tree of %d files of %lld bytes: files/s):\n",
                rounds, mb, small_count, static_cast<long long>(small_size));
    std::printf("  %-5s %-16s %-10s %9s %9s %9s %9s %9s\n", "round", "load", "copy", "kelto", "scp", "sftp",
                "/scp", "/sftp");
    for (int round = 0; round < rounds && all_ok; ++round)
    {
        for (Case& c : cases)
        {
            const QString load = loadAverage();
            double rate[3] = {};
            for (int turn = 0; turn < 3 && all_ok; ++turn)
            {
                const int tool = (round + turn) % 3;
                rate[tool] = copy(c, tool, (c.up ? host_dir : client_dir) + QStringLiteral("/to-") + tools[tool]);
                all_ok = rate[tool] > 0;
            }
            if (!all_ok)
                break;
            for (int tool = 0; tool < 3; ++tool)
                c.rates[tool].push_back(rate[tool]);
            std::printf("  %-5d %-16s %-10s %9.1f %9.1f %9.1f %9.2f %9.2f\n", round + 1, qPrintable(load), c.name,
                        rate[0], rate[1], rate[2], rate[0] / rate[1], rate[0] / rate[2]);
        }
    }
    session_thread.run([&] { delete client; });
    QFile::remove(up_large);
    QFile::remove(down_large);
    QDir(up_tree).removeRecursively();
    QDir(down_tree).removeRecursively();
    if (!all_ok)
        return false;

    std::printf("  medians of %d rounds; load now %s:\n", rounds, qPrintable(loadAverage()));
    for (const Case& c : cases)
    {
        const double kelto = median(c.rates[0]);
        std::printf("  %-10s kelto %9.1f  scp %9.1f  sftp %9.1f  kelto_over_scp %.2f  kelto_over_sftp %.2f\n",
                    c.name, kelto, median(c.rates[1]), median(c.rates[2]), kelto / median(c.rates[1]),
                    kelto / median(c.rates[2]));
    }
    return true;
}

int runBenchmark(qint64 large_bytes, int small_count, qint64 small_size, int rounds,
                 const bench::PrivateSshd* sshd)
{
    // At most four copies of the large file exist at once, besides the small files.
    QString reason;
    const QString parent = dataParent(4 * large_bytes + small_count * std::max<qint64>(small_size, 4096) * 2 +
                                          (qint64(256) << 20),
                                      &reason);
    if (!reason.isEmpty())
        std::printf("data below %s: %s\n", qPrintable(parent), qPrintable(reason));
    else
        std::printf("data below %s (tmpfs)\n", qPrintable(parent));
    std::printf("load average at the start: %s\n", qPrintable(loadAverage()));
    QTemporaryDir work(parent + QStringLiteral("/kelto_file_bench_XXXXXX"));
    if (!work.isValid())
        return 1;

    host::ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_VIEW,
                                    [](base::TcpChannel* channel) -> host::ClientSession* {
                                        return new SinkSession(channel);
                                    });
    bench::FileTransferHost file_host(
        QStringLiteral("bench"), QStringLiteral("Secret123"),
        proto::peer::SESSION_TYPE_DESKTOP_VIEW | proto::peer::SESSION_TYPE_FILE_TRANSFER);
    const uint16_t port = file_host.port();
    if (!port)
        return 1;

    Worker client_worker;

    int status = 0;
    {
        Connection files(&client_worker, port, proto::peer::SESSION_TYPE_FILE_TRANSFER);
        Connection sink(&client_worker, port, proto::peer::SESSION_TYPE_DESKTOP_VIEW);
        if (!files.isReady() || !sink.isReady())
        {
            std::fprintf(stderr, "connection failed\n");
            status = 1;
        }
        RemoteFiles remote(&files);
        common::FileWorker worker;

        const QString dir = work.path();
        if (status == 0 && (!QDir(dir).mkpath(QStringLiteral("client")) || !QDir(dir).mkpath(QStringLiteral("host")) ||
                            !writeFile(dir + QStringLiteral("/client/large"), large_bytes)))
            status = 1;

        const double mb = static_cast<double>(large_bytes) / 1e6;
        if (status == 0)
        {
            Clock::time_point start = Clock::now();
            const bool stream_ok = channelBaseline(&sink, large_bytes, false);
            const double stream_s = seconds(start);
            start = Clock::now();
            const bool pingpong_ok = channelBaseline(&sink, large_bytes, true);
            const double pingpong_s = seconds(start);

            Interleaved up(&sink);
            const bool up_ok = copyFile(&worker, &remote, dir + QStringLiteral("/client/large"),
                                        dir + QStringLiteral("/host/large"), true, &up);
            Interleaved down(&sink);
            const bool down_ok = copyFile(&worker, &remote, dir + QStringLiteral("/host/large"),
                                          dir + QStringLiteral("/client/large.back"), false, &down);
            QFile::remove(dir + QStringLiteral("/host/large"));
            Interleaved piped(&sink);
            const bool piped_ok = uploadPipelined(&worker, &files, dir + QStringLiteral("/client/large"),
                                                  dir + QStringLiteral("/host/large"), 4, &piped);
            const double cp_s = runCp({ dir + QStringLiteral("/client/large"), dir + QStringLiteral("/client/large.cp") });
            QFile::remove(dir + QStringLiteral("/client/large.cp"));
            const bool same = sameContents(dir + QStringLiteral("/client/large"), dir + QStringLiteral("/client/large.back"));
            if (!stream_ok || !pingpong_ok || !up_ok || !down_ok || !piped_ok || !same || cp_s <= 0)
            {
                std::fprintf(stderr, "large file failed: stream %d pingpong %d up %d down %d same %d\n",
                             stream_ok, pingpong_ok, up_ok, down_ok, same);
                status = 1;
            }
            else
            {
                std::printf("large file: %.0f MB\n", mb);
                std::printf("  separate runs: channel_stream %.1f MB/s, channel_pingpong %.1f MB/s, cp %.1f MB/s\n",
                            mb / stream_s, mb / pingpong_s, mb / cp_s);
                std::printf("  baselines interleaved every %lld MiB of the copy:\n",
                            static_cast<long long>(Interleaved::kSpan >> 20));
                std::printf("  %-16s %8s %10s %12s %8s %10s %6s\n", "", "MB/s", "stream", "pingpong",
                            "/stream", "/pingpong", "/cp");
                auto line = [&](const char* name, const Interleaved& mix) {
                    const double copy = mix.megabytes() / mix.copySeconds();
                    std::printf("  %-16s %8.1f %10.1f %12.1f %8.2f %10.2f %6.2f\n", name, copy,
                                mix.megabytes() / mix.streamSeconds(), mix.megabytes() / mix.pingpongSeconds(),
                                mix.streamSeconds() / mix.copySeconds(),
                                mix.pingpongSeconds() / mix.copySeconds(), copy / (mb / cp_s));
                };
                line("upload", up);
                line("download", down);
                line("upload, 4 ahead", piped);
            }
            QFile::remove(dir + QStringLiteral("/client/large.back"));
            QFile::remove(dir + QStringLiteral("/client/large.cp"));
            QFile::remove(dir + QStringLiteral("/host/large"));
            QFile::remove(dir + QStringLiteral("/client/large"));
            if (status == 0 && sshd && sshd->isReady() &&
                !compareWithSsh(port, *sshd, dir, large_bytes, small_count, small_size, rounds))
                status = 1;
        }

        if (status == 0)
        {
            const QString tree = dir + QStringLiteral("/client/tree");
            QDir().mkpath(tree);
            for (int i = 0; i < small_count && status == 0; ++i)
            {
                if (!writeFile(tree + QStringLiteral("/f%1").arg(i), small_size))
                    status = 1;
            }
            const double total_mb = static_cast<double>(small_count) * static_cast<double>(small_size) / 1e6;

            Clock::time_point start = Clock::now();
            const bool stream_ok = channelBaseline(&sink, small_count * small_size, false);
            const double stream_s = seconds(start);

            // The copy engine's steps for a tree: the folder, then each file.
            start = Clock::now();
            Request mkdir;
            mkdir.mutable_create_directory_request()->set_path(QString(dir + QStringLiteral("/host/tree")).toStdString());
            bool up_ok = ok(remote.call(mkdir));
            for (int i = 0; i < small_count && up_ok; ++i)
            {
                const QString name = QStringLiteral("/f%1").arg(i);
                up_ok = copyFile(&worker, &remote, tree + name, dir + QStringLiteral("/host/tree") + name, true);
            }
            const double up_s = seconds(start);

            const double cp_s = runCp({ QStringLiteral("-r"), tree, dir + QStringLiteral("/client/tree.cp") });
            const bool same = sameContents(tree + QStringLiteral("/f%1").arg(small_count - 1),
                                           dir + QStringLiteral("/host/tree/f%1").arg(small_count - 1));
            if (!stream_ok || !up_ok || !same || cp_s <= 0)
            {
                std::fprintf(stderr, "small files failed: stream %d up %d same %d\n", stream_ok, up_ok, same);
                status = 1;
            }
            else
            {
                std::printf("small files: %d x %lld bytes\n", small_count, static_cast<long long>(small_size));
                std::printf("  channel_stream   %8.1f MB/s\n", total_mb / stream_s);
                std::printf("  cp -r            %8.0f files/s\n", small_count / cp_s);
                std::printf("  upload           %8.0f files/s  %.1f MB/s  /stream %.3f  /cp %.3f\n",
                            small_count / up_s, total_mb / up_s, stream_s / up_s, cp_s / up_s);
            }
        }
    }

    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Started by the host as its file agent.
    if (const int agent_result = bench::runFileAgentIfAsked(argc, argv); agent_result >= 0)
        return agent_result;

    QCoreApplication application(argc, argv);
    // Each line as it is printed: a run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    base::ScopedCryptoInitializer crypto_initializer;
    const qint64 large_mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int small_count = argc > 2 ? QByteArray(argv[2]).toInt() : 10000;
    const qint64 small_size = argc > 3 ? QByteArray(argv[3]).toLongLong() : 4096;
    const int rounds = argc > 4 ? QByteArray(argv[4]).toInt() : 3;
    bench::PrivateSshd sshd;
    return runBenchmark(large_mib << 20, small_count, small_size, rounds, &sshd);
}
