#include "host/file_agent.h"

#include "base/ipc/ipc_channel.h"
#include "base/logging.h"
#include "common/file_worker.h"

#include <QCoreApplication>

namespace host {

FileAgent::FileAgent(QObject* parent)
    : QObject(parent),
      worker_(new common::FileWorker(this))
{
    LOG(INFO) << "Ctor";
}

FileAgent::~FileAgent()
{
    LOG(INFO) << "Dtor";
}

bool FileAgent::start(const QString& channel_id)
{
    LOG(INFO) << "Starting (channel_id=" << channel_id << ")";

    ipc_channel_ = new base::IpcChannel(this);
    if (!ipc_channel_->connectTo(channel_id))
    {
        LOG(ERROR) << "Connection failed";
        return false;
    }

    // Queued: the link may close while resuming, before the event loop runs, when quit() would
    // do nothing.
    connect(ipc_channel_, &base::IpcChannel::sig_disconnected, this, &FileAgent::onIpcDisconnected,
            Qt::QueuedConnection);
    connect(ipc_channel_, &base::IpcChannel::sig_messageReceived, this, &FileAgent::onIpcMessageReceived);
    ipc_channel_->resume();
    return true;
}

void FileAgent::handleMessage(const QByteArray& buffer)
{
    const QByteArray reply = replyTo(buffer);
    if (reply.isEmpty() || !ipc_channel_)
        return;
    // The link writes at once on this thread, so the reply is already travelling while the next
    // piece of a download is read.
    ipc_channel_->send(reply);
    worker_->readAhead();
}

QByteArray FileAgent::replyTo(const QByteArray& buffer)
{
    if (!request_.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Unable to parse message";
        return QByteArray();
    }

    reply_.Clear();
    worker_->doRequest(request_, &reply_);

    // A reply holding nothing but ERROR_CODE_UNKNOWN (the default value) serialises to zero
    // bytes, which no channel carries: the requester would wait for ever and the link would
    // close. An empty packet makes it a message without changing what it says.
    if (reply_.ByteSizeLong() == 0)
        reply_.mutable_packet();

    return serializer_.serialize(reply_);
}

void FileAgent::onIpcDisconnected()
{
    LOG(INFO) << "IPC channel disconnected";
    QCoreApplication::quit();
}

void FileAgent::onIpcMessageReceived(const QByteArray& buffer)
{
    handleMessage(buffer);
}

int runFileAgent(const QString& channel_id)
{
    FileAgent agent;
    // An agent started by hand, or one whose service went away before it connected, ends at once.
    if (!agent.start(channel_id))
        return 1;
    return QCoreApplication::exec();
}

} // namespace host
