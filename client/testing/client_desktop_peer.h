// Lets the desktop session's tests and fuzzer drive the hooks that the connection normally
// calls (session start, received messages, written-message counts) without a network.

#ifndef CLIENT_TESTING_CLIENT_DESKTOP_PEER_H
#define CLIENT_TESTING_CLIENT_DESKTOP_PEER_H

#include "client/desktop/client_desktop.h"

#include <QTimer>

namespace client {

class ClientDesktopTestPeer
{
public:
    static void startSession(ClientDesktop* client) { client->onSessionStarted(); }

    static void receive(ClientDesktop* client, const proto::desktop::HostToClient& message)
    {
        client->onSessionMessageReceived(QByteArray::fromStdString(message.SerializeAsString()));
    }

    static void receiveBytes(ClientDesktop* client, const QByteArray& buffer)
    {
        client->onSessionMessageReceived(buffer);
    }

    static void messageWritten(ClientDesktop* client, size_t pending)
    {
        client->onSessionMessageWritten(pending);
    }

    static void localClipboardChanged(ClientDesktop* client,
                                      const proto::desktop::ClipboardEvent& event)
    {
        client->onClipboardEvent(event);
    }

    // Recording timers that still run.
    static int activeRecordingTimers(ClientDesktop* client)
    {
        int count = 0;
        for (QTimer* timer : client->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        {
            if (timer->isActive() && timer->interval() == ClientDesktop::kRecordingInterval.count())
                ++count;
        }
        return count;
    }
};

} // namespace client

#endif // CLIENT_TESTING_CLIENT_DESKTOP_PEER_H
