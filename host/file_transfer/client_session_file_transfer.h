// The host's side of a file-transfer connection. It starts a file agent (this program with
// "--file-transfer") in the login session of the user session that took the client, as that
// session's user, and relays bytes between the client's channel and the agent's socket without
// reading them: requests go to the agent, the agent's replies go to the client in order. The
// only message it makes itself is the refusal ERROR_CODE_NO_LOGGED_ON_USER, sent for every
// request while no agent could be started.
//
// Every agent gets a channel id of its own, and only the process this session started is taken
// as its agent: another process that connects to the socket first is refused.
//
// Threading: lives on its session's thread, where the socket server and the agent link are
// made and all slots run.

#ifndef HOST_FILE_TRANSFER_CLIENT_SESSION_FILE_TRANSFER_H
#define HOST_FILE_TRANSFER_CLIENT_SESSION_FILE_TRANSFER_H

#include "base/source_location.h"
#include "host/client_session.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace base {
class IpcChannel;
class IpcServer;
namespace sys {
class ChildProcess;
} // namespace sys
} // namespace base

namespace host {

class ClientSessionFileTransfer final : public ClientSession
{
    Q_OBJECT

public:
    explicit ClientSessionFileTransfer(base::TcpChannel* channel);
    // Ends the agent if it still runs (asks, then kills after one second) and reaps it.
    ~ClientSessionFileTransfer() final;

    // Client bytes that may wait for the agent to connect; past this the session ends.
    static constexpr qsizetype kMaxPendingBytes = 8 * 1024 * 1024;

    // How long the agent may take to connect before the session ends.
    static constexpr std::chrono::milliseconds kStartTimeout { 10000 };

    // The program started as agent: "kelto_all_in_one" beside the running executable.
    static QString executablePath();
    // Tests start a stand-in instead; an empty path restores the default.
    static void setExecutableForTesting(const QString& path);
    // Tests shorten the start timeout; zero restores the default.
    static void setStartTimeoutForTesting(std::chrono::milliseconds timeout);

    // The agent process's id, or -1 while none was started.
    int64_t agentPid() const;

protected:
    void onStarted() final;
    void onReceived(const QByteArray& buffer) final;

private Q_SLOTS:
    void onIpcDisconnected();
    void onIpcMessageReceived(const QByteArray& buffer);
    void onIpcNewConnection();

private:
    // Starts the agent in the session; false when the session must end.
    bool startAgent(const QString& channel_id);
    void onError(const base::SourceLocation& location);

    QTimer* start_timer_;
    base::IpcServer* ipc_server_ = nullptr;
    base::IpcChannel* ipc_channel_ = nullptr;
    // Client messages that came after the agent was started and before it connected.
    QList<QByteArray> pending_messages_;
    qsizetype pending_bytes_ = 0;
    std::unique_ptr<base::sys::ChildProcess> agent_process_;

    Q_DISABLE_COPY_MOVE(ClientSessionFileTransfer)
};

// Makes ClientSessionFileTransfer the session of the file-transfer session type. Call at
// start-up, before any connection is served, next to the other session types.
void registerFileTransferClientSessions();

} // namespace host

#endif // HOST_FILE_TRANSFER_CLIENT_SESSION_FILE_TRANSFER_H
