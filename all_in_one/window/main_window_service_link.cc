#include "all_in_one/window/main_window.h"

#include "all_in_one/window/confirmation_broker.h"
#include "all_in_one/window/local_host.h"
#include "all_in_one/window/host_link_presenter.h"
#include "all_in_one/window/password_mode.h"
#include "all_in_one/control/service_process.h"
#include "all_in_one/control/ui_control.h"
#include "base/logging.h"
#include "base/sys/proc_net.h"
#include "base/sys/process_info.h"
#include "host/server/server.h"
#include "host/system_settings.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>

#include <unistd.h>
#include <grp.h>

#include <exception>
#include <vector>

// ---------------------------------------------------------------------------------------------
// The host link (kelto::HostLinkPresenter) and what it reports, wired to the pages.

void MainWindow::setupHostLinks()
{
    host_link_ = new kelto::HostLinkPresenter(settings_.filePath(), this);
    service_link_ = host_link_->serviceLink();
    confirmation_broker_ = host_link_->confirmationBroker();
    local_host_ = host_link_->localHost();
    service_link_->setPeerCheck([](uint16_t local_port, uint16_t peer_port) {
        if (base::sys::isLocalTcpPeerOwnedByService(local_port, peer_port, QLatin1String(kServiceName)))
            return true;
        // The service a person runs in a terminal ("--service") is no less the service: this
        // program in its service role, under the service's account.
        for (const int64_t pid : all_in_one::serviceProcesses(base::sys::executablePath()))
        {
            if (base::sys::isLocalTcpPeerOwnedByProcess(local_port, peer_port, pid))
                return true;
        }
        return false;
    });

    using kelto::ServiceLink;
    connect(service_link_, &ServiceLink::sig_disconnected, this, &MainWindow::onLinkDisconnected);
    connect(service_link_, &ServiceLink::sig_hostStatus, this, &MainWindow::onHostStatus);
    connect(service_link_, &ServiceLink::sig_hostStarted, this, &MainWindow::onHostStarted);
    connect(service_link_, &ServiceLink::sig_hostStopped, this, &MainWindow::onHostStopped);
    connect(service_link_, &ServiceLink::sig_credentials, this, &MainWindow::onCredentials);
    connect(service_link_, &ServiceLink::sig_routerState, this, &MainWindow::onHostRouterStateChanged);
    connect(service_link_, &ServiceLink::sig_routerServer, this, &MainWindow::onRouterServiceStatusChanged);
    connect(service_link_, &ServiceLink::sig_serviceError, this, [this](const QString& message) {
        critical(tr("Service Error"), tr("Service error: %1").arg(message));
    });

    connect(host_link_, &kelto::HostLinkPresenter::sig_clientListChanged, this, &MainWindow::onClientListChanged);
    connect(host_link_, &kelto::HostLinkPresenter::sig_credentialsChanged, this, &MainWindow::onCredentialsChanged);
    connect(host_link_, &kelto::HostLinkPresenter::sig_connectConfirmation, this, &MainWindow::sig_connectConfirmation);
    connect(local_host_, &kelto::LocalHost::sig_routerStateChanged, this, &MainWindow::onHostRouterStateChanged);
}

bool MainWindow::hasUserSessionAgent() const { return host_link_->hasUserSessionAgent(); }

void MainWindow::setServicePeerCheck(ServicePeerCheck check) { service_link_->setPeerCheck(std::move(check)); }
void MainWindow::setConfirmDialogFactory(ConfirmDialogFactory factory)
{
    confirmation_broker_->setDialogFactory(std::move(factory));
}
bool MainWindow::isServiceConnected() const { return service_link_->isConnected(); }
int MainWindow::hostStatus() const { return service_link_->hostStatus(); }
int MainWindow::reconnectAttempts() const { return service_link_->reconnectAttempts(); }
QList<uint32_t> MainWindow::openConfirmationIds() const { return confirmation_broker_->openIds(); }
QDialog* MainWindow::confirmationDialog(uint32_t id) const { return confirmation_broker_->dialog(id); }
host::NotifierWindow* MainWindow::notifierWindow() const { return local_host_->notifierWindow(); }
common::TextChatWidget* MainWindow::textChatWidget() const { return local_host_->textChatWidget(); }
host::Server* MainWindow::hostServer() const { return local_host_->server(); }
host::LocalUserSessionAgent* MainWindow::localAgent() const { return local_host_->agent(); }

void MainWindow::connectToService() { service_link_->connectToService(); }
void MainWindow::sendServiceCommand(int type) { service_link_->sendCommand(type); }
void MainWindow::onServiceIpcDisconnected() { service_link_->onDisconnected(); }
void MainWindow::onServiceIpcMessageReceived(const QByteArray& data) { service_link_->onMessage(data); }
void MainWindow::onAnotherStart() { service_link_->reconnectNow(); }

void MainWindow::onStatusChanged(host::UserSessionAgentInterface::Status status)
{
    host_link_->onStatusChanged(status);
}

void MainWindow::onClientListChanged(const host::UserSessionAgentInterface::ClientList& clients)
{
    const qsizetype count = clients.size();
    LOG(INFO) << "UserSessionAgent client list changed, count: " << count;
    for (const host::UserSessionAgentInterface::Client& client : clients)
    {
        LOG(INFO) << "Client: id=" << client.id << " name=" << client.computer_name
                  << " type=" << client.session_type;
    }
    incoming_clients_ = count;
    updateConnectionStatus();
    local_host_->onClientListChanged(clients);
}

void MainWindow::onCredentialsChanged(const proto::internal::Credentials& credentials)
{
    LOG(INFO) << "Credentials changed, host_id: " << credentials.host_id();
    LOG(INFO) << "=== onCredentialsChanged: Updating password UI ===";
    password_mode_->updateModeLabel();
    if (credentials.host_id() != 0)
    {
        const QString id = QString::number(credentials.host_id());
        setHostId(id);
        connect_page_->setHostId(id);
    }
    setLocalPassword(QString::fromStdString(credentials.password()));
}

void MainWindow::onTextChat(const proto::text_chat::TextChat& text_chat) { host_link_->onTextChat(text_chat); }
void MainWindow::onKillSession(uint32_t session_id) { host_link_->killSession(session_id); }

// ---------------------------------------------------------------------------------------------
// What the service link reports, written into the pages.

void MainWindow::onLinkDisconnected(bool refused)
{
    onRouterServiceStatusChanged(false);
    // The host this window started in its own process keeps what it shows: each failed attempt
    // to reach a service would otherwise write "no host" over its router state, ID and password.
    if (!local_host_->server())
    {
        // Without a service there is no host to be on the router. A service that refused this
        // window runs its host all the same, and whether that host is on the router is not told
        // to this window: it is not shown as unconnected while people reach it by its ID.
        proto::internal::RouterState router_state;
        router_state.set_state(refused ? proto::internal::RouterState::UNKNOWN
                                       : proto::internal::RouterState::DISABLED);
        onHostRouterStateChanged(router_state);
        setHostId(QString());
        setLocalPassword(QString());
        setRemoteControlState(false);
    }
    if (refused)
    {
        // The service runs but serves only administrators and the console's user: neither is
        // it stopped, nor will the device ID come.
        status_service_label_->setText(tr("Administrator Privileges Required"));
        connect_page_->setHostId(tr("Not available to this user"));
        connect_page_->setHostIdToolTip(tr("The service serves only an administrator or the user at the console."));
    }
    else
    {
        status_service_label_->setText(tr("Service Stopped"));
    }
}

void MainWindow::onHostStarted(const proto::internal::RouterState& router_state, bool router_running)
{
    setRemoteControlState(true);
    if (router_state.state() != proto::internal::RouterState::UNKNOWN)
        onHostRouterStateChanged(router_state);
    onRouterServiceStatusChanged(router_running);
    if (host_link_->hasUserSessionAgent())
    {
        LOG(INFO) << "Host started, triggering UserSessionAgent reconnection";
        host_link_->reconnectAgent();
    }
}

void MainWindow::onHostStopped(bool router_running)
{
    setRemoteControlState(false);
    proto::internal::RouterState disabled;
    disabled.set_state(proto::internal::RouterState::DISABLED);
    onHostRouterStateChanged(disabled);
    onRouterServiceStatusChanged(router_running);
    setHostId(QString());
    setLocalPassword(QString());
}

void MainWindow::onHostStatus(bool running, const proto::internal::RouterState& router_state, bool router_running,
                              qint64 host_id, const QString& password)
{
    onHostServiceStatusChanged(running);
    setRemoteControlState(running);
    onHostRouterStateChanged(router_state);
    onRouterServiceStatusChanged(router_running);
    if (running && host_link_->hasUserSessionAgent())
    {
        LOG(INFO) << "Host is running, triggering UserSessionAgent check/reconnection";
        host_link_->reconnectAgent();
    }
    const QString id = host_id != 0 ? QString::number(host_id) : QString();
    setHostId(id);
    connect_page_->setHostId(id);
    if (!password.isNull())
        setLocalPassword(running ? password : QString());
}

void MainWindow::onCredentials(qint64 host_id, const QString& password)
{
    const QString id = QString::number(host_id);
    setHostId(id);
    connect_page_->setHostId(id);
    status_service_label_->setText(tr("Host ID: %1").arg(host_id));
    if (!password.isNull())
        setLocalPassword(password);
}

void MainWindow::setLocalPassword(const QString& password)
{
    connect_page_->setLocalPassword(password);
    if (settingsPasswordEdit_)
        settingsPasswordEdit_->setText(password);
}

void MainWindow::setHostId(const QString& text)
{
    connect_page_->setHostIdToolTip(QString());
    if (settings_host_id_edit_)
        settings_host_id_edit_->setText(text);
}

void MainWindow::onConnectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request)
{
    confirmation_broker_->onRequest(request);
}

void MainWindow::onConnectConfirmation(uint32_t id, bool accept) { host_link_->onConnectConfirmation(id, accept); }

// ---------------------------------------------------------------------------------------------
// The in-process host and the remote-control switch.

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
    if (local_host_->server())
    {
        LOG(INFO) << "Stopping host service";
        local_host_->stop();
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
        local_host_->start(settings_, local_host_listen_interface_);
        status_service_label_->setText(tr("Service: Running"));
        LOG(INFO) << "Host service started successfully";
    }
    catch (const std::exception& error)
    {
        LOG(ERROR) << "Failed to start host service: " << error.what();
        critical(tr("Error"), tr("Failed to start host service: %1").arg(QString::fromLocal8Bit(error.what())));
    }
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
        if (!service_link_->isConnected())
            connectToService();
        sendServiceCommand(all_in_one::UiControlCommand::START_HOST);
        LOG(INFO) << "START_HOST command sent to service";
    }
    else
    {
        LOG(INFO) << "Disabling remote control via service...";
        if (service_link_->isConnected())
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
