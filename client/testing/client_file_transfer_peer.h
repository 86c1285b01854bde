// Lets the file-transfer session's tests drive the hooks that the connection normally calls
// (session start, received messages) and see the host requests still waiting.

#ifndef CLIENT_TESTING_CLIENT_FILE_TRANSFER_PEER_H
#define CLIENT_TESTING_CLIENT_FILE_TRANSFER_PEER_H

#include "client/file_transfer/client_file_transfer.h"

namespace client {

class ClientFileTransferTestPeer
{
public:
    static void startSession(ClientFileTransfer* client) { client->onSessionStarted(); }

    static void receive(ClientFileTransfer* client, const proto::file_transfer::Reply& reply)
    {
        client->onSessionMessageReceived(QByteArray::fromStdString(reply.SerializeAsString()));
    }

    static void receiveBytes(ClientFileTransfer* client, const QByteArray& buffer)
    {
        client->onSessionMessageReceived(buffer);
    }

    static int waitingRemoteTasks(ClientFileTransfer* client)
    {
        return static_cast<int>(client->remote_tasks_.size());
    }
};

} // namespace client

#endif // CLIENT_TESTING_CLIENT_FILE_TRANSFER_PEER_H
