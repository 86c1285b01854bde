#include "host/file_transfer/file_agent.h"

#include "base/ipc/ipc_channel.h"
#include "base/logging.h"
#include "common/file_transfer/file_worker.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace host {

namespace {

// The service ends an agent it no longer needs with SIGTERM. The agent then leaves its event loop
// like on a closed link, so the worker goes and an unfinished upload's temporary file with it.
std::atomic<int> g_terminate_fd{ -1 };

void onTerminateSignal(int)
{
    const int saved_errno = errno;
    const int fd = g_terminate_fd.load();
    if (fd >= 0)
    {
        const char byte = 'T';
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

} // namespace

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

    int pipe_fds[2] = { -1, -1 };
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction old_action = {};
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        g_terminate_fd.store(pipe_fds[1]);
        notifier = std::make_unique<QSocketNotifier>(pipe_fds[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), []() {
            LOG(INFO) << "Asked to terminate";
            QCoreApplication::quit();
        });
        struct sigaction action = {};
        action.sa_handler = onTerminateSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &old_action);
    }

    const int result = QCoreApplication::exec();

    if (notifier)
    {
        ::sigaction(SIGTERM, &old_action, nullptr);
        g_terminate_fd.store(-1);
        notifier.reset();
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
    }
    return result;
}

} // namespace host
