#include "all_in_one/main_window.h"

#include "all_in_one/ui_control.h"
#include "base/gui/gui_application.h"
#include "base/logging.h"
#include "base/sys/current_session.h"
#include "base/win/session_status.h"
#include "common/text_chat_widget.h"
#include "host/ui/connect_confirm_dialog.h"
#include "host/user_session/local_user_session_agent.h"
#include "host/ui/notifier_window.h"
#include "host/server.h"
#include "host/system_settings.h"
#include "proto/peer.pb.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <unistd.h>
#include <grp.h>

#include <cerrno>
#include <exception>
#include <vector>

namespace {

// Confirmation ids remembered after their answer, to drop the same request from the other link.
constexpr int kAnsweredIdsKept = 64;

} // namespace

// ---------------------------------------------------------------------------------------------
// Service link.

uint16_t MainWindow::hostTcpPort() const
{
    // The window of an ordinary user cannot read the machine's settings (they hold the accounts'
    // verifiers): it takes the port the service published, else it would try the default port.
    if (!QFileInfo(settings_.filePath()).isReadable())
    {
        const uint16_t control_port = all_in_one::publishedControlPort();
        if (control_port > 1)
            return static_cast<uint16_t>(control_port - 1);
    }
    return host::SystemSettings(settings_.filePath()).tcpPort();
}

void MainWindow::connectToService()
{
    if (service_connected_)
    {
        LOG(INFO) << "Already connected to service";
        return;
    }
    LOG(INFO) << "Connecting to Kelto service via TCP socket...";

    if (!service_socket_)
    {
        service_socket_ = new QTcpSocket(this);
        connect(service_socket_, &QTcpSocket::connected, this, &MainWindow::onServiceSocketConnected);
        connect(service_socket_, &QTcpSocket::disconnected, this, &MainWindow::onServiceIpcDisconnected);
        connect(service_socket_, &QTcpSocket::readyRead, this, &MainWindow::onServiceSocketReadyRead);
        connect(service_socket_, &QTcpSocket::errorOccurred, this, &MainWindow::onServiceSocketError);
    }

    const uint16_t port = hostTcpPort();
    // A host port of 65535 leaves no room for the channel's port.
    if (port == 65535)
    {
        LOG(ERROR) << "No UI control port for host port" << port;
        onServiceIpcDisconnected();
        return;
    }
    LOG(INFO) << "Connecting to UI control port" << (port + 1) << "(host port" << port << "+ 1)";
    service_socket_->abort();
    service_buffer_.clear();
    service_socket_->connectToHost(QHostAddress::LocalHost, static_cast<uint16_t>(port + 1), QIODevice::ReadWrite);

    if (!user_session_agent_)
        createUserSessionAgent();

    if (!watchdog_timer_)
    {
        watchdog_timer_ = new QTimer(this);
        connect(watchdog_timer_, &QTimer::timeout, this, &MainWindow::onWatchdog);
        watchdog_timer_->start(2000);
        reconnect_timer_ = new QTimer(this);
        reconnect_timer_->setSingleShot(true);
        connect(reconnect_timer_, &QTimer::timeout, this, &MainWindow::onReconnectTimer);
    }
}

void MainWindow::createUserSessionAgent()
{
    // The agent's pipe I/O belongs on the application's I/O thread; an application without one
    // (a plain QApplication) keeps to the control channel alone.
    QThread* io_thread = qobject_cast<base::GuiApplication*>(QCoreApplication::instance())
                             ? base::GuiApplication::ioThread()
                             : nullptr;
    if (!io_thread)
    {
        LOG(WARNING) << "No I/O thread: the window links to the service through the control channel only";
        return;
    }
    LOG(INFO) << "Creating UserSessionAgent for text chat and notifications";
    host::UserSessionAgent* agent = new host::UserSessionAgent();
    agent->moveToThread(io_thread);
    user_session_agent_ = agent;

    connect(agent, &host::UserSessionAgent::sig_textChat, this, &MainWindow::onTextChat, Qt::QueuedConnection);
    connect(agent, &host::UserSessionAgent::sig_connectConfirmationRequest, this,
            &MainWindow::onConnectConfirmationRequest, Qt::QueuedConnection);
    connect(agent, &host::UserSessionAgent::sig_statusChanged, this, &MainWindow::onStatusChanged,
            Qt::QueuedConnection);
    connect(agent, &host::UserSessionAgent::sig_clientListChanged, this, &MainWindow::onClientListChanged,
            Qt::QueuedConnection);
    connect(agent, &host::UserSessionAgent::sig_credentialsChanged, this, &MainWindow::onCredentialsChanged,
            Qt::QueuedConnection);
    connect(this, &MainWindow::sig_connectConfirmation, agent, &host::UserSessionAgent::onConnectConfirmation,
            Qt::QueuedConnection);
    connect(this, &MainWindow::sig_textChat, agent, &host::UserSessionAgent::onTextChat, Qt::QueuedConnection);
    connect(this, &MainWindow::sig_killClient, agent, &host::UserSessionAgent::onKillClient, Qt::QueuedConnection);
    connect(this, &MainWindow::sig_mouseLock, agent, &host::UserSessionAgent::onMouseLock, Qt::QueuedConnection);
    connect(this, &MainWindow::sig_keyboardLock, agent, &host::UserSessionAgent::onKeyboardLock,
            Qt::QueuedConnection);
    connect(this, &MainWindow::sig_pause, agent, &host::UserSessionAgent::onPause, Qt::QueuedConnection);

    QMetaObject::invokeMethod(agent, &host::UserSessionAgent::onConnectToService, Qt::QueuedConnection);
    LOG(INFO) << "UserSessionAgent created and connecting to UserSessionManager IPC";
}

void MainWindow::onStatusChanged(host::UserSessionAgent::Status status)
{
    LOG(INFO) << "UserSessionAgent status changed: " << status;
    agent_connected_ = status == host::UserSessionAgent::CONNECTED_TO_SERVICE;
}

void MainWindow::onClientListChanged(const host::UserSessionAgent::ClientList& clients)
{
    const qsizetype count = clients.size();
    LOG(INFO) << "UserSessionAgent client list changed, count: " << count;
    for (const host::UserSessionAgent::Client& client : clients)
    {
        LOG(INFO) << "Client: id=" << client.id << " name=" << client.computer_name
                  << " type=" << client.session_type;
    }
    incoming_clients_ = count;
    updateConnectionStatus();

    if (count > 0 && !notifier_window_)
    {
        LOG(INFO) << "Creating NotifierWindow";
        host::NotifierWindow* notifier = new host::NotifierWindow();
        connect(notifier, &host::NotifierWindow::sig_killSession, this, &MainWindow::onKillSession);
        connect(notifier, &host::NotifierWindow::sig_lockMouse, this, &MainWindow::sig_mouseLock);
        connect(notifier, &host::NotifierWindow::sig_lockKeyboard, this, &MainWindow::sig_keyboardLock);
        connect(notifier, &host::NotifierWindow::sig_pause, this, &MainWindow::sig_pause);
        // The in-process host has no queued signal path: its agent is called directly.
        connect(notifier, &host::NotifierWindow::sig_lockMouse, this, [this](bool enable) {
            if (!user_session_agent_ && local_agent_)
                local_agent_->onMouseLock(enable);
        });
        connect(notifier, &host::NotifierWindow::sig_lockKeyboard, this, [this](bool enable) {
            if (!user_session_agent_ && local_agent_)
                local_agent_->onKeyboardLock(enable);
        });
        connect(notifier, &host::NotifierWindow::sig_pause, this, [this](bool enable) {
            if (!user_session_agent_ && local_agent_)
                local_agent_->onPause(enable);
        });
        notifier->setAttribute(Qt::WA_DeleteOnClose);
        notifier_window_ = notifier;
        notifier->show();
    }
    if (notifier_window_ && count > 0)
        notifier_window_->onClientListChanged(clients);

    bool has_text_chat = false;
    for (const host::UserSessionAgent::Client& client : clients)
    {
        if (client.session_type != proto::peer::SESSION_TYPE_TEXT_CHAT)
            continue;
        has_text_chat = true;
        if (text_chat_widget_ || text_chat_user_closed_)
            continue;

        LOG(INFO) << "Creating TextChatWidget";
        common::TextChatWidget* chat = new common::TextChatWidget();
        text_chat_widget_ = chat;
        connect(chat, &common::TextChatWidget::sig_sendMessage, this,
                [this](const proto::text_chat::Message& message) {
            proto::text_chat::TextChat text_chat;
            *text_chat.mutable_chat_message() = message;
            sendTextChat(text_chat);
        });
        connect(chat, &common::TextChatWidget::sig_sendStatus, this,
                [this](const proto::text_chat::Status& status) {
            proto::text_chat::TextChat text_chat;
            *text_chat.mutable_chat_status() = status;
            sendTextChat(text_chat);
        });
        connect(chat, &QObject::destroyed, this, [this]() {
            LOG(INFO) << "TextChatWidget destroyed, clearing pointer";
            text_chat_widget_ = nullptr;
        });
        chat->setAttribute(Qt::WA_DeleteOnClose);
        chat->installEventFilter(this);
        LOG(INFO) << "Showing TextChatWidget";
        chat->show();
    }

    if (!has_text_chat)
    {
        if (text_chat_widget_)
        {
            LOG(INFO) << "Closing text chat widget (no TEXT_CHAT clients)";
            common::TextChatWidget* chat = text_chat_widget_;
            // Closing by the program is not the person closing it.
            chat->removeEventFilter(this);
            chat->close();
            chat->deleteLater();
            text_chat_widget_ = nullptr;
        }
        if (text_chat_user_closed_)
        {
            text_chat_user_closed_ = false;
            LOG(INFO) << "Reset text_chat_user_closed_ flag (no TEXT_CHAT clients)";
        }
    }

    if (count == 0 && notifier_window_)
    {
        LOG(INFO) << "Closing NotifierWindow (no clients)";
        host::NotifierWindow* notifier = notifier_window_;
        notifier->disconnect(this);
        notifier->closeNotifier();
        if (notifier_window_)
            notifier->deleteLater();
        notifier_window_ = nullptr;
    }
}

void MainWindow::onCredentialsChanged(const proto::internal::Credentials& credentials)
{
    LOG(INFO) << "Credentials changed, host_id: " << credentials.host_id();
    LOG(INFO) << "=== onCredentialsChanged: Updating password UI ===";
    updatePasswordModeLabel();
    if (credentials.host_id() != 0)
    {
        const QString id = QString::number(credentials.host_id());
        setHostId(id);
        local_id_label_->setText(id);
    }
    setLocalPassword(QString::fromStdString(credentials.password()));
}

void MainWindow::onTextChat(const proto::text_chat::TextChat& text_chat)
{
    LOG(INFO) << "Text chat message received";
    if (!text_chat_widget_)
        return;
    if (text_chat.has_chat_message())
        text_chat_widget_->readMessage(text_chat.chat_message());
    else if (text_chat.has_chat_status())
        text_chat_widget_->readStatus(text_chat.chat_status());
}

void MainWindow::sendTextChat(const proto::text_chat::TextChat& text_chat)
{
    if (user_session_agent_)
        Q_EMIT sig_textChat(text_chat);
    else if (local_agent_)
        local_agent_->onTextChat(text_chat);
}

void MainWindow::onKillSession(uint32_t session_id)
{
    LOG(INFO) << "Kill session request: " << session_id;
    if (user_session_agent_)
        Q_EMIT sig_killClient(session_id);
    else if (local_agent_)
        local_agent_->onKillClient(session_id);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the chat window also sends events while it is being destroyed, when it
    // may no longer be looked at as a chat window.
    if (event->type() == QEvent::Close && text_chat_widget_ && watched == text_chat_widget_.data())
    {
        LOG(INFO) << "User closed text chat window";
        text_chat_user_closed_ = true;

        proto::text_chat::TextChat text_chat;
        proto::text_chat::Status* status = text_chat.mutable_chat_status();
        status->set_code(proto::text_chat::Status::CODE_STOPPED);
        status->set_timestamp(QDateTime::currentSecsSinceEpoch());
        status->set_source("Host");
        sendTextChat(text_chat);

        if (notifier_window_)
        {
            const QList<uint32_t> ids =
                notifier_window_->sessionIdsByType(proto::peer::SESSION_TYPE_TEXT_CHAT);
            for (uint32_t id : ids)
            {
                LOG(INFO) << "Killing TEXT_CHAT session:" << id;
                onKillSession(id);
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

namespace {

// Whether this process may capture the screen and inject input for every user: root, or a
// member of the groups that administer the machine.
bool isUserInAdminGroup()
{
    if (::geteuid() == 0)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int filled = ::getgroups(count, groups.data());
    for (int i = 0; i < filled; ++i)
    {
        const struct group* entry = ::getgrgid(groups[static_cast<size_t>(i)]);
        if (!entry || !entry->gr_name)
            continue;
        const QByteArray name(entry->gr_name);
        if (name == "sudo" || name == "wheel" || name == "admin")
            return true;
    }
    return false;
}

} // namespace

void MainWindow::onServiceToggle()
{
    if (host_server_)
    {
        LOG(INFO) << "Stopping host service";
        stopLocalHost();
        QCoreApplication::processEvents();
        status_service_label_->setText(tr("Service: Stopped"));
        LOG(INFO) << "Host service stopped successfully";
        return;
    }

    LOG(INFO) << "Starting host service";
    if (!isUserInAdminGroup())
    {
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, tr("Administrator Privileges Required"),
            tr("The host service requires administrator privileges to capture the screen and input.") +
                QStringLiteral("\n\n") + tr("Do you want to restart the application as Administrator?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes &&
            QProcess::startDetached(QStringLiteral("pkexec"), { QCoreApplication::applicationFilePath() }))
        {
            QCoreApplication::quit();
            return;
        }
        if (answer == QMessageBox::Yes)
            LOG(WARNING) << "ShellExecuteExW failed:" << "pkexec could not be started (Debian package pkexec)";
    }

    try
    {
        startLocalHost();
        status_service_label_->setText(tr("Service: Running"));
        LOG(INFO) << "Host service started successfully";
    }
    catch (const std::exception& error)
    {
        LOG(ERROR) << "Failed to start host service: " << error.what();
        critical(tr("Error"), tr("Failed to start host service: %1").arg(QString::fromLocal8Bit(error.what())));
        if (host_server_)
            delete host_server_.data();
        host_server_ = nullptr;
    }
}

void MainWindow::startLocalHost()
{
    {
        const QJsonObject& tree = settings_.tree();
        auto value = [&tree](const char* path) {
            QJsonValue current = tree;
            for (const QString& key : QString::fromLatin1(path).split(QLatin1Char('.')))
                current = current.toObject().value(key);
            return current;
        };
        auto integer = [&value](const char* path, int fallback) {
            const QJsonValue current = value(path);
            return current.isDouble() ? current.toInt() : fallback;
        };
        auto boolean = [&value](const char* path, bool fallback) {
            const QJsonValue current = value(path);
            return current.isBool() ? current.toBool() : fallback;
        };
        host::SystemSettings system_settings(settings_.filePath());
        system_settings.setRouterEnabled(settings_.isRouterEnabled());
        system_settings.setRouterAddress(settings_.routerAddress());
        system_settings.setRouterPort(static_cast<uint16_t>(settings_.routerPort()));
        system_settings.setRouterPublicKey(settings_.routerPublicKey());
        system_settings.setOneTimePasswordEnabled(boolean("host.security.one_time_password.enabled", true));
        system_settings.setOneTimePasswordLength(settings_.oneTimePasswordLength());
        system_settings.setOneTimePasswordCharacters(static_cast<uint32_t>(settings_.oneTimePasswordCharacters()));
        system_settings.setOneTimePasswordExpire(std::chrono::milliseconds(settings_.oneTimePasswordExpire()));
        system_settings.setConnectConfirmationEnabled(boolean("host.security.connect_confirmation.enabled", false));
        system_settings.setConnectConfirmationNoUserAction(
            integer("host.security.connect_confirmation.no_user_action", 0));
        if (!system_settings.save())
            LOG(WARNING) << "Unable to store the host's settings before the start";
    }

    host::Server* server = new host::Server(this);
    host_server_ = server;
    connect(server, &host::Server::sig_routerStateChanged, this, &MainWindow::onHostRouterStateChanged);

    host::LocalUserSessionAgent* agent = new host::LocalUserSessionAgent(server, this);
    local_agent_ = agent;

    connect(server, &host::Server::sig_credentialsUpdated, server,
            [this](base::HostId host_id, const QString& password) {
        LOG(INFO) << "=== sig_credentialsUpdated ===" << "host_id:" << host_id;
        if (local_agent_)
            local_agent_->sendCredentials(host_id, password);
        else
            LOG(ERROR) << "ERROR: local_agent is nullptr!";
    }, Qt::DirectConnection);

    connect(agent, &host::LocalUserSessionAgent::sig_statusChanged, this, &MainWindow::onStatusChanged);
    // Queued like the pipe agent's: a kill request from the notifier or the chat window gets
    // its new list after the request's own handler has returned.
    connect(agent, &host::LocalUserSessionAgent::sig_clientListChanged, this, &MainWindow::onClientListChanged,
            Qt::QueuedConnection);
    connect(agent, &host::LocalUserSessionAgent::sig_credentialsChanged, this, &MainWindow::onCredentialsChanged);
    connect(agent, &host::LocalUserSessionAgent::sig_textChat, this, &MainWindow::onTextChat);
    // A connection that needs the person's consent waits for the same dialog as one from the
    // service; the answer goes back to this host.
    connect(agent, &host::LocalUserSessionAgent::sig_connectConfirmationRequest, this,
            [this](const proto::internal::ConnectConfirmationRequest& request) {
        if (!local_confirmation_ids_.contains(request.id()))
            local_confirmation_ids_.append(request.id());
        while (local_confirmation_ids_.size() > kAnsweredIdsKept)
            local_confirmation_ids_.removeFirst();
        onConnectConfirmationRequest(request);
    });

    if (!local_host_listen_interface_.isEmpty())
        server->setListenInterfaceForTesting(local_host_listen_interface_);
    server->start();

    const uint32_t sessions = static_cast<uint32_t>(settings_.oneTimeSessions());
    LOG(INFO) << "Setting one-time sessions from all-in-one settings:" << sessions;
    QMetaObject::invokeMethod(server, [server, sessions]() { server->onChangeOneTimeSessions(sessions); },
                              Qt::QueuedConnection);

    agent->onConnectToService();

    if (const std::optional<uint32_t> session_id = base::sys::currentSessionId())
        server->setSessionEvent(base::SessionStatus::SESSION_LOGON, *session_id);
    else
        LOG(ERROR) << "Failed to get current session ID: " << errno;
}

void MainWindow::stopLocalHost()
{
    local_confirmation_ids_.clear();
    if (local_agent_)
        delete local_agent_.data();
    local_agent_ = nullptr;
    if (host_server_)
        delete host_server_.data();
    host_server_ = nullptr;
}

void MainWindow::onServiceSocketConnected()
{
    // Anyone may listen on a loopback port while the service is down: only the service's own
    // process is trusted with the host's status, its password and the confirmations.
    if (!service_peer_check_ ||
        !service_peer_check_(service_socket_->localPort(), service_socket_->peerPort()))
    {
        LOG(ERROR) << "The UI control port is held by a process other than the service; link refused";
        service_socket_->disconnect(this);
        service_socket_->abort();
        connect(service_socket_, &QTcpSocket::connected, this, &MainWindow::onServiceSocketConnected);
        connect(service_socket_, &QTcpSocket::disconnected, this, &MainWindow::onServiceIpcDisconnected);
        connect(service_socket_, &QTcpSocket::readyRead, this, &MainWindow::onServiceSocketReadyRead);
        connect(service_socket_, &QTcpSocket::errorOccurred, this, &MainWindow::onServiceSocketError);
        service_buffer_.clear();
        onServiceIpcDisconnected();
        return;
    }

    LOG(INFO) << "TCP socket connected to service";
    service_connected_ = true;
    service_answered_ = false;
    if (reconnect_timer_ && reconnect_timer_->isActive())
        reconnect_timer_->stop();
    sendServiceCommand(all_in_one::UiControlCommand::GET_STATUS);
}

void MainWindow::onServiceSocketReadyRead()
{
    // Nothing is read before the peer has been checked.
    if (!service_connected_)
        return;
    const QByteArray received = service_socket_->readAll();
    // The count of attempts starts again once the service answers: a link it accepts only to
    // close backs off like one it never accepted.
    if (!received.isEmpty() && !service_answered_)
    {
        service_answered_ = true;
        reconnect_attempts_ = 0;
    }
    service_buffer_.append(received);
    QByteArray payload;
    for (;;)
    {
        const all_in_one::FrameResult result = all_in_one::takeResponseFrame(&service_buffer_, &payload);
        if (result == all_in_one::FrameResult::NEED_MORE)
            return;
        if (result == all_in_one::FrameResult::INVALID)
        {
            // Nothing after a bad length can be framed again: the link starts over.
            LOG(ERROR) << "The service sent a frame of an invalid length; link dropped";
            service_buffer_.clear();
            service_socket_->abort();
            if (service_connected_)
                onServiceIpcDisconnected();
            return;
        }
        onServiceIpcMessageReceived(payload);
        // A handler may have dropped the link.
        if (!service_connected_)
            return;
    }
}

void MainWindow::onServiceSocketError()
{
    LOG(ERROR) << "TCP socket error:" << service_socket_->errorString();
    if (service_connected_)
        return;
    LOG(INFO) << "Connection failed, scheduling reconnection...";
    onServiceIpcDisconnected();
}

void MainWindow::onWatchdog()
{
    if (!service_connected_)
        return;
    LOG(INFO) << "Watchdog: Requesting status update...";
    sendServiceCommand(all_in_one::UiControlCommand::GET_STATUS);
}

QByteArray MainWindow::commandFrame(int type, const proto::internal::ConnectConfirmation* confirmation) const
{
    all_in_one::UiControlCommand command;
    command.type = type;
    if (confirmation)
        command.confirmation = *confirmation;
    return all_in_one::frameCommand(command.serialize());
}

void MainWindow::sendServiceCommand(int type)
{
    if (!service_socket_ || service_socket_->state() != QAbstractSocket::ConnectedState || !service_connected_)
    {
        LOG(WARNING) << "Cannot send command: not connected to service";
        return;
    }
    const QByteArray frame = commandFrame(type, nullptr);
    LOG(INFO) << "Sending command" << type << "message size:" << frame.size() << "bytes";
    const qint64 written = service_socket_->write(frame);
    LOG(INFO) << "Wrote" << written << "bytes to socket";
    const bool flushed = service_socket_->flush();
    LOG(INFO) << "Flush result:" << flushed;
    LOG(INFO) << "Sent command to service:" << type;

    if (type == all_in_one::UiControlCommand::GET_STATUS && watchdog_timer_)
        watchdog_timer_->start(5000);
}

void MainWindow::onAnotherStart()
{
    // Before the first attempt the start-up timer connects.
    if (service_connected_ || !service_socket_)
        return;
    LOG(INFO) << "Another start of the program: connecting to the service again";
    reconnect_attempts_ = 0;
    if (reconnect_timer_)
        reconnect_timer_->stop();
    connectToService();
}

void MainWindow::onReconnectTimer()
{
    LOG(INFO) << "Reconnect timer triggered, attempting to reconnect...";
    connectToService();
}

void MainWindow::onServiceIpcDisconnected()
{
    const bool refused = service_connected_ && !service_answered_;
    LOG(WARNING) << "Disconnected from Kelto service";
    host_status_ = 0;
    proto::internal::RouterState disabled;
    disabled.set_state(proto::internal::RouterState::DISABLED);
    onHostRouterStateChanged(disabled);
    onRouterServiceStatusChanged(false);
    setHostId(QString());
    setLocalPassword(QString());
    setRemoteControlState(false);
    if (refused)
    {
        // The service runs but serves only administrators and the console's user: neither is
        // it stopped, nor will the device ID come.
        LOG(WARNING) << "The service refused this window's link: only an administrator or the console's user may "
                        "control it";
        status_service_label_->setText(tr("Administrator Privileges Required"));
        local_id_label_->setText(tr("Not available to this user"));
        local_id_label_->setToolTip(tr("The service serves only an administrator or the user at the console."));
    }
    else
    {
        status_service_label_->setText(tr("Service Stopped"));
    }
    service_connected_ = false;
    service_answered_ = false;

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

void MainWindow::setLocalPassword(const QString& password)
{
    local_password_label_->setText(password);
    local_password_caption_->setVisible(!password.isEmpty());
    local_password_label_->setVisible(!password.isEmpty());
    if (settingsPasswordEdit_)
        settingsPasswordEdit_->setText(password);
}

void MainWindow::setHostId(const QString& text)
{
    local_id_label_->setToolTip(QString());
    if (settings_host_id_edit_)
        settings_host_id_edit_->setText(text);
}

void MainWindow::onServiceIpcMessageReceived(const QByteArray& data)
{
    using Response = all_in_one::UiControlResponse;
    const Response response = Response::deserialize(data);
    LOG(INFO) << "Received service response: " << response.type << " status: " << response.status
              << " router_state.state: " << response.router_state.state() << " router_state.IsInitialized: " << true;
    host_status_ = response.status;
    const bool router_running = response.router_server_state == 2;

    switch (response.type)
    {
        case Response::HOST_STARTED:
            LOG(INFO) << "Host server started in service";
            setRemoteControlState(true);
            if (response.router_state.state() != proto::internal::RouterState::UNKNOWN)
                onHostRouterStateChanged(response.router_state);
            onRouterServiceStatusChanged(router_running);
            if (user_session_agent_)
            {
                LOG(INFO) << "Host started, triggering UserSessionAgent reconnection";
                QMetaObject::invokeMethod(user_session_agent_.data(), &host::UserSessionAgent::onConnectToService,
                                          Qt::QueuedConnection);
            }
            break;

        case Response::HOST_STOPPED:
        {
            LOG(INFO) << "Host server stopped in service";
            setRemoteControlState(false);
            proto::internal::RouterState disabled;
            disabled.set_state(proto::internal::RouterState::DISABLED);
            onHostRouterStateChanged(disabled);
            onRouterServiceStatusChanged(router_running);
            setHostId(QString());
            setLocalPassword(QString());
            break;
        }

        case Response::HOST_STATUS:
        {
            LOG(INFO) << "Host status: " << response.status;
            const bool running = response.status == 1 || response.status == 2 || response.status > 4;
            onHostServiceStatusChanged(running);
            setRemoteControlState(running);
            onHostRouterStateChanged(response.router_state);
            onRouterServiceStatusChanged(router_running);
            if (running && user_session_agent_)
            {
                LOG(INFO) << "Host is running, triggering UserSessionAgent check/reconnection";
                QMetaObject::invokeMethod(user_session_agent_.data(), &host::UserSessionAgent::onConnectToService,
                                          Qt::QueuedConnection);
            }
            const QString id = response.host_id != 0 ? QString::number(response.host_id) : QString();
            setHostId(id);
            local_id_label_->setText(id);
            if (!response.password.isNull())
                setLocalPassword(running ? response.password : QString());
            break;
        }

        case Response::CREDENTIALS:
        {
            LOG(INFO) << "Credentials updated - Host ID: " << response.host_id;
            const QString id = QString::number(response.host_id);
            setHostId(id);
            local_id_label_->setText(id);
            status_service_label_->setText(tr("Host ID: %1").arg(response.host_id));
            if (!response.password.isNull())
                setLocalPassword(response.password);
            break;
        }

        case Response::ROUTER_STATE:
            LOG(INFO) << "Router state update: " << response.router_state.state();
            onHostRouterStateChanged(response.router_state);
            break;

        case Response::CONNECT_CONFIRMATION_REQUEST:
            LOG(INFO) << "Received connection confirmation request from service";
            onConnectConfirmationRequest(response.confirmation_request);
            break;

        case Response::SERVICE_ERROR:
            LOG(ERROR) << "Service error: " << response.error_message;
            critical(tr("Service Error"), tr("Service error: %1").arg(response.error_message));
            break;

        case Response::ROUTER_STARTED:
            LOG(INFO) << "Router server started in service";
            onRouterServiceStatusChanged(true);
            break;

        case Response::ROUTER_STOPPED:
            LOG(INFO) << "Router server stopped in service";
            onRouterServiceStatusChanged(false);
            break;

        default:
            LOG(WARNING) << "Unknown service response: " << response.type;
            break;
    }
}

void MainWindow::onConnectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request)
{
    const uint32_t id = request.id();
    LOG(INFO) << "=== onConnectConfirmationRequest === id: " << id;
    LOG(INFO) << "=== Connection confirmation requested ===" << "id:" << id
              << "computer:" << QString::fromStdString(request.computer_name())
              << "user:" << QString::fromStdString(request.user_name());

    // The same request may come from the service link and from the host's pipe agent: one
    // dialog and one answer for it.
    if (QDialog* open = confirm_dialogs_.value(id))
    {
        LOG(INFO) << "A dialog for this request is already open";
        open->raise();
        open->activateWindow();
        return;
    }
    if (answered_ids_.contains(id))
    {
        LOG(INFO) << "This request has been answered already";
        return;
    }
    if (!confirm_dialog_factory_)
        return;

    QDialog* dialog = confirm_dialog_factory_(request, this);
    if (!dialog)
        return;
    confirm_dialogs_.insert(id, dialog);
    connect(dialog, &QDialog::finished, this, [this, id, dialog](int result) {
        const bool accept = result == QDialog::Accepted;
        LOG(INFO) << "[ACTION] User" << (accept ? "ACCEPT" : "REJECT") << "connection request";
        LOG(INFO) << "User" << (accept ? "accepted" : "rejected") << "connection for client id:" << id;
        confirm_dialogs_.remove(id);
        answered_ids_.append(id);
        while (answered_ids_.size() > kAnsweredIdsKept)
            answered_ids_.removeFirst();
        onConnectConfirmation(id, accept);
        dialog->deleteLater();
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    LOG(INFO) << "ConnectConfirmDialog shown (non-modal)";
}

void MainWindow::onConnectConfirmation(uint32_t id, bool accept)
{
    LOG(INFO) << "=== onConnectConfirmation === id: " << id << " accept: " << accept;
    if (local_agent_ && local_confirmation_ids_.removeOne(id))
    {
        LOG(INFO) << "Sending connection confirmation to the in-process host";
        local_agent_->onConnectConfirmation(id, accept);
        return;
    }
    // An agent whose link is down would drop the answer: the control channel carries it then.
    if (user_session_agent_ && agent_connected_)
    {
        LOG(INFO) << "Sending connection confirmation via UserSessionAgent";
        Q_EMIT sig_connectConfirmation(id, accept);
        return;
    }

    proto::internal::ConnectConfirmation confirmation;
    confirmation.set_id(id);
    confirmation.set_accept_connection(accept);
    const QByteArray frame = commandFrame(all_in_one::UiControlCommand::CONNECT_CONFIRMATION_RESPONSE, &confirmation);
    LOG(INFO) << "Sending CONNECT_CONFIRMATION_RESPONSE via TCP socket (id: " << id << ")";
    if (!service_socket_ || service_socket_->state() != QAbstractSocket::ConnectedState || !service_connected_)
    {
        LOG(ERROR) << "Cannot send confirmation: TCP socket not connected";
        return;
    }
    service_socket_->write(frame);
    service_socket_->flush();
}

void MainWindow::onRemoteControlToggle(bool enabled)
{
    LOG(INFO) << "=== onRemoteControlToggle === " << enabled;
    // The switch decides whether the host runs, nothing else: the router, the passwords and the
    // confirmation policy in the file are the person's and stay as they are.
    host::SystemSettings system_settings(settings_.filePath());
    system_settings.setHostEnabled(enabled);
    // Stored before the service is asked, so the host it starts reads the new state.
    if (!system_settings.save())
    {
        warn(tr("Warning"),
             tr("The configuration can not be written. Make sure that you have sufficient rights to write."));
    }

    if (enabled)
    {
        LOG(INFO) << "Enabling remote control via service...";
        if (!service_connected_)
            connectToService();
        sendServiceCommand(all_in_one::UiControlCommand::START_HOST);
        LOG(INFO) << "START_HOST command sent to service";
    }
    else
    {
        LOG(INFO) << "Disabling remote control via service...";
        if (service_connected_)
        {
            sendServiceCommand(all_in_one::UiControlCommand::STOP_HOST);
            LOG(INFO) << "STOP_HOST command sent to service";
        }
        else
        {
            LOG(WARNING) << "Not connected to service, cannot stop host";
        }
        setHostId(QString());
    }
}
