#include "host/client_session.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/heap_memory.h"
#include "common/session_type.h"

#include <QMutex>
#include <QThread>

#include <map>

namespace host {

namespace {

struct CreatorTable
{
    QMutex mutex;
    std::map<uint32_t, ClientSession::Creator> creators;
};

CreatorTable& creatorTable()
{
    static CreatorTable table;
    return table;
}

bool isSingleSessionType(uint32_t session_type)
{
    return common::findSessionType(session_type) != nullptr;
}

uint32_t g_last_id = 0;

} // namespace

ClientSession::ClientSession(base::TcpChannel* channel)
    : QObject(nullptr),
      id_(++g_last_id),
      channel_(channel)
{
    if (channel_)
        channel_->setParent(this);
    LOG(INFO) << "Ctor (id=" << id_ << ")";
}

ClientSession::~ClientSession()
{
    LOG(INFO) << "Dtor (id=" << id_ << ")";
    // The channel's queue of messages not yet sent (megabytes of video for a client that fell
    // behind) goes with it: free it here, unlinked from this half-destroyed session, and give
    // the freed memory back, or the service keeps it until the next session ends.
    if (channel_)
    {
        QObject::disconnect(channel_, nullptr, this, nullptr);
        delete channel_;
        channel_ = nullptr;
    }
    base::releaseFreedMemory();
}

// static
ClientSession* ClientSession::create(base::TcpChannel* channel)
{
    if (!channel)
    {
        LOG(ERROR) << "Invalid network channel";
        return nullptr;
    }

    const uint32_t session_type = channel->peerSessionType();
    Creator creator;
    if (isSingleSessionType(session_type))
    {
        CreatorTable& table = creatorTable();
        QMutexLocker lock(&table.mutex);
        auto it = table.creators.find(session_type);
        if (it != table.creators.end())
            creator = it->second;
    }

    ClientSession* session = creator ? creator(channel) : nullptr;
    if (!session)
    {
        LOG(ERROR) << "Unknown session type:" << session_type;
        channel->deleteLater();
        return nullptr;
    }
    return session;
}

// static
void ClientSession::setCreator(proto::peer::SessionType session_type, Creator creator)
{
    CreatorTable& table = creatorTable();
    QMutexLocker lock(&table.mutex);
    if (creator)
        table.creators[session_type] = std::move(creator);
    else
        table.creators.erase(session_type);
}

void ClientSession::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Starting client session";
    state_ = State::STARTED;

    if (!channel_)
    {
        LOG(ERROR) << "TCP channel is unavailable";
        return;
    }

    connect(channel_, &base::TcpChannel::sig_errorOccurred, this, &ClientSession::onTcpErrorOccurred);
    connect(channel_, &base::TcpChannel::sig_messageReceived, this, &ClientSession::onTcpMessageReceived);

    onStarted();

    // The subclass may have stopped the session in onStarted().
    if (channel_)
        channel_->resume();
}

void ClientSession::stop()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Stop client session";
    state_ = State::FINISHED;
    delete channel_;
    channel_ = nullptr;
    Q_EMIT sig_clientSessionFinished();
}

void ClientSession::sendMessage(const QByteArray& buffer)
{
    if (!channel_)
    {
        LOG(ERROR) << "TCP channel is unavailable";
        return;
    }
    channel_->send(proto::peer::CHANNEL_ID_SESSION, buffer);
}

QVersionNumber ClientSession::clientVersion() const
{
    if (!channel_)
    {
        LOG(ERROR) << "TCP channel is unavailable";
        return QVersionNumber();
    }
    return channel_->peerVersion();
}

QString ClientSession::userName() const
{
    if (!channel_)
    {
        LOG(ERROR) << "TCP channel is unavailable";
        return QString();
    }
    return channel_->peerUserName();
}

QString ClientSession::computerName() const
{
    if (!channel_)
    {
        LOG(ERROR) << "TCP channel is unavailable";
        return QString();
    }
    return channel_->peerComputerName();
}

QString ClientSession::displayName() const
{
    if (!channel_)
    {
        LOG(ERROR) << "TCP channel is unavailable";
        return QString();
    }
    return channel_->peerDisplayName();
}

proto::peer::SessionType ClientSession::sessionType() const
{
    if (!channel_)
    {
        LOG(ERROR) << "TCP channel is unavailable";
        return proto::peer::SESSION_TYPE_UNKNOWN;
    }
    return static_cast<proto::peer::SessionType>(channel_->peerSessionType());
}

base::HostId ClientSession::hostId() const
{
    return channel_ ? channel_->hostId() : 0;
}

void ClientSession::onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(ERROR) << "Client disconnected with error:" << error_code;
    onChannelEnded(error_code);
}

void ClientSession::onChannelEnded(base::TcpChannel::ErrorCode /* error_code */)
{
    finishAfterChannel();
}

void ClientSession::finishAfterChannel()
{
    DCHECK_ON_OWN_THREAD(this);
    if (state_ == State::FINISHED)
        return;
    state_ = State::FINISHED;
    Q_EMIT sig_clientSessionFinished();
}

void ClientSession::onTcpMessageReceived(uint8_t channel_id, const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    if (channel_id == proto::peer::CHANNEL_ID_SESSION)
        onReceived(buffer);
    else if (channel_id != proto::peer::CHANNEL_ID_SERVICE)
        LOG(ERROR) << "Unhandled incoming message from channel:" << channel_id;
}

void destroyClientSession(ClientSession* session)
{
    if (!session)
        return;
    QThread* thread = session->thread();
    CHECK(thread != QThread::currentThread());

    // The call runs on the session's thread through a context of its own: a session must not
    // be deleted inside an event addressed to it.
    QObject context;
    context.moveToThread(thread);
    QMetaObject::invokeMethod(
        &context,
        [session]() {
            if (session->state() != ClientSession::State::FINISHED)
                session->stop();
            delete session;
        },
        Qt::BlockingQueuedConnection);

    // The session's destruction ends its thread's loop.
    thread->quit();
    thread->wait();
}

} // namespace host
