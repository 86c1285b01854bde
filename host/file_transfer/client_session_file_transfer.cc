#include "host/file_transfer/client_session_file_transfer.h"

#include "base/ipc/ipc_channel.h"
#include "base/ipc/ipc_server.h"
#include "base/logging.h"
#include "base/serializer.h"
#include "base/sys/process_launcher.h"
#include "base/sys/sessions.h"
#include "base/win/session_info.h"
#include "host/desktop_link/desktop_session_process.h"
#include "proto/file_transfer.pb.h"

#include <QCoreApplication>
#include <QThread>

namespace host {

namespace {

QString& executableOverride()
{
    static QString path;
    return path;
}

std::chrono::milliseconds& startTimeoutOverride()
{
    static std::chrono::milliseconds timeout { 0 };
    return timeout;
}

constexpr base::SessionId kNoSession = 0xFFFFFFFF;

// The agent gets one second to end before it is killed.
constexpr std::chrono::milliseconds kAgentExitGrace { 1000 };

} // namespace

ClientSessionFileTransfer::ClientSessionFileTransfer(base::TcpChannel* channel)
    : ClientSession(channel),
      start_timer_(new QTimer(this))
{
    LOG(INFO) << "Ctor";
    start_timer_->setSingleShot(true);
    connect(start_timer_, &QTimer::timeout, this, [this]()
    {
        LOG(ERROR) << "Timeout at the start of the session process";
        onError(FROM_HERE);
    });
}

ClientSessionFileTransfer::~ClientSessionFileTransfer()
{
    LOG(INFO) << "Dtor";
    if (ipc_channel_)
    {
        ipc_channel_->disconnect(this);
        ipc_channel_->deleteLater();
        ipc_channel_ = nullptr;
    }
    if (agent_process_)
    {
        agent_process_->terminate(kAgentExitGrace);
        agent_process_->waitForFinished(kAgentExitGrace + std::chrono::milliseconds(500));
        agent_process_.reset();
    }
    pending_messages_.clear();
}

// static
QString ClientSessionFileTransfer::executablePath()
{
    if (!executableOverride().isEmpty())
        return executableOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kelto_all_in_one");
}

// static
void ClientSessionFileTransfer::setExecutableForTesting(const QString& path)
{
    executableOverride() = path;
}

// static
void ClientSessionFileTransfer::setStartTimeoutForTesting(std::chrono::milliseconds timeout)
{
    startTimeoutOverride() = timeout;
}

int64_t ClientSessionFileTransfer::agentPid() const
{
    return agent_process_ ? agent_process_->pid() : -1;
}

void ClientSessionFileTransfer::onStarted()
{
    LOG(INFO) << "ClientSessionFileTransfer::onStarted (id" << sessionId() << "). Thread:"
              << QThread::currentThread();
    const std::chrono::milliseconds timeout =
        startTimeoutOverride().count() > 0 ? startTimeoutOverride() : kStartTimeout;
    start_timer_->start(timeout);

    LOG(INFO) << "Creating IpcServer...";
    ipc_server_ = new base::IpcServer(this);
    connect(ipc_server_, &base::IpcServer::sig_newConnection, this,
            &ClientSessionFileTransfer::onIpcNewConnection);

    // A channel id of its own for every agent: two file sessions of one login session must not
    // share a socket, and nobody can guess the name in advance.
    const QString channel_id = base::IpcServer::createUniqueId();
    LOG(INFO) << "Starting IpcServer with channel ID:" << channel_id;
    if (!ipc_server_->start(channel_id))
    {
        LOG(ERROR) << "Failed to start IPC server";
        onError(FROM_HERE);
        return;
    }
    LOG(INFO) << "IpcServer started.";

    if (!startAgent(channel_id))
        onError(FROM_HERE);
}

bool ClientSessionFileTransfer::startAgent(const QString& channel_id)
{
    const QString program = executablePath();
    const QStringList arguments = { QStringLiteral("--file-transfer"), QStringLiteral("--channel_id"),
                                    channel_id };
    LOG(INFO) << "Starting agent process:" << commandLineText(program, arguments);

    const base::SessionId session_id = sessionId();
    if (session_id == kNoSession)
    {
        // No console session: no user to run an agent as, and never the service's own rights.
        LOG(ERROR) << "createSessionToken failed for session" << session_id;
        return true;
    }
    const std::unique_ptr<base::sys::Sessions> sessions = base::sys::Sessions::create();
    const bool same_session =
        sessions && sessions->sessionOfProcess(QCoreApplication::applicationPid()) == session_id;

    if (same_session)
    {
        // The host runs inside the user's own session (started from a terminal, perhaps with
        // sudo): the agent is a child of it, still with the logged-on user's rights.
        base::sys::SessionToken token;
        if (!createLoggedOnUserToken(session_id, &token) || !token.hasUser())
        {
            LOG(ERROR) << "createSessionToken failed for session" << session_id;
            return true;
        }
        agent_process_ = startProcessWithToken(token, program, arguments);
        if (!agent_process_)
        {
            LOG(ERROR) << "CreateProcessW failed:" << "the file agent of session" << session_id << "did not start";
            return false;
        }
    }
    else
    {
        LOG(INFO) << "Launching agent in different session using CreateProcessAsUserW";

        // The agent works with the user's rights, never the service's: without a logged-on user
        // there is no agent, and the client is told so until the start timer ends the session.
        base::sys::SessionToken token;
        if (!createLoggedOnUserToken(session_id, &token) || !token.hasUser())
        {
            LOG(ERROR) << "createSessionToken failed for session" << session_id;
            return true;
        }

        const base::SessionInfo session_info(session_id);
        if (!session_info.isValid())
        {
            LOG(ERROR) << "Unable to get session info";
            return false;
        }
        if (session_info.isUserLocked())
        {
            LOG(ERROR) << "User session is locked";
            return true;
        }

        agent_process_ = startProcessWithToken(token, program, arguments);
        if (!agent_process_)
        {
            LOG(ERROR) << "startProcessWithToken failed";
            return false;
        }
    }

    LOG(INFO) << "Wait for starting agent process (PID=" << agent_process_->pid() << ")";
    return true;
}

void ClientSessionFileTransfer::onReceived(const QByteArray& buffer)
{
    if (ipc_channel_)
    {
        ipc_channel_->send(buffer);
        return;
    }

    if (agent_process_)
    {
        // The client may not make the service hold more than a bounded amount while the agent
        // starts.
        if (pending_bytes_ + buffer.size() > kMaxPendingBytes)
        {
            LOG(ERROR) << "Too much waits for the agent to start (" << pending_bytes_
                       << "bytes): the session ends";
            onError(FROM_HERE);
            return;
        }
        pending_bytes_ += buffer.size();
        pending_messages_.append(buffer);
        return;
    }

    proto::file_transfer::Reply reply;
    reply.set_error_code(proto::file_transfer::ERROR_CODE_NO_LOGGED_ON_USER);
    base::Serializer serializer;
    sendMessage(serializer.serialize(reply));
}

void ClientSessionFileTransfer::onIpcNewConnection()
{
    LOG(INFO) << "IPC channel for file transfer session is connected";

    if (!ipc_server_)
    {
        LOG(ERROR) << "No IPC server instance!";
        return;
    }

    // The socket is open to every local user; only the process started for this session may
    // become its agent.
    std::unique_ptr<base::IpcChannel> channel = ipc_server_->takeTrustedConnection(
        [expected_pid = agentPid()](const base::IpcChannel& channel) {
            if (expected_pid > 0 && channel.peerPid() == expected_pid)
                return true;
            LOG(ERROR) << "Connection refused: process" << channel.peerPid() << "(uid"
                       << channel.peerUid() << ") is not the agent" << expected_pid;
            return false;
        });
    if (!channel)
        return;

    ipc_channel_ = channel.release();
    ipc_channel_->setParent(this);

    ipc_server_->disconnect(this);
    ipc_server_->stop();
    ipc_server_->deleteLater();
    ipc_server_ = nullptr;
    start_timer_->stop();

    connect(ipc_channel_, &base::IpcChannel::sig_disconnected, this,
            &ClientSessionFileTransfer::onIpcDisconnected);
    connect(ipc_channel_, &base::IpcChannel::sig_messageReceived, this,
            &ClientSessionFileTransfer::onIpcMessageReceived);
    ipc_channel_->resume();

    for (const QByteArray& message : std::as_const(pending_messages_))
        ipc_channel_->send(message);
    pending_messages_.clear();
    pending_bytes_ = 0;
}

void ClientSessionFileTransfer::onIpcDisconnected()
{
    onError(FROM_HERE);
}

void ClientSessionFileTransfer::onIpcMessageReceived(const QByteArray& buffer)
{
    sendMessage(buffer);
}

void ClientSessionFileTransfer::onError(const base::SourceLocation& location)
{
    if (state() == State::FINISHED)
        return;
    LOG(ERROR) << "Error occurred (from" << location << ")";
    start_timer_->stop();
    stop();
}

void registerFileTransferClientSessions()
{
    ClientSession::setCreator(proto::peer::SESSION_TYPE_FILE_TRANSFER,
                              [](base::TcpChannel* channel) -> ClientSession* {
                                  return new ClientSessionFileTransfer(channel);
                              });
}

} // namespace host
