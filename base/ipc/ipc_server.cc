#include "base/ipc/ipc_server.h"

#include "base/asio_event_dispatcher.h"
#include "base/ipc/ipc_channel.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/source_location.h"
#include "base/sys/ipc_socket.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>

namespace base {

namespace {

std::atomic<uint32_t> g_id_counter{0};

// Connections waiting to be accepted, the counterpart of the waiting pipe instances.
constexpr int kBacklog = 8;

} // namespace

IpcServer::IpcServer(QObject* parent)
    : QObject(parent),
      io_context_(AsioEventDispatcher::currentIoContext()),
      retry_timer_(io_context_),
      alive_(std::make_shared<bool>(true))
{
    LOG(INFO) << "Ctor";
}

IpcServer::~IpcServer()
{
    LOG(INFO) << "Dtor";
    closeAcceptor();
    qDeleteAll(pending_);
}

// static
QString IpcServer::createUniqueId()
{
    return QStringLiteral("%1.%2.%3")
        .arg(static_cast<uint32_t>(QCoreApplication::applicationPid()))
        .arg(g_id_counter.fetch_add(1))
        .arg(QRandomGenerator::global()->generate());
}

bool IpcServer::start(const QString& channel_id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Starting IPC server (channel_id=" << channel_id << ")";

    if (channel_id.isEmpty())
    {
        LOG(ERROR) << "Empty channel id";
        return false;
    }

    if (stopped_ || acceptor_)
    {
        LOG(ERROR) << "Unable to get listener (index" << 0 << ")";
        LOG(ERROR) << "runListener failed (i=" << 0 << ")";
        return false;
    }

    channel_name_ = sys::ipcPathForChannel(channel_id);

    const QString directory = QFileInfo(channel_name_).absolutePath();
    if (!sys::prepareIpcDirectory(directory))
    {
        LOG(ERROR) << "Unable to prepare the IPC directory" << directory;
        LOG(ERROR) << "runListener failed (i=" << 0 << ")";
        return false;
    }
    sys::removeStaleSocket(channel_name_);

    // Short whatever the depth of the folder; the folder's descriptor it may hold lives until
    // the bind below.
    const sys::LocalSocketAddress address(channel_name_);
    if (!address.isValid())
    {
        LOG(ERROR) << "Unusable IPC socket address:" << address.errorString();
        LOG(ERROR) << "runListener failed (i=" << 0 << ")";
        return false;
    }

    auto acceptor = std::make_unique<asio::local::stream_protocol::acceptor>(io_context_);
    const asio::local::stream_protocol::endpoint endpoint(address.address().toStdString());

    std::error_code error_code;
    acceptor->open(endpoint.protocol(), error_code);
    if (!error_code)
        acceptor->bind(endpoint, error_code);
    if (!error_code)
        acceptor->listen(kBacklog, error_code);
    if (error_code)
    {
        LOG(ERROR) << "CreateNamedPipeW failed" << error_code << QString::fromStdString(error_code.message())
                   << "(" << address.address() << ")";
        LOG(ERROR) << "runListener failed (i=" << 0 << ")";
        return false;
    }

    if (!sys::makeSocketConnectable(channel_name_))
        LOG(ERROR) << "Unable to open the IPC socket to other users";

    acceptor_ = std::move(acceptor);
    doAccept();
    return true;
}

void IpcServer::stop()
{
    DCHECK_ON_OWN_THREAD(this);
    closeAcceptor();
}

void IpcServer::closeAcceptor()
{
    LOG(INFO) << "Stopping IPC server (channel_name=" << channel_name_ << ")";
    stopped_ = true;

    if (!acceptor_)
        return;

    std::error_code ignored;
    retry_timer_.cancel();
    acceptor_->cancel(ignored);
    acceptor_->close(ignored);
    acceptor_.reset();
    sys::removeStaleSocket(channel_name_);
}

std::unique_ptr<IpcChannel> IpcServer::nextPendingConnection()
{
    DCHECK_ON_OWN_THREAD(this);
    if (pending_.isEmpty())
        return nullptr;

    IpcChannel* channel = pending_.takeFirst();
    channel->setParent(nullptr);
    return std::unique_ptr<IpcChannel>(channel);
}

std::unique_ptr<IpcChannel> IpcServer::takeTrustedConnection(
    const std::function<bool(const IpcChannel&)>& is_trusted)
{
    DCHECK_ON_OWN_THREAD(this);
    if (pending_.isEmpty())
    {
        LOG(ERROR) << "No pending connections in IPC server";
        return nullptr;
    }

    while (std::unique_ptr<IpcChannel> channel = nextPendingConnection())
    {
        if (is_trusted(*channel))
            return channel;
    }
    return nullptr;
}

void IpcServer::doAccept()
{
    std::weak_ptr<bool> alive = alive_;
    acceptor_->async_accept(
        [this, alive](const std::error_code& error_code, asio::local::stream_protocol::socket socket)
    {
        if (alive.expired() || error_code == asio::error::operation_aborted)
            return;

        if (!acceptor_)
        {
            LOG(ERROR) << "Invalid pointer";
            return;
        }

        if (error_code)
        {
            LOG(ERROR) << "Error code:" << error_code;
            LOG(ERROR) << "Error in IPC server (channel_name" << channel_name_
                       << "from" << FROM_HERE << ")";
            Q_EMIT sig_errorOccurred();
            if (alive.expired() || !acceptor_)
                return;

            // A failed accept (out of descriptors, for one) does not end the server.
            retry_timer_.expires_after(std::chrono::milliseconds(100));
            retry_timer_.async_wait([this, alive](const std::error_code& timer_error)
            {
                if (alive.expired() || timer_error || !acceptor_)
                    return;
                doAccept();
            });
            return;
        }

        IpcChannel* channel = new IpcChannel(channel_name_, std::move(socket));
        LOG(INFO) << "New IPC connecting (channel_name" << channel_name_ << ")";
        pending_.append(channel);

        // Accept the next client before telling the owner, who may stop or delete the server.
        doAccept();
        Q_EMIT sig_newConnection();
    });
}

} // namespace base
