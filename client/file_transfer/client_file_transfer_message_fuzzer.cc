// Feeds arbitrary bytes to the file-transfer session as replies from the host, each answering
// a waiting request of the window: nothing a host sends may crash the client.

#include "client/testing/client_file_transfer_peer.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzzer";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;

    static std::unique_ptr<client::ClientFileTransfer> transfer = [] {
        auto client = std::make_unique<client::ClientFileTransfer>();
        client::ClientFileTransferTestPeer::startSession(client.get());
        return client;
    }();

    // Keep one request of each reply kind waiting, so every reply is delivered.
    if (client::ClientFileTransferTestPeer::waitingRemoteTasks(transfer.get()) == 0)
    {
        transfer->onDriveListRequest(common::FileTask::Target::REMOTE);
        transfer->onFileListRequest(common::FileTask::Target::REMOTE, "/");
        transfer->onCreateDirectoryRequest(common::FileTask::Target::REMOTE, "/x");
        transfer->onRenameRequest(common::FileTask::Target::REMOTE, "/x", "/y");
    }

    client::ClientFileTransferTestPeer::receiveBytes(
        transfer.get(), QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
