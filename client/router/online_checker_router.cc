#include "client/router/online_checker_router.h"

#include "base/logging.h"
#include "base/peer/client_authenticator.h"
#include "proto/key_exchange.pb.h"
#include "proto/router_common.pb.h"
#include "proto/router_peer.pb.h"

#include <QTimer>

namespace client {

OnlineCheckerRouter::OnlineCheckerRouter(const RouterConfig& router_config,
                                         std::chrono::milliseconds timeout)
    : timer_(new QTimer(this)),
      router_config_(router_config)
{
    // Bounds the whole router side, connection and log-in included.
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this]() { onFinished(FROM_HERE); });
    timer_->start(timeout);
    LOG(INFO) << "Ctor";
}

OnlineCheckerRouter::~OnlineCheckerRouter()
{
    LOG(INFO) << "Dtor";
}

void OnlineCheckerRouter::start(const ComputerList& computers)
{
    computers_ = computers;
    if (computers_.isEmpty())
    {
        LOG(INFO) << "No computers in list";
        onFinished(FROM_HERE);
        return;
    }

    LOG(INFO) << "Connecting to router...";

    auto* authenticator = new base::ClientAuthenticator();
    authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
    LOG(INFO) << "Identify assigned:" << proto::key_exchange::IDENTIFY_SRP;
    authenticator->setUserName(router_config_.username);
    authenticator->setPassword(router_config_.password);
    authenticator->setSessionType(proto::router::SESSION_TYPE_CLIENT);

    channel_ = new base::TcpChannel(authenticator, this);
    connect(channel_, &base::TcpChannel::sig_authenticated, this, &OnlineCheckerRouter::onTcpReady);
    connect(channel_, &base::TcpChannel::sig_errorOccurred,
            this, &OnlineCheckerRouter::onTcpErrorOccurred);
    connect(channel_, &base::TcpChannel::sig_messageReceived,
            this, &OnlineCheckerRouter::onTcpMessageReceived);
    channel_->connectTo(router_config_.address, router_config_.port);
}

void OnlineCheckerRouter::onTcpReady()
{
    LOG(INFO) << "Connection to the router is established";
    if (!channel_)
        return;
    channel_->resume();
    checkNextComputer();
}

void OnlineCheckerRouter::onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code)
{
    LOG(INFO) << "Connection to the router is lost (" << error_code << ")";
    onFinished(FROM_HERE);
}

void OnlineCheckerRouter::onTcpMessageReceived(uint8_t /* channel_id */, const QByteArray& buffer)
{
    proto::router::RouterToPeer message;
    if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from router";
        onFinished(FROM_HERE);
        return;
    }

    if (!message.has_host_status())
    {
        LOG(ERROR) << "HostStatus not present in message";
        onFinished(FROM_HERE);
        return;
    }

    // Each answer belongs to the request at the front of the queue; one that comes with no
    // request outstanding (after the side has finished, or unasked) has nobody to go to.
    if (computers_.isEmpty())
    {
        LOG(ERROR) << "Host status received while no computer is queued";
        return;
    }

    const Computer computer = computers_.takeFirst();
    Q_EMIT sig_checkerResult(
        computer.computer_id,
        message.host_status().status() == proto::router::HostStatus::STATUS_ONLINE);
    checkNextComputer();
}

void OnlineCheckerRouter::checkNextComputer()
{
    if (computers_.isEmpty())
    {
        LOG(INFO) << "No more computers";
        onFinished(FROM_HERE);
        return;
    }

    if (!channel_)
        return;

    const Computer& computer = computers_.front();
    LOG(INFO) << "Checking status for host id" << computer.host_id
              << "(computer id:" << computer.computer_id << ")";

    proto::router::PeerToRouter message;
    message.mutable_check_host_status()->set_host_id(computer.host_id);
    channel_->send(0, QByteArray::fromStdString(message.SerializeAsString()));
}

void OnlineCheckerRouter::onFinished(const base::SourceLocation& location)
{
    LOG(INFO) << "Finished (from:" << location.toString() << ")";

    // The timer, a late error of the dropped channel or a stray answer must not finish the
    // side a second time.
    if (finished_)
        return;
    finished_ = true;
    timer_->stop();

    if (channel_)
    {
        channel_->deleteLater();
        channel_ = nullptr;
    }

    const ComputerList unanswered = std::exchange(computers_, ComputerList());
    for (const Computer& computer : unanswered)
        Q_EMIT sig_checkerResult(computer.computer_id, false);

    Q_EMIT sig_checkerFinished();
}

} // namespace client
