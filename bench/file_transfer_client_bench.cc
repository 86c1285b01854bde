// File-transfer throughput through a host on 127.0.0.1, against baselines measured in the same
// run: the session channel streaming 256 KiB messages (the raw channel) and `cp -r` of the
// same small-file tree on the same disk. The host end answers each request with a file worker,
// as the host's file agent does; the client runs the real session client and copy engine.
//
// Against scp: rounds that take turns between the copy engine and `scp` through a private sshd
// on 127.0.0.1 (bench::PrivateSshd) on the same files, a download and an upload by each, the
// one to go first alternating; medians and the load average of each round are printed. In the
// same rounds the copy engine also copies through the real host server, with a real file agent
// process (this program started with "--file-transfer") in an emulated console session of the
// user running the benchmark: the whole road a user's copy takes.
// The files live on a tmpfs when it has room (bench/bench_files.h), else beside the current
// folder, and each source is read into the page cache before it is copied.
//
// Usage: kelto_file_transfer_client_bench [--size-mib N] [--files N] [--file-bytes N]
//        [--scp-rounds N]
// (defaults: one 1024 MiB file; 10000 files of 1024 bytes; 3 rounds). Prints ratios.

#include "base/crypto/scoped_crypto_initializer.h"
#include "base/net/tcp_test_util.h"
#include "base/testing/test_support.h"
#include "client/client.h"
#include "client/file_transfer/client_file_transfer.h"
#include "client/file_transfer/file_transfer.h"
#include "client/session_state.h"
#include "client/testing/scripted_peer.h"
#include "bench/bench_files.h"
#include "bench/file_transfer_engine.h"
#include "bench/file_transfer_host.h"
#include "bench/private_sshd.h"
#include "common/file_transfer/file_worker.h"
#include "proto/peer.pb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kUser[] = "bench";
constexpr char kPassword[] = "Bench1234";
constexpr int kPacket = 262144;
constexpr std::chrono::hours kLongWait{ 1 };
using bench::runCopy;

// Counts what channel 0 delivers: the raw channel baseline.
class CountingClient final : public client::Client
{
public:
    std::atomic<int64_t> received{ 0 };
    std::atomic<bool> started{ false };

protected:
    void onSessionStarted() final { started = true; }
    void onSessionMessageReceived(const QByteArray& buffer) final { received += buffer.size(); }
    void onSessionMessageWritten(size_t /* pending */) final {}
};

client::Config configFor(uint16_t port, uint32_t session_type)
{
    return bench::fileTransferConfig(port, kUser, kPassword, session_type);
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

bool writePattern(const QString& path, int64_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131);
    for (int64_t left = size; left > 0; left -= block.size())
    {
        const int64_t chunk = std::min<int64_t>(left, block.size());
        if (file.write(block.constData(), chunk) != chunk)
            return false;
    }
    return true;
}

client::ClientFileTransfer* connectClient(base::testing::WorkerThread* thread, uint16_t port)
{
    return bench::connectFileClient(thread, port, kUser, kPassword);
}

} // namespace

int main(int argc, char** argv)
{
    // Started by the host as its file agent.
    if (const int agent_result = bench::runFileAgentIfAsked(argc, argv); agent_result >= 0)
        return agent_result;

    QCoreApplication application(argc, argv);
    base::ScopedCryptoInitializer crypto_initializer;
    const QStringList args = application.arguments();
    auto option = [&args](const QString& name, int64_t fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1].toLongLong() : fallback;
    };
    const int64_t large_size = option("--size-mib", 1024) << 20;
    const int file_count = static_cast<int>(option("--files", 10000));
    const int file_bytes = static_cast<int>(option("--file-bytes", 1024));
    const int scp_rounds = static_cast<int>(option("--scp-rounds", 3));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Both sides and the baselines on the same file system: a tmpfs with room for three copies
    // of the large file and the trees, else beside the current folder.
    QString reason;
    const QString parent = bench::dataParent(
        3 * large_size + 4 * int64_t{ file_count } * std::max(file_bytes, 4096) + (int64_t{ 256 } << 20),
        &reason);
    if (!reason.isEmpty())
        std::printf("data below %s: %s\n", qPrintable(parent), qPrintable(reason));
    else
        std::printf("data below %s (tmpfs)\n", qPrintable(parent));
    std::printf("load average at the start: %s\n", qPrintable(bench::loadAverage()));
    QTemporaryDir host_dir(QDir(parent).filePath("kelto-ft-bench-host-XXXXXX"));
    QTemporaryDir client_dir(QDir(parent).filePath("kelto-ft-bench-client-XXXXXX"));
    if (!host_dir.isValid() || !client_dir.isValid())
    {
        std::fprintf(stderr, "cannot make the work folders\n");
        return 1;
    }

    common::FileWorker host_worker;
    client::testing::ScriptedPeer host(kUser, kPassword, 0x7F);
    // The host's own session keeps nothing of what it has answered: a peer that kept every piece
    // would hold the whole upload in memory and make its channel take a fresh buffer for each.
    host.setKeepMessages(false);
    host.setHandler([&host, &host_worker](const QByteArray& message) {
        proto::file_transfer::Request request;
        proto::file_transfer::Reply reply;
        if (request.ParseFromArray(message.constData(), static_cast<int>(message.size())))
            host_worker.doRequest(request, &reply);
        else
            reply.set_error_code(proto::file_transfer::ERROR_CODE_INVALID_REQUEST);
        host.send(QByteArray::fromStdString(reply.SerializeAsString()));
        // As the host's file agent does: the next piece of a download is read while the reply
        // travels.
        host_worker.readAhead();
    });
    if (!host.start())
    {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }

    base::testing::WorkerThread session_thread;
    base::testing::WorkerThread engine_thread;

    // Baseline: the session channel streaming packets of the file worker's size.
    CountingClient* counter = nullptr;
    session_thread.run([&] {
        counter = new CountingClient();
        counter->setSessionState(std::make_shared<client::SessionState>(
            configFor(host.port(), proto::peer::SESSION_TYPE_FILE_TRANSFER)));
        counter->start();
    });
    base::testing::waitUntil([&] { return counter->started.load(); }, std::chrono::seconds(30));
    base::testing::waitUntil([&] { return host.connectionCount() == 1; });
    const QByteArray packet(kPacket, 'x');
    const int64_t packets = large_size / kPacket;
    Clock::time_point start = Clock::now();
    // At most 64 packets on their way, so the channel never queues the whole size.
    for (int64_t i = 0; i < packets; ++i)
    {
        while (i * kPacket - counter->received.load() > 64 * int64_t{ kPacket })
            std::this_thread::yield();
        host.send(packet);
    }
    base::testing::waitUntil([&] { return counter->received.load() >= packets * kPacket; },
                             kLongWait);
    const double raw_seconds = seconds(Clock::now() - start);
    session_thread.run([&] { delete counter; });

    client::ClientFileTransfer* client = connectClient(&session_thread, host.port());
    if (!client)
    {
        std::fprintf(stderr, "the session client did not connect\n");
        return 1;
    }

    // One large file from the host.
    if (!writePattern(host_dir.filePath("large.bin"), large_size))
        return 1;
    const double large_seconds =
        runCopy(client, engine_thread.thread(), client::FileTransfer::Type::DOWNLOADER,
                host_dir.path(), client_dir.path(), { { "large.bin", false, large_size } });
    QFile::remove(client_dir.filePath("large.bin"));
    // The same copy with the engine on the session client's own thread: no hand-over between
    // the engine and the client at each step.
    const double large_shared_seconds =
        runCopy(client, session_thread.thread(), client::FileTransfer::Type::DOWNLOADER,
                host_dir.path(), client_dir.path(), { { "large.bin", false, large_size } });

    // The engine against scp on the same file, both directions, taking turns; the engine on the
    // session client's thread, where the window puts it.
    bench::PrivateSshd sshd;
    bool scp_ok = true;
    if (scp_rounds > 0 && sshd.isReady())
    {
        // The same copies through the real host server and its file agent.
        bench::FileTransferHost real_host(QString::fromLatin1(kUser), QString::fromLatin1(kPassword),
                                          proto::peer::SESSION_TYPE_FILE_TRANSFER);
        client::ClientFileTransfer* service_client =
            real_host.port() ? connectClient(&session_thread, real_host.port()) : nullptr;
        if (!service_client)
            std::printf("the real host did not start or accept the client: its columns stay 0\n");

        const double mb = static_cast<double>(large_size) / 1e6;
        const QString host_file = host_dir.filePath("large.bin");
        const QString client_file = client_dir.filePath("large.bin");
        const QString host_up = host_dir.filePath("up");
        const QString service_down = client_dir.filePath("service");
        const QString service_up = host_dir.filePath("up-service");
        QDir().mkpath(host_up);
        QDir().mkpath(service_down);
        QDir().mkpath(service_up);
        QFile::remove(client_file);
        // A download goes from the host's folder to |local|, an upload of the client's copy to
        // |remote|.
        auto engine = [&](client::ClientFileTransfer* via, client::FileTransfer::Type type,
                          const QString& local, const QString& remote) -> double {
            const bool down = type == client::FileTransfer::Type::DOWNLOADER;
            if (!via || !bench::preRead(down ? host_file : client_file))
                return 0;
            const double s = runCopy(via, session_thread.thread(), type,
                                     down ? host_dir.path() : client_dir.path(),
                                     down ? local : remote, { { "large.bin", false, large_size } });
            return s > 0 ? mb / s : 0;
        };
        auto scp = [&](const QString& local_source, const QString& from, const QString& to) -> double {
            if (!bench::preRead(local_source))
                return 0;
            const Clock::time_point begin = Clock::now();
            if (!sshd.scp(from, to))
                return 0;
            return mb / seconds(Clock::now() - begin);
        };
        auto sameSize = [&](const QString& path) { return QFileInfo(path).size() == large_size; };
        // The three copies of a round in turn, the order reversed every other round.
        auto inTurn = [](bool forward, const std::array<std::function<void()>, 3>& copies) {
            for (int i = 0; i < 3; ++i)
                copies[static_cast<size_t>(forward ? i : 2 - i)]();
        };
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };

        std::vector<double> down;
        std::vector<double> down_service;
        std::vector<double> down_scp;
        std::vector<double> up;
        std::vector<double> up_service;
        std::vector<double> up_scp;
        std::printf("the copy engine against scp, %d rounds taking turns (MB/s; \"host\": the host end "
                    "that answers with a file worker, \"service\": the real host server and its file "
                    "agent):\n",
                    scp_rounds);
        std::printf("  %-5s %-16s %8s %8s %8s %8s %8s %8s %9s %9s %9s %9s\n", "round", "load",
                    "down", "down", "scp", "up", "up", "scp", "down/scp", "down/scp", "up/scp",
                    "up/scp");
        std::printf("  %-5s %-16s %8s %8s %8s %8s %8s %8s %9s %9s %9s %9s\n", "", "", "host",
                    "service", "down", "host", "service", "up", "host", "service", "host",
                    "service");
        for (int round = 0; round < scp_rounds && scp_ok; ++round)
        {
            const QString load = bench::loadAverage();
            const bool engine_first = round % 2 == 0;
            double d = 0;
            double dh = 0;
            double ds = 0;
            const QString scp_down_target = client_dir.filePath("large.scp");
            inTurn(engine_first,
                   { [&] { d = engine(client, client::FileTransfer::Type::DOWNLOADER,
                                      client_dir.path(), QString()); },
                     [&] { dh = engine(service_client, client::FileTransfer::Type::DOWNLOADER,
                                       service_down, QString()); },
                     [&] { ds = scp(host_file, "remote:" + host_file, scp_down_target); } });
            scp_ok = scp_ok && sameSize(client_file) && sameSize(scp_down_target) &&
                     (!service_client || sameSize(service_down + "/large.bin"));
            QFile::remove(scp_down_target);
            QFile::remove(service_down + "/large.bin");

            double u = 0;
            double uh = 0;
            double us = 0;
            const QString scp_up_target = host_dir.filePath("large.scp");
            inTurn(engine_first,
                   { [&] { u = engine(client, client::FileTransfer::Type::UPLOADER, QString(),
                                      host_up); },
                     [&] { uh = engine(service_client, client::FileTransfer::Type::UPLOADER,
                                       QString(), service_up); },
                     [&] { us = scp(client_file, client_file, "remote:" + scp_up_target); } });
            scp_ok = scp_ok && sameSize(host_up + "/large.bin") && sameSize(scp_up_target) &&
                     (!service_client || sameSize(service_up + "/large.bin"));
            QFile::remove(scp_up_target);
            QFile::remove(host_up + "/large.bin");
            QFile::remove(service_up + "/large.bin");
            QFile::remove(client_file);
            scp_ok = scp_ok && d > 0 && ds > 0 && u > 0 && us > 0 &&
                     (!service_client || (dh > 0 && uh > 0));
            std::printf("  %-5d %-16s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %9.2f %9.2f %9.2f %9.2f\n",
                        round + 1, qPrintable(load), d, dh, ds, u, uh, us, ratio(d, ds),
                        ratio(dh, ds), ratio(u, us), ratio(uh, us));
            down.push_back(d);
            down_service.push_back(dh);
            down_scp.push_back(ds);
            up.push_back(u);
            up_service.push_back(uh);
            up_scp.push_back(us);
        }
        if (scp_ok)
        {
            std::printf("  medians: download %.1f, through the service %.1f, scp down %.1f, upload "
                        "%.1f, through the service %.1f, scp up %.1f MB/s; load now %s\n",
                        bench::median(down), bench::median(down_service), bench::median(down_scp),
                        bench::median(up), bench::median(up_service), bench::median(up_scp),
                        qPrintable(bench::loadAverage()));
            std::printf("  engine_download_over_scp %.2f, engine_upload_over_scp %.2f (medians of %d)\n",
                        bench::median(down) / bench::median(down_scp),
                        bench::median(up) / bench::median(up_scp), scp_rounds);
            std::printf("  service_download_over_scp %.2f, service_upload_over_scp %.2f (medians of "
                        "%d)\n",
                        ratio(bench::median(down_service), bench::median(down_scp)),
                        ratio(bench::median(up_service), bench::median(up_scp)), scp_rounds);
        }
        else
        {
            std::printf("the comparison with scp failed\n");
        }
        if (service_client)
            session_thread.run([&] { delete service_client; });
    }

    // A tree of small files from the host, against cp -r of the same tree on the same disk.
    const QString tree = host_dir.filePath("tree");
    QDir().mkpath(tree);
    for (int i = 0; i < file_count; ++i)
    {
        const QString folder = QString("%1/d%2").arg(tree).arg(i / 100);
        QDir().mkpath(folder);
        writePattern(QString("%1/f%2").arg(folder).arg(i), file_bytes);
    }
    start = Clock::now();
    const int cp_result = QProcess::execute(
        "cp", { "-r", tree, host_dir.filePath("tree-cp") });
    const double cp_seconds = seconds(Clock::now() - start);
    const double tree_seconds =
        runCopy(client, engine_thread.thread(), client::FileTransfer::Type::DOWNLOADER,
                host_dir.path(), client_dir.path(), { { "tree", true, 0 } });
    QDir(client_dir.filePath("tree")).removeRecursively();
    const double tree_shared_seconds =
        runCopy(client, session_thread.thread(), client::FileTransfer::Type::DOWNLOADER,
                host_dir.path(), client_dir.path(), { { "tree", true, 0 } });

    session_thread.run([&] { delete client; });
    host.stop();

    const double mib = static_cast<double>(large_size) / (1 << 20);
    const double tree_mib = static_cast<double>(file_count) * file_bytes / (1 << 20);
    std::printf("raw channel:       %.1f MiB in %.3f s (%.1f MiB/s)\n", mib, raw_seconds,
                mib / raw_seconds);
    auto large_line = [&](const char* name, double copy_seconds) {
        if (copy_seconds > 0)
        {
            std::printf("%s %.1f MiB in %.3f s (%.1f MiB/s), ratio to channel %.2f\n", name,
                        mib, copy_seconds, mib / copy_seconds, raw_seconds / copy_seconds);
        }
        else
        {
            std::printf("%s failed\n", name);
        }
    };
    auto tree_line = [&](const char* name, double copy_seconds) {
        if (copy_seconds > 0 && cp_result == 0)
        {
            std::printf("%s %d files (%.1f MiB) in %.3f s (%.0f files/s), ratio to channel "
                        "%.3f, ratio to cp %.3f\n",
                        name, file_count, tree_mib, copy_seconds, file_count / copy_seconds,
                        (tree_mib / copy_seconds) / (mib / raw_seconds), cp_seconds / copy_seconds);
        }
        else
        {
            std::printf("%s failed\n", name);
        }
    };
    large_line("large file copy, engine on its own thread:      ", large_seconds);
    large_line("large file copy, engine on the client's thread: ", large_shared_seconds);
    tree_line("small files copy, engine on its own thread:      ", tree_seconds);
    tree_line("small files copy, engine on the client's thread: ", tree_shared_seconds);
    return scp_ok && large_seconds > 0 && large_shared_seconds > 0 && tree_seconds > 0 &&
                   tree_shared_seconds > 0
               ? 0
               : 1;
}
