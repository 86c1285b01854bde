// The client's real session client and copy engine as the file benchmarks drive them: a session
// client connected to a host on 127.0.0.1, and one copy run through it to its end.

#ifndef BENCH_FILE_TRANSFER_ENGINE_H
#define BENCH_FILE_TRANSFER_ENGINE_H

#include "base/net/tcp_test_util.h"
#include "base/testing/test_support.h"
#include "client/client.h"
#include "client/file_transfer/client_file_transfer.h"
#include "client/file_transfer/file_transfer.h"
#include "client/session_state.h"
#include "proto/peer.pb.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

namespace bench {

inline client::Config fileTransferConfig(uint16_t port, const char* user, const char* password,
                                         uint32_t session_type)
{
    client::Config config;
    config.address_or_id = "127.0.0.1";
    config.port = port;
    config.username = user;
    config.password = password;
    config.session_type = session_type;
    return config;
}

// Runs one copy engine through |client| and returns its duration in seconds, or a negative one
// on failure (any error aborts the copy).
inline double runCopy(client::ClientFileTransfer* client, QThread* engine_thread,
                      client::FileTransfer::Type type, const QString& source, const QString& target,
                      const QList<client::FileTransfer::Item>& items)
{
    auto* engine = new client::FileTransfer(type, source, target, items);
    engine->moveToThread(engine_thread);
    std::atomic<bool> finished{ false };
    std::atomic<bool> failed{ false };
    QObject context;
    QObject::connect(engine, &client::FileTransfer::sig_finished, &context,
                     [&finished] { finished = true; });
    QObject::connect(engine, &client::FileTransfer::sig_errorOccurred, &context,
                     [&failed, engine](const client::FileTransfer::Error& error) {
                         failed = true;
                         QMetaObject::invokeMethod(engine, [engine, type = error.type] {
                             engine->setAction(type, client::FileTransfer::Error::ACTION_ABORT);
                         });
                     });
    const auto start = std::chrono::steady_clock::now();
    QMetaObject::invokeMethod(client, [client, engine] { client->onTransferRequest(engine); });
    base::testing::waitUntil([&finished] { return finished.load(); }, std::chrono::hours(1));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return failed || !finished ? -1.0 : elapsed;
}

// A session client on |thread| connected to the host at |port|; null when it does not connect
// within 30 s. Deleted on |thread| by the caller.
inline client::ClientFileTransfer* connectFileClient(base::testing::WorkerThread* thread,
                                                     uint16_t port, const char* user,
                                                     const char* password)
{
    client::ClientFileTransfer* client = nullptr;
    auto connected = std::make_shared<std::atomic<bool>>(false);
    thread->run([&] {
        client = new client::ClientFileTransfer();
        client->setSessionState(std::make_shared<client::SessionState>(fileTransferConfig(
            port, user, password, proto::peer::SESSION_TYPE_FILE_TRANSFER)));
        QObject::connect(client, &client::Client::sig_statusChanged, client,
                         [connected](client::Client::Status status, const QVariant&) {
                             if (status == client::Client::Status::HOST_CONNECTED)
                                 *connected = true;
                         });
        client->start();
    });
    if (!base::testing::waitUntil([&] { return connected->load(); }, std::chrono::seconds(30)))
    {
        thread->run([&] { delete client; });
        return nullptr;
    }
    return client;
}

} // namespace bench

#endif // BENCH_FILE_TRANSFER_ENGINE_H
