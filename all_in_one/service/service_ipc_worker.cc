#include "all_in_one/service/service_ipc_worker.h"

#include "base/asio_event_dispatcher.h"
#include "base/ipc/ipc_channel.h"
#include "base/logging.h"
#include "base/sequence_checker.h"

namespace all_in_one {

ServiceIpcWorker::ServiceIpcWorker(QObject* parent)
    : QObject(parent)
{
}

ServiceIpcWorker::~ServiceIpcWorker()
{
    if (channel_)
    {
        channel_->disconnect(this);
        delete channel_;
        channel_ = nullptr;
    }
}

// static
void ServiceIpcWorker::registerMetaTypes()
{
    qRegisterMetaType<ServiceIpcWorker*>("all_in_one::ServiceIpcWorker*");
    qRegisterMetaType<ServiceIpcThread*>("all_in_one::ServiceIpcThread*");
}

void ServiceIpcWorker::connectToService(const QString& channel_id)
{
    DCHECK_ON_OWN_THREAD(this);
    if (channel_)
    {
        channel_->disconnect(this);
        delete channel_;
        channel_ = nullptr;
    }

    channel_ = new base::IpcChannel(this);
    connect(channel_, &base::IpcChannel::sig_messageReceived, this, &ServiceIpcWorker::sig_messageReceived);
    connect(channel_, &base::IpcChannel::sig_disconnected, this, &ServiceIpcWorker::sig_disconnected);

    LOG(INFO) << "[ServiceIpcWorker] Connecting to IPC channel: " << channel_id;
    if (channel_->connectTo(channel_id))
    {
        LOG(INFO) << "[ServiceIpcWorker] Connected successfully.";
        Q_EMIT sig_connected();
        channel_->resume();
        return;
    }

    Q_EMIT sig_disconnected();
    channel_->disconnect(this);
    delete channel_;
    channel_ = nullptr;
}

void ServiceIpcWorker::send(const QByteArray& data)
{
    DCHECK_ON_OWN_THREAD(this);
    if (channel_ && channel_->isConnected())
    {
        channel_->send(data);
        return;
    }
    LOG(WARNING) << "[ServiceIpcWorker] Cannot send, channel is not connected.";
}

void ServiceIpcWorker::disconnectFromService()
{
    DCHECK_ON_OWN_THREAD(this);
    if (channel_)
    {
        channel_->disconnect(this);
        channel_->disconnectFrom();
        delete channel_;
        channel_ = nullptr;
    }
    Q_EMIT sig_disconnected();
}

ServiceIpcThread::ServiceIpcThread(QObject* parent)
    : QThread(parent)
{
    setEventDispatcher(new base::AsioEventDispatcher());
}

ServiceIpcThread::~ServiceIpcThread()
{
    quit();
    wait();
}

void ServiceIpcThread::run()
{
    exec();
}

} // namespace all_in_one
