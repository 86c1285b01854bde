#include "client/session_window.h"

#include "base/logging.h"
#include "client/authorization_dialog.h"
#include "client/session_state.h"
#include "client/session_thread.h"
#include "common/session_type.h"
#include "common/ui/status_dialog.h"

#include <QCloseEvent>

namespace client {

namespace {

bool isAllDigits(const QString& text)
{
    for (QChar ch : text)
    {
        if (!ch.isDigit())
            return false;
    }
    return true;
}

QString windowTitleFor(const Config& config)
{
    QString name = config.computer_name;
    if (name.isEmpty())
    {
        if (config.router_config.has_value())
            name = config.address_or_id;
        else
            name = QStringLiteral("%1:%2").arg(config.address_or_id).arg(config.port);
    }
    return QStringLiteral("%1 - %2").arg(common::sessionTypeToString(config.session_type), name);
}

} // namespace

SessionWindow::SessionWindow(std::shared_ptr<SessionState> session_state, QWidget* parent)
    : QWidget(parent),
      session_state_(std::move(session_state)),
      status_dialog_(new common::StatusDialog(this))
{
    LOG(INFO) << "Ctor";
    qRegisterMetaType<client::Client::Status>();

    status_dialog_->setWindowFlag(Qt::WindowStaysOnTopHint);
    connect(status_dialog_, &common::StatusDialog::finished, this, &SessionWindow::close);
}

SessionWindow::~SessionWindow()
{
    LOG(INFO) << "Dtor";
    if (session_thread_)
    {
        LOG(INFO) << "Stopping client thread in destructor";
        session_thread_->quit();
        session_thread_->wait();
    }
}

bool SessionWindow::connectToHost(Config config)
{
    LOG(INFO) << "=== SessionWindow::connectToHost called ===";
    LOG(INFO) << "Connecting to host";
    setWindowTitle(windowTitleFor(config));

    if (config.username.isEmpty() || config.password.isEmpty())
    {
        LOG(INFO) << "Empty user name or password";

        AuthorizationDialog dialog(this);
        dialog.setOneTimePasswordAllowed(config.router_config.has_value());
        dialog.setUserName(config.username);
        dialog.setPassword(config.password);

        if (dialog.exec() == AuthorizationDialog::Rejected)
        {
            LOG(INFO) << "Authorization rejected by user";
            return false;
        }

        config.username = dialog.userName();
        config.password = dialog.password();
    }

    if (config.username.isEmpty())
    {
        LOG(INFO) << "User name is empty. Connection by ID";
        config.username = QLatin1Char('#') + config.address_or_id;
    }

    session_state_ = std::make_shared<SessionState>(config);

    LOG(INFO) << "=== Creating SessionThread ===";
    session_thread_ = new SessionThread([this]() { return createClient(); }, this);
    connect(session_thread_, &SessionThread::clientCreated, this, &SessionWindow::onClientCreated);
    session_thread_->start(QThread::InheritPriority);
    session_thread_->waitUntilClientCreated();
    return true;
}

void SessionWindow::onClientCreated(Client* client)
{
    if (!client)
    {
        LOG(ERROR) << "createClient() returned nullptr!";
        if (session_thread_)
            session_thread_->quit();
        return;
    }

    LOG(INFO) << "=== Client created on thread ===";
    client_ = client;
    LOG(INFO) << "Session state installed";
    client->setSessionState(session_state_);

    connect(client, &Client::sig_statusChanged, this, &SessionWindow::onStatusChanged,
            Qt::QueuedConnection);
    connect(this, &SessionWindow::sig_start, client, &Client::start, Qt::QueuedConnection);
    connect(client, &Client::sig_sessionBegun, this, [this]() {
        if (session_state_)
            Q_EMIT sig_sessionBegun(session_state_->config().address_or_id);
    }, Qt::QueuedConnection);

    LOG(INFO) << "=== Starting client ===";
    LOG(INFO) << "Start client";
    Q_EMIT sig_start();
}

void SessionWindow::closeEvent(QCloseEvent* event)
{
    LOG(INFO) << "Close event";
    if (session_thread_)
    {
        LOG(INFO) << "Stopping client thread in closeEvent";
        session_thread_->quit();
    }
    QWidget::closeEvent(event);
}

QString SessionWindow::hostText() const
{
    const Config& config = session_state_->config();
    if (isAllDigits(config.address_or_id))
        return config.address_or_id;
    return QStringLiteral("%1:%2").arg(config.address_or_id).arg(config.port);
}

void SessionWindow::addMessage(const QString& message)
{
    status_dialog_->addMessageAndActivate(message);
}

void SessionWindow::onErrorStatus(const QString& message)
{
    hide();
    onInternalReset();
    addMessage(message);
    Q_EMIT sig_disconnected();
}

void SessionWindow::onStatusChanged(Client::Status status, const QVariant& data)
{
    LOG(INFO) << "Client status changed:" << status;

    const Config* config = session_state_ ? &session_state_->config() : nullptr;
    const bool has_router = config && config->router_config.has_value();

    switch (status)
    {
        case Client::Status::STARTED:
            addMessage(tr("Session started."));
            break;

        case Client::Status::STOPPED:
            status_dialog_->close();
            break;

        case Client::Status::ROUTER_CONNECTING:
            if (has_router)
            {
                addMessage(tr("Connecting to router %1:%2...")
                               .arg(config->router_config->address)
                               .arg(config->router_config->port));
            }
            else
            {
                addMessage(tr("Connecting to router..."));
            }
            break;

        case Client::Status::ROUTER_CONNECTED:
            if (has_router)
            {
                addMessage(tr("Connection to router %1:%2 established.")
                               .arg(config->router_config->address)
                               .arg(config->router_config->port));
            }
            else
            {
                addMessage(tr("Connection to router established."));
            }
            break;

        case Client::Status::ROUTER_ERROR:
        {
            if (!data.canConvert<RouterController::Error>())
            {
                LOG(ERROR) << "Unable to convert error type";
                break;
            }
            const QString text = routerErrorToString(data.value<RouterController::Error>());
            if (!text.isEmpty())
                onErrorStatus(text);
            break;
        }

        case Client::Status::HOST_CONNECTING:
            addMessage(tr("Connecting to host %1...").arg(hostText()));
            break;

        case Client::Status::HOST_CONNECTED:
            addMessage(tr("Connection to host %1 established.").arg(hostText()));
            status_dialog_->hide();
            LOG(INFO) << "Emitting sig_connected with address:" << config->address_or_id;
            Q_EMIT sig_connected(config->address_or_id);
            break;

        case Client::Status::HOST_DISCONNECTED:
            if (!data.canConvert<base::TcpChannel::ErrorCode>())
            {
                LOG(ERROR) << "Unable to convert error code";
                onErrorStatus(tr("Connection closed by remote host."));
                break;
            }
        {
            const QString text = hostEndingText(data.value<base::TcpChannel::ErrorCode>(),
                                                session_state_ ? session_state_->endedAt()
                                                               : SessionState::HostStage::CONNECTING);
            if (!text.isEmpty())
                onErrorStatus(text);
            break;
        }

        case Client::Status::WAIT_FOR_ROUTER:
            onErrorStatus(tr("Router is unavailable yet. Waiting to reconnect..."));
            break;

        case Client::Status::WAIT_FOR_ROUTER_TIMEOUT:
            onErrorStatus(tr("Timeout waiting for reconnection to router."));
            break;

        case Client::Status::WAIT_FOR_HOST:
            onErrorStatus(tr("Host is unavailable yet. Waiting to reconnect..."));
            break;

        case Client::Status::WAIT_FOR_HOST_TIMEOUT:
            onErrorStatus(tr("Timeout waiting for reconnection to host."));
            break;

        case Client::Status::VERSION_MISMATCH:
            onErrorStatus(
                tr("The Host version is newer than the Client version (%1 > %2). "
                   "Please update the application.")
                    .arg(session_state_->hostVersion().toString(),
                         Client::version().toString()));
            break;
    }
}

// static
QString SessionWindow::netErrorToString(base::TcpChannel::ErrorCode error_code)
{
    switch (error_code)
    {
        case base::TcpChannel::ErrorCode::UNKNOWN:
            return tr("An unknown error occurred.");
        case base::TcpChannel::ErrorCode::INVALID_PROTOCOL:
            return tr("Violation of the communication protocol.");
        case base::TcpChannel::ErrorCode::ACCESS_DENIED:
            return tr("Wrong user name or password.");
        case base::TcpChannel::ErrorCode::CRYPTO_ERROR:
            return tr("Cryptography error (message encryption or decryption failed).");
        case base::TcpChannel::ErrorCode::SESSION_DENIED:
            return tr("Specified session type is not allowed for the user.");
        case base::TcpChannel::ErrorCode::VERSION_ERROR:
            return tr("Version of the application you are connecting to is less than  the "
                      "minimum supported version.");
        case base::TcpChannel::ErrorCode::NETWORK_ERROR:
            return tr("An error occurred with the network (e.g., the network cable was "
                      "accidentally plugged out).");
        case base::TcpChannel::ErrorCode::CONNECTION_REFUSED:
            return tr("Connection was refused by the peer (or timed out).");
        case base::TcpChannel::ErrorCode::REMOTE_HOST_CLOSED:
            return tr("Remote host closed the connection.");
        case base::TcpChannel::ErrorCode::SPECIFIED_HOST_NOT_FOUND:
            return tr("Host address was not found.");
        case base::TcpChannel::ErrorCode::SOCKET_TIMEOUT:
            return tr("Socket operation timed out.");
        case base::TcpChannel::ErrorCode::ADDRESS_IN_USE:
            return tr("Address specified is already in use and was set to be exclusive.");
        case base::TcpChannel::ErrorCode::ADDRESS_NOT_AVAILABLE:
            return tr("Address specified does not belong to the host.");
        default:
            LOG(ERROR) << "Unknown error code:" << static_cast<int>(error_code);
            return tr("An unknown error occurred.");
    }
}

// static
QString SessionWindow::hostEndingToString(base::TcpChannel::ErrorCode error_code, SessionState::HostStage stage)
{
    if (error_code == base::TcpChannel::ErrorCode::REMOTE_HOST_CLOSED)
    {
        // No message tells the client why the host closed; when the close came says it.
        switch (stage)
        {
            case SessionState::HostStage::AUTHENTICATED:
                return tr("The host did not accept the connection: it was declined there or not confirmed in time.");
            case SessionState::HostStage::AUTHENTICATED_WITHOUT_USER:
                return tr("The host did not accept the connection: nobody is logged on at the host.");
            case SessionState::HostStage::SERVING:
                return tr("The host ended the session.");
            case SessionState::HostStage::CONNECTING:
                break;
        }
    }
    return netErrorToString(error_code);
}

QString SessionWindow::hostEndingText(base::TcpChannel::ErrorCode error_code, SessionState::HostStage stage) const
{
    return hostEndingToString(error_code, stage);
}

// static
QString SessionWindow::routerErrorToString(const RouterController::Error& error)
{
    switch (error.type)
    {
        case RouterController::ErrorType::NETWORK:
            return tr("Network error when connecting to the router: %1")
                .arg(netErrorToString(static_cast<base::TcpChannel::ErrorCode>(error.code)));

        case RouterController::ErrorType::ROUTER:
            switch (static_cast<RouterController::ErrorCode>(error.code))
            {
                case RouterController::ErrorCode::PEER_NOT_FOUND:
                    return tr("The host with the specified ID is not online.");
                case RouterController::ErrorCode::ACCESS_DENIED:
                    return tr("Access is denied.");
                case RouterController::ErrorCode::KEY_POOL_EMPTY:
                    return tr("There are no relays available or the key pool is empty.");
                case RouterController::ErrorCode::RELAY_ERROR:
                    // The relay was reached and the host ended the key exchange: its reason
                    // (a refused password above all) is what the user can act on.
                    if (error.host_code >= 0)
                        return netErrorToString(static_cast<base::TcpChannel::ErrorCode>(error.host_code));
                    return tr("Failed to connect to the relay server.");
                default:
                    return tr("Unknown error.");
            }

        default:
            return QString();
    }
}

} // namespace client
