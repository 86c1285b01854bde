#include "client/router/online_checker_direct.h"

#include "base/logging.h"

#include <QTimer>

namespace client {

OnlineCheckerDirect::Instance::Instance(int computer_id, const QString& address, uint16_t port,
                                        QObject* parent, std::chrono::milliseconds timeout)
    : QObject(parent),
      computer_id_(computer_id),
      address_(address),
      port_(port),
      timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this]() {
        LOG(INFO) << "Timeout for computer:" << computer_id_;
        onFinished(FROM_HERE, false);
    });
    timer_->start(timeout);
}

OnlineCheckerDirect::Instance::~Instance()
{
    finished_ = true;
    timer_->stop();
}

void OnlineCheckerDirect::Instance::start(FinishCallback callback)
{
    callback_ = std::move(callback);

    LOG(INFO) << "Starting connection to" << address_ + ":" + QString::number(port_)
              << "(computer:" << computer_id_ << ")";

    // No authenticator: an established connection is all that is checked, so the handshake's
    // own failure afterwards comes when the instance has finished and changes nothing.
    channel_ = new base::TcpChannel(nullptr, this);
    connect(channel_, &base::TcpChannel::sig_connected, this, &Instance::onTcpConnected);
    connect(channel_, &base::TcpChannel::sig_errorOccurred, this, &Instance::onTcpErrorOccurred);
    channel_->connectTo(address_, port_);
}

void OnlineCheckerDirect::Instance::onTcpConnected()
{
    LOG(INFO) << "Connection to" << address_ + ":" + QString::number(port_)
              << "established (computer:" << computer_id_ << ")";
    onFinished(FROM_HERE, true);
}

void OnlineCheckerDirect::Instance::onTcpErrorOccurred(base::TcpChannel::ErrorCode /* error_code */)
{
    LOG(INFO) << "Connection aborted for computer:" << computer_id_;
    onFinished(FROM_HERE, false);
}

void OnlineCheckerDirect::Instance::onFinished(const base::SourceLocation& location, bool online)
{
    LOG(INFO) << "Finished from:" << location.toString();
    if (finished_)
        return;

    finished_ = true;
    timer_->stop();
    if (callback_)
        callback_(computer_id_, online);
}

OnlineCheckerDirect::OnlineCheckerDirect(std::chrono::milliseconds timeout)
    : timeout_(timeout)
{
    LOG(INFO) << "Ctor";
}

OnlineCheckerDirect::~OnlineCheckerDirect()
{
    LOG(INFO) << "Dtor";
}

void OnlineCheckerDirect::start(const OnlineChecker::ComputerList& computers)
{
    pending_queue_ = computers;
    if (pending_queue_.isEmpty())
    {
        LOG(INFO) << "No computers in list";
        onFinished(FROM_HERE);
        return;
    }

    const qsizetype count = std::min<qsizetype>(kMaxParallel, pending_queue_.size());
    for (qsizetype i = 0; i < count; ++i)
        work_queue_.append(createInstance(pending_queue_.takeFirst()));

    // A copy: a callback may change the list (an instance reports from inside start() only
    // when its connection fails at once, but the list must not be walked while it shrinks).
    const QList<Instance*> instances = work_queue_;
    for (Instance* instance : instances)
    {
        if (work_queue_.contains(instance))
            instance->start([this, instance](int computer_id, bool online) {
                onChecked(instance, computer_id, online);
            });
    }
}

OnlineCheckerDirect::Instance* OnlineCheckerDirect::createInstance(
    const OnlineChecker::Computer& computer)
{
    const uint16_t port = computer.port ? computer.port : kDefaultPort;
    auto* instance = new Instance(computer.computer_id, computer.address, port, this, timeout_);
    LOG(INFO) << "Instance for" << computer.computer_id << "is created (address:"
              << computer.address << "port:" << port << ")";
    return instance;
}

void OnlineCheckerDirect::onChecked(Instance* instance, int computer_id, bool online)
{
    Q_EMIT sig_checkerResult(computer_id, online);

    // By the instance itself, not by its computer id: callers may give two computers the same
    // id, and taking the wrong one out would leave a finished instance in the list for ever.
    work_queue_.removeOne(instance);
    // The call comes from inside the instance.
    instance->deleteLater();

    if (!pending_queue_.isEmpty())
    {
        Instance* next = createInstance(pending_queue_.takeFirst());
        work_queue_.append(next);
        next->start([this, next](int computer_id, bool online) {
            onChecked(next, computer_id, online);
        });
    }
    else if (work_queue_.isEmpty())
    {
        LOG(INFO) << "No more items in queue";
        onFinished(FROM_HERE);
    }
}

void OnlineCheckerDirect::onFinished(const base::SourceLocation& location)
{
    LOG(INFO) << "Finished (from" << location.toString() << ")";
    Q_EMIT sig_checkerFinished();
}

} // namespace client
