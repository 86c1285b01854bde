#include "client/client.h"

#include "base/asio_event_dispatcher.h"
#include "base/logging.h"
#include "base/peer/client_authenticator.h"
#include "base/sequence_checker.h"
#include "client/channel_calls.h"
#include "client/session_state.h"
#include "proto/key_exchange.pb.h"

#include <QTimer>

namespace client {

namespace {

constexpr uint8_t kSessionChannelId = 0;  // proto::peer::ChannelId SESSION.
constexpr uint8_t kServiceChannelId = 1;  // Reserved; ignored.

bool isAllDigits(const QString& text)
{
    for (QChar ch : text)
    {
        if (!ch.isDigit())
            return false;
    }
    return true;
}

} // namespace

Client::Client(QObject* parent)
    : QObject(parent),
      reconnect_timer_(new QTimer(this)),
      retry_timer_(new QTimer(this))
{
    qRegisterMetaType<client::Client::Status>();
    qRegisterMetaType<base::TcpChannel::ErrorCode>();
    qRegisterMetaType<client::RouterController::Error>();

    LOG(INFO) << "Ctor";

    reconnect_timer_->setSingleShot(true);
    connect(reconnect_timer_, &QTimer::timeout, this, &Client::onReconnectTimeout);

    retry_timer_->setSingleShot(true);
    connect(retry_timer_, &QTimer::timeout, this, &Client::onRetryTimeout);
}

Client::~Client()
{
    LOG(INFO) << "Dtor";
    state_ = State::STOPPED;
    Q_EMIT sig_statusChanged(Status::STOPPED);

    disposeAuthTimer();
    disposeChannel();
}

// static
QVersionNumber Client::version()
{
    return QVersionNumber(3, 0, 0);
}

void Client::setSessionState(std::shared_ptr<SessionState> session_state)
{
    session_state_ = std::move(session_state);
}

void Client::setTimeoutsForTesting(const Timeouts& timeouts)
{
    timeouts_ = timeouts;
}

bool Client::isRelayed() const
{
    return session_state_ && isAllDigits(session_state_->config().address_or_id);
}

void Client::start()
{
    DCHECK_ON_OWN_THREAD(this);
    if (state_ != State::NOT_STARTED)
    {
        LOG(ERROR) << "Client already started before";
        return;
    }
    if (!session_state_)
    {
        LOG(ERROR) << "Session state not installed";
        return;
    }

    startAttempt();
}

void Client::startAttempt()
{
    state_ = State::STARTED;
    is_connected_to_router_ = false;

    // Each attempt has its own timer: one left over from an earlier attempt must not cut a
    // reconnection short.
    disposeAuthTimer();
    auth_timer_ = new QTimer(this);
    auth_timer_->setSingleShot(true);
    connect(auth_timer_, &QTimer::timeout, this, &Client::onAuthTimeout);
    auth_timer_->start(timeouts_.authentication);

    const Config& config = session_state_->config();

    auto authenticator = std::make_unique<base::ClientAuthenticator>();
    authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
    authenticator->setUserName(config.username);
    authenticator->setPassword(config.password);
    authenticator->setSessionType(config.session_type);
    authenticator->setDisplayName(config.display_name);
    LOG(INFO) << "Display name assigned:" << config.display_name;

    const bool reconnecting = session_state_->isReconnecting();

    if (!isRelayed())
    {
        LOG(INFO) << "Starting DIRECT connection";
        if (!reconnecting)
            Q_EMIT sig_statusChanged(Status::STARTED);

        disposeChannel();
        base::TcpChannel* channel = new base::TcpChannel(authenticator.release());
        // The channel lives on the thread that runs its socket's io_context.
        QThread* io_thread = base::AsioEventDispatcher::currentIoContextThread();
        if (io_thread && io_thread != channel->thread())
            channel->moveToThread(io_thread);
        channel_ = channel;
        connectChannelSignals(true);

        Q_EMIT sig_statusChanged(Status::HOST_CONNECTING);

        const QString address = config.address_or_id;
        const uint16_t port = config.port;
        callOnObjectThread(channel, [channel, address, port]() {
            channel->connectTo(address, port);
        });
        return;
    }

    LOG(INFO) << "=== Client::start - RELAY connection, host_id:" << config.address_or_id;
    LOG(INFO) << "Starting RELAY connection";

    if (!config.router_config.has_value())
    {
        // Only the authentication timer will report this attempt.
        LOG(ERROR) << "No router config. Continuation is impossible";
        return;
    }

    LOG(INFO) << "=== Creating RouterController ===";
    disposeRouterController();
    RouterController* controller = new RouterController(*config.router_config, this);
    controller->setPollIntervalForTesting(timeouts_.router_poll);
    router_controller_ = controller;

    connect(controller, &RouterController::sig_routerConnected, this, &Client::onRouterConnected);
    connect(controller, &RouterController::sig_hostAwaiting, this, &Client::onHostAwaiting);
    connect(controller, &RouterController::sig_hostConnected, this, &Client::onHostConnected);
    connect(controller, &RouterController::sig_errorOccurred,
            this, &Client::onRouterErrorOccurred);

    if (!reconnecting)
        Q_EMIT sig_statusChanged(Status::STARTED);
    Q_EMIT sig_statusChanged(Status::ROUTER_CONNECTING);

    LOG(INFO) << "=== Calling router_controller_->connectTo ===";
    bool ok = false;
    uint64_t host_id = config.address_or_id.toULongLong(&ok, 10);
    if (!ok)
        host_id = 0;
    controller->connectTo(host_id, authenticator.release(), reconnecting);
}

void Client::connectChannelSignals(bool with_authenticated)
{
    base::TcpChannel* channel = channel_;
    if (with_authenticated)
        connect(channel, &base::TcpChannel::sig_authenticated, this, &Client::onTcpReady);
    connect(channel, &base::TcpChannel::sig_errorOccurred, this, &Client::onTcpErrorOccurred);
    connect(channel, &base::TcpChannel::sig_messageReceived, this, &Client::onTcpMessageReceived);
    connect(channel, &base::TcpChannel::sig_messageWritten, this, &Client::onTcpMessageWritten);
}

void Client::onTcpReady()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Connection established";
    disposeAuthTimer();
    onSessionAuthenticated();
}

void Client::onSessionAuthenticated()
{
    if (!channel_)
        return;

    session_state_->setReconnecting(false);
    retry_timer_->stop();
    reconnect_timer_->stop();

    const QVersionNumber host_version = channel_->peerVersion();
    session_state_->setHostVersion(host_version);

    if (QVersionNumber(host_version.majorVersion(), host_version.minorVersion(),
                       host_version.microVersion()) > own_version_)
    {
        LOG(ERROR) << "Version mismatch. Host:" << host_version.toString()
                   << "Client:" << own_version_.toString();
        Q_EMIT sig_statusChanged(Status::VERSION_MISMATCH);
        return;
    }

    host_stage_ = channel_->peerHasNobodyLoggedOn() ? SessionState::HostStage::AUTHENTICATED_WITHOUT_USER
                                                    : SessionState::HostStage::AUTHENTICATED;
    Q_EMIT sig_statusChanged(Status::HOST_CONNECTED);
    onSessionStarted();
    Q_EMIT sig_showSessionWindow();

    // The channel holds every message until it is resumed, so the subclass has sent its
    // opening requests before the first reply arrives.
    if (base::TcpChannel* channel = channel_)
    {
        callOnObjectThread(channel, [channel]() {
            channel->setReadBufferSize();
            channel->setWriteBufferSize();
            channel->resume();
        });
    }
}

void Client::setSessionBegun()
{
    if (host_stage_ != SessionState::HostStage::AUTHENTICATED &&
        host_stage_ != SessionState::HostStage::AUTHENTICATED_WITHOUT_USER)
    {
        return;
    }
    host_stage_ = SessionState::HostStage::SERVING;
    Q_EMIT sig_sessionBegun();
}

void Client::onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code)
{
    DCHECK_ON_OWN_THREAD(this);
    if (sender() && sender() != channel_.data())
        return; // A channel of an earlier attempt.

    LOG(INFO) << "Connection terminated:" << error_code;
    // The attempt has failed: its timer must not end a later one.
    disposeAuthTimer();
    if (session_state_)
        session_state_->setEndedAt(host_stage_);
    host_stage_ = SessionState::HostStage::CONNECTING;
    Q_EMIT sig_statusChanged(Status::HOST_DISCONNECTED, QVariant::fromValue(error_code));

    if (!session_state_ || !session_state_->isAutoReconnect())
        return;

    LOG(INFO) << "Reconnect to host enabled";
    session_state_->setReconnecting(true);
    reconnect_timer_->start(timeouts_.reconnect);

    if (channel_)
    {
        LOG(INFO) << "Post task to destroy channel";
        disposeChannel();
    }

    if (isRelayed())
    {
        state_ = State::NOT_STARTED;
        start();
    }
    else
    {
        Q_EMIT sig_statusChanged(Status::WAIT_FOR_HOST);
        retry_timer_->start(timeouts_.retry);
    }
}

void Client::onTcpMessageReceived(uint8_t channel_id, const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    if (channel_id == kSessionChannelId)
    {
        setSessionBegun();
        total_rx_ += buffer.size();
        speed_rx_.add(uint64_t(buffer.size()));
        onSessionMessageReceived(buffer);
    }
    else if (channel_id != kServiceChannelId)
        LOG(ERROR) << "Unhandled incoming message from channel:" << channel_id;
}

void Client::onTcpMessageWritten(uint8_t channel_id, size_t pending)
{
    DCHECK_ON_OWN_THREAD(this);
    if (channel_id == kSessionChannelId)
        onSessionMessageWritten(pending);
    else if (channel_id != kServiceChannelId)
        LOG(ERROR) << "Unhandled outgoing message from channel:" << channel_id;
}

void Client::onRouterConnected(const QVersionNumber& router_version)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "=== Client::onRouterConnected ===";
    LOG(INFO) << "Router connected";
    session_state_->setRouterVersion(router_version);
    Q_EMIT sig_statusChanged(Status::ROUTER_CONNECTED);
    is_connected_to_router_ = true;
}

void Client::onHostAwaiting()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Host awaiting";
    // While the router polls for the host the attempt is alive: the reconnect window bounds it,
    // not the authentication timer.
    if (session_state_->isReconnecting())
        disposeAuthTimer();
    Q_EMIT sig_statusChanged(Status::WAIT_FOR_HOST);
}

void Client::onHostConnected()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "=== Client::onHostConnected ===";
    LOG(INFO) << "Host connected";
    disposeAuthTimer();

    if (!router_controller_)
    {
        LOG(ERROR) << "No router controller instance";
        return;
    }

    disposeChannel();
    channel_ = router_controller_->takeChannel();
    if (channel_)
        connectChannelSignals(false);

    onSessionAuthenticated();

    LOG(INFO) << "Post task to destroy router controller";
    disposeRouterController();
}

void Client::onRouterErrorOccurred(const RouterController::Error& error)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "=== Client::onRouterErrorOccurred, type:" << error.type;
    if (error.type == RouterController::ErrorType::NETWORK)
        LOG(INFO) << "Network error code: " << static_cast<base::TcpChannel::ErrorCode>(error.code);
    else
        LOG(INFO) << "Router error code: " << static_cast<RouterController::ErrorCode>(error.code);

    disposeAuthTimer();
    Q_EMIT sig_statusChanged(Status::ROUTER_ERROR, QVariant::fromValue(error));

    LOG(INFO) << "Post task to destroy router controller";
    disposeRouterController();

    if (error.type == RouterController::ErrorType::NETWORK && session_state_->isReconnecting())
    {
        Q_EMIT sig_statusChanged(Status::WAIT_FOR_ROUTER);
        retry_timer_->start(timeouts_.retry);
    }
}

void Client::onAuthTimeout()
{
    LOG(ERROR) << "Authentication timeout (15s)";
    session_state_->setReconnecting(false);
    session_state_->setAutoReconnect(false);
    reconnect_timer_->stop();
    retry_timer_->stop();
    disposeAuthTimer();
    disposeChannel();
    disposeRouterController();
    Q_EMIT sig_statusChanged(Status::HOST_DISCONNECTED);
}

void Client::onReconnectTimeout()
{
    LOG(INFO) << "Reconnect timeout";
    Q_EMIT sig_statusChanged(isRelayed() && !is_connected_to_router_
                                 ? Status::WAIT_FOR_ROUTER_TIMEOUT
                                 : Status::WAIT_FOR_HOST_TIMEOUT);

    session_state_->setReconnecting(false);
    session_state_->setAutoReconnect(false);

    // The reconnection is over: no retry may start another attempt.
    retry_timer_->stop();
    disposeAuthTimer();

    if (channel_)
    {
        LOG(INFO) << "Destroy channel";
        disposeChannel();
    }
    if (router_controller_)
    {
        LOG(INFO) << "Destroy router controller";
        disposeRouterController();
    }
}

void Client::onRetryTimeout()
{
    LOG(INFO) << "Reconnecting...";
    state_ = State::NOT_STARTED;
    start();
}

void Client::disposeAuthTimer()
{
    if (!auth_timer_)
        return;
    auth_timer_->stop();
    auth_timer_->deleteLater();
    auth_timer_ = nullptr;
}

void Client::disposeChannel()
{
    if (!channel_)
        return;
    channel_->disconnect(this);
    channel_->deleteLater();
    channel_.clear();
    total_rx_ = 0;
    total_tx_ = 0;
    speed_rx_ = RateMeter(RateMeter::Clock::time_point());
    speed_tx_ = RateMeter(RateMeter::Clock::time_point());
}

void Client::disposeRouterController()
{
    if (!router_controller_)
        return;
    router_controller_->disconnect(this);
    router_controller_->deleteLater();
    router_controller_.clear();
    is_connected_to_router_ = false;
}

void Client::sendMessage(const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!channel_)
    {
        LOG(ERROR) << "sendMessage called but channel not initialized";
        return;
    }
    total_tx_ += buffer.size();
    speed_tx_.add(uint64_t(buffer.size()));
    channel_->send(kSessionChannelId, buffer);
}

int64_t Client::totalRx() const
{
    if (!channel_)
    {
        LOG(ERROR) << "totalRx called but channel not initialized";
        return 0;
    }
    return total_rx_;
}

int64_t Client::totalTx() const
{
    if (!channel_)
    {
        LOG(ERROR) << "totalTx called but channel not initialized";
        return 0;
    }
    return total_tx_;
}

int32_t Client::speedRx()
{
    if (!channel_)
    {
        LOG(ERROR) << "speedRx called but channel not initialized";
        return 0;
    }
    return speed_rx_.rate(RateMeter::Clock::now());
}

int32_t Client::speedTx()
{
    if (!channel_)
    {
        LOG(ERROR) << "speedTx called but channel not initialized";
        return 0;
    }
    return speed_tx_.rate(RateMeter::Clock::now());
}

} // namespace client
