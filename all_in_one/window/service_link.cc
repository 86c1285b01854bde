#include "all_in_one/window/service_link.h"

#include "all_in_one/control/ui_control.h"
#include "base/logging.h"
#include "host/system_settings.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace kelto {

namespace {

QByteArray commandFrame(int type, const proto::internal::ConnectConfirmation* confirmation)
{
    all_in_one::UiControlCommand command;
    command.type = type;
    if (confirmation)
        command.confirmation = *confirmation;
    return all_in_one::frameCommand(command.serialize());
}

} // namespace

ServiceLink::ServiceLink(const QString& settings_path, QObject* parent)
    : QObject(parent),
      settings_path_(settings_path)
{
}

ServiceLink::~ServiceLink()
{
    if (socket_)
    {
        LOG(INFO) << "Cleaning up service socket";
        socket_->disconnect();
        socket_->abort();
    }
}

void ServiceLink::setPeerCheck(PeerCheck check)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    peer_check_ = std::move(check);
}

// static
uint16_t ServiceLink::hostTcpPort(const QString& settings_path)
{
    // The window of an ordinary user cannot read the machine's settings (they hold the accounts'
    // verifiers): it takes the port the service published, else it would try the default port.
    if (!QFileInfo(settings_path).isReadable())
    {
        const uint16_t control_port = all_in_one::publishedControlPort();
        if (control_port > 1)
            return static_cast<uint16_t>(control_port - 1);
    }
    return host::SystemSettings(settings_path).tcpPort();
}

void ServiceLink::connectSocket()
{
    connect(socket_, &QTcpSocket::connected, this, &ServiceLink::onSocketConnected);
    connect(socket_, &QTcpSocket::disconnected, this, &ServiceLink::onDisconnected);
    connect(socket_, &QTcpSocket::readyRead, this, &ServiceLink::onSocketReadyRead);
    connect(socket_, &QTcpSocket::errorOccurred, this, &ServiceLink::onSocketError);
}

void ServiceLink::connectToService()
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (connected_)
    {
        LOG(INFO) << "Already connected to service";
        return;
    }
    LOG(INFO) << "Connecting to Kelto service via TCP socket...";

    if (!socket_)
    {
        socket_ = new QTcpSocket(this);
        connectSocket();
    }

    const uint16_t port = hostTcpPort(settings_path_);
    // A host port of 65535 leaves no room for the channel's port.
    if (port == 65535)
    {
        LOG(ERROR) << "No UI control port for host port" << port;
        onDisconnected();
        return;
    }
    LOG(INFO) << "Connecting to UI control port" << (port + 1) << "(host port" << port << "+ 1)";
    socket_->abort();
    buffer_.clear();
    socket_->connectToHost(QHostAddress::LocalHost, static_cast<uint16_t>(port + 1), QIODevice::ReadWrite);

    Q_EMIT sig_connecting();

    if (!watchdog_timer_)
    {
        watchdog_timer_ = new QTimer(this);
        connect(watchdog_timer_, &QTimer::timeout, this, &ServiceLink::onWatchdog);
        watchdog_timer_->start(2000);
        reconnect_timer_ = new QTimer(this);
        reconnect_timer_->setSingleShot(true);
        connect(reconnect_timer_, &QTimer::timeout, this, [this]() {
            LOG(INFO) << "Reconnect timer triggered, attempting to reconnect...";
            connectToService();
        });
    }
}

void ServiceLink::reconnectNow()
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    // Before the first attempt the start-up timer connects.
    if (connected_ || !socket_)
        return;
    LOG(INFO) << "Another start of the program: connecting to the service again";
    reconnect_attempts_ = 0;
    if (reconnect_timer_)
        reconnect_timer_->stop();
    connectToService();
}

void ServiceLink::onSocketConnected()
{
    // Anyone may listen on a loopback port while the service is down: only the service's own
    // process is trusted with the host's status, its password and the confirmations.
    if (!peer_check_ || !peer_check_(socket_->localPort(), socket_->peerPort()))
    {
        LOG(ERROR) << "The UI control port is held by a process other than the service; link refused";
        socket_->disconnect(this);
        socket_->abort();
        connectSocket();
        buffer_.clear();
        onDisconnected();
        return;
    }

    LOG(INFO) << "TCP socket connected to service";
    connected_ = true;
    answered_ = false;
    if (reconnect_timer_ && reconnect_timer_->isActive())
        reconnect_timer_->stop();
    Q_EMIT sig_connected();
    sendCommand(all_in_one::UiControlCommand::GET_STATUS);
}

void ServiceLink::onSocketReadyRead()
{
    // Nothing is read before the peer has been checked.
    if (!connected_)
        return;
    const QByteArray received = socket_->readAll();
    // The count of attempts starts again once the service answers: a link it accepts only to
    // close backs off like one it never accepted.
    if (!received.isEmpty() && !answered_)
    {
        answered_ = true;
        reconnect_attempts_ = 0;
    }
    buffer_.append(received);
    QByteArray payload;
    for (;;)
    {
        const all_in_one::FrameResult result = all_in_one::takeResponseFrame(&buffer_, &payload);
        if (result == all_in_one::FrameResult::NEED_MORE)
            return;
        if (result == all_in_one::FrameResult::INVALID)
        {
            // Nothing after a bad length can be framed again: the link starts over.
            LOG(ERROR) << "The service sent a frame of an invalid length; link dropped";
            buffer_.clear();
            socket_->abort();
            if (connected_)
                onDisconnected();
            return;
        }
        onMessage(payload);
        // A handler may have dropped the link.
        if (!connected_)
            return;
    }
}

void ServiceLink::onSocketError()
{
    LOG(ERROR) << "TCP socket error:" << socket_->errorString();
    if (connected_)
        return;
    LOG(INFO) << "Connection failed, scheduling reconnection...";
    onDisconnected();
}

void ServiceLink::onWatchdog()
{
    if (!connected_)
        return;
    LOG(INFO) << "Watchdog: Requesting status update...";
    sendCommand(all_in_one::UiControlCommand::GET_STATUS);
}

bool ServiceLink::write(const QByteArray& frame)
{
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState || !connected_)
        return false;
    const qint64 written = socket_->write(frame);
    LOG(INFO) << "Wrote" << written << "bytes to socket";
    const bool flushed = socket_->flush();
    LOG(INFO) << "Flush result:" << flushed;
    return true;
}

void ServiceLink::sendCommand(int type)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    const QByteArray frame = commandFrame(type, nullptr);
    LOG(INFO) << "Sending command" << type << "message size:" << frame.size() << "bytes";
    if (!write(frame))
    {
        LOG(WARNING) << "Cannot send command: not connected to service";
        return;
    }
    LOG(INFO) << "Sent command to service:" << type;

    if (type == all_in_one::UiControlCommand::GET_STATUS && watchdog_timer_)
        watchdog_timer_->start(5000);
}

void ServiceLink::confirm(uint32_t id, bool accept)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    proto::internal::ConnectConfirmation confirmation;
    confirmation.set_id(id);
    confirmation.set_accept_connection(accept);
    LOG(INFO) << "Sending CONNECT_CONFIRMATION_RESPONSE via TCP socket (id: " << id << ")";
    if (!write(commandFrame(all_in_one::UiControlCommand::CONNECT_CONFIRMATION_RESPONSE, &confirmation)))
        LOG(ERROR) << "Cannot send confirmation: TCP socket not connected";
}

void ServiceLink::onDisconnected()
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    const bool refused = connected_ && !answered_;
    LOG(WARNING) << "Disconnected from Kelto service";
    if (refused)
    {
        LOG(WARNING) << "The service refused this window's link: only an administrator or the console's user may "
                        "control it";
    }
    connected_ = false;
    answered_ = false;
    host_status_ = 0;
    Q_EMIT sig_statusReported(host_status_);
    Q_EMIT sig_disconnected(refused);

    if (!reconnect_timer_)
        return;
    if (reconnect_timer_->isActive())
        return;
    if (reconnect_attempts_ < kMaxReconnectAttempts)
    {
        const int last = static_cast<int>(std::size(kReconnectDelaysMs)) - 1;
        const int delay = kReconnectDelaysMs[std::min(reconnect_attempts_, last)];
        ++reconnect_attempts_;
        LOG(INFO) << "Scheduling reconnection attempt " << reconnect_attempts_ << " in " << delay / 1000
                  << " seconds";
        reconnect_timer_->start(delay);
    }
    else
    {
        LOG(WARNING) << "Max retry count reached (" << reconnect_attempts_
                     << "), stopping reconnection attempts";
    }
}

void ServiceLink::onMessage(const QByteArray& payload)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    using Response = all_in_one::UiControlResponse;
    const Response response = Response::deserialize(payload);
    LOG(INFO) << "Received service response: " << response.type << " status: " << response.status
              << " router_state.state: " << response.router_state.state();
    host_status_ = response.status;
    Q_EMIT sig_statusReported(host_status_);
    const bool router_running = response.router_server_state == all_in_one::ROUTER_SERVER_RUNNING;

    switch (response.type)
    {
        case Response::HOST_STARTED:
            LOG(INFO) << "Host server started in service";
            Q_EMIT sig_hostStarted(response.router_state, router_running);
            break;

        case Response::HOST_STOPPED:
            LOG(INFO) << "Host server stopped in service";
            Q_EMIT sig_hostStopped(router_running);
            break;

        case Response::HOST_STATUS:
        {
            LOG(INFO) << "Host status: " << response.status;
            // Codes past the known ones count as running.
            const bool running = response.status == all_in_one::HOST_STATUS_STARTING ||
                response.status == all_in_one::HOST_STATUS_RUNNING || response.status > all_in_one::HOST_STATUS_FAILED;
            Q_EMIT sig_hostStatus(running, response.router_state, router_running, response.host_id,
                                  response.password);
            break;
        }

        case Response::CREDENTIALS:
            LOG(INFO) << "Credentials updated - Host ID: " << response.host_id;
            Q_EMIT sig_credentials(response.host_id, response.password);
            break;

        case Response::ROUTER_STATE:
            LOG(INFO) << "Router state update: " << response.router_state.state();
            Q_EMIT sig_routerState(response.router_state);
            break;

        case Response::CONNECT_CONFIRMATION_REQUEST:
            LOG(INFO) << "Received connection confirmation request from service";
            Q_EMIT sig_confirmationRequest(response.confirmation_request);
            break;

        case Response::SERVICE_ERROR:
            LOG(ERROR) << "Service error: " << response.error_message;
            Q_EMIT sig_serviceError(response.error_message);
            break;

        case Response::ROUTER_STARTED:
            LOG(INFO) << "Router server started in service";
            Q_EMIT sig_routerServer(true);
            break;

        case Response::ROUTER_STOPPED:
            LOG(INFO) << "Router server stopped in service";
            Q_EMIT sig_routerServer(false);
            break;

        default:
            LOG(WARNING) << "Unknown service response: " << response.type;
            break;
    }
}

} // namespace kelto
