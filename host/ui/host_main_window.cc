#include "host/ui/host_main_window.h"

#include "base/gui/gui_application.h"
#include "base/host_port.h"
#include "base/logging.h"
#include "base/win/security_helpers.h"
#include "common/about/about_dialog.h"
#include "common/ui/language_action.h"
#include "common/session_type.h"
#include "common/ui/status_dialog.h"
#include "common/ui/text_chat_widget.h"
#include "host/ui/check_password_dialog.h"
#include "host/ui/config_dialog.h"
#include "host/ui/connect_confirm_dialog.h"
#include "host/ui/notifier_window.h"
#include "host/system_settings.h"
#include "host/user_settings.h"
#include "ui_host_main_window.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHostAddress>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

namespace host {

namespace {

constexpr int kTooltipUpdateIntervalMs = 30000;
constexpr int kBalloonTimeoutMs = 1200;
constexpr int kThemeUpdateDelayMs = 100;
constexpr uint16_t kDefaultRouterPort = 8060;
// The elevation helper asks the user and then becomes the configuration process.
const char kElevationHelper[] = "pkexec";
// The one executable's host-only interface, asked for its configuration dialog alone.
const char kHostUiOption[] = "--host-ui";
const char kConfigOption[] = "--config";

QString routerAddress(const proto::internal::RouterState& state)
{
    const QString host = QString::fromStdString(state.host_name());
    const uint32_t port = state.host_port();
    if (port == 0 || port > 65535)
        return QString();

    QHostAddress address;
    QString text;
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol)
        text = QLatin1Char('[') + host + QLatin1Char(']');
    else if ((address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol) ||
             base::isValidHostName(host))
        text = host;
    else
        return QString();

    if (port != kDefaultRouterPort)
        text += QLatin1Char(':') + QString::number(port);
    return text;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::HostMainWindow>())
{
    LOG(INFO) << "Ctor";
    UserSettings user_settings;

    ui_->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    ui_->edit_id->setText(QStringLiteral("-"));
    ui_->edit_password->setText(QStringLiteral("-"));

    tray_menu_ = new QMenu(this);
    tray_menu_->addAction(ui_->action_settings);
    tray_menu_->addSeparator();
    tray_menu_->addAction(ui_->action_show_hide);
    tray_menu_->addAction(ui_->action_exit);
    tray_icon_.setIcon(QIcon(QStringLiteral(":/img/kelto-host.ico")));
    tray_icon_.setContextMenu(tray_menu_);
    tray_icon_.show();

    updateTrayIconTooltip();
    tooltip_timer_ = new QTimer(this);
    connect(tooltip_timer_, &QTimer::timeout, this, &MainWindow::updateTrayIconTooltip);
    tooltip_timer_->start(kTooltipUpdateIntervalMs);

    const uint32_t one_time_sessions = static_cast<uint32_t>(user_settings.oneTimeSessions());
    for (const auto& [action, bit] : accessActions())
        action->setChecked(one_time_sessions & bit);
    connect(ui_->menu_access, &QMenu::triggered, this, &MainWindow::onOneTimeSessionsChanged);

    createLanguageMenu(user_settings.locale());
    onSettingsChanged();

    connect(&tray_icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Context)
            return;
        LOG(INFO) << "[ACTION] Tray icon activated";
        onShowHide();
    });

    connect(ui_->menu_language, &QMenu::triggered, this, &MainWindow::onLanguageChanged);
    connect(ui_->action_settings, &QAction::triggered, this, &MainWindow::onSettings);
    connect(ui_->action_show_hide, &QAction::triggered, this, &MainWindow::onShowHide);
    connect(ui_->action_exit, &QAction::triggered, this, &MainWindow::onExit);
    connect(ui_->action_about, &QAction::triggered, this, &MainWindow::onAbout);

    setFixedHeight(sizeHint().height());

    connect(ui_->button_new_password, &QPushButton::clicked, this, [this]() {
        LOG(INFO) << "[ACTION] New password";
        Q_EMIT sig_updateCredentials(proto::internal::CredentialsRequest::NEW_PASSWORD);
    });

    if (auto* application = qobject_cast<base::GuiApplication*>(QCoreApplication::instance()))
        connect(application, &base::GuiApplication::sig_themeChanged, this, &MainWindow::onThemeChanged);
    onThemeChanged();
}

MainWindow::~MainWindow()
{
    LOG(INFO) << "Dtor";
    // The agent on the I/O thread goes with the window that made it.
    Q_EMIT sig_disconnectFromService();
    if (notifier_)
        notifier_->closeNotifier();
    delete text_chat_widget_.data();
}

QList<std::pair<QAction*, uint32_t>> MainWindow::accessActions() const
{
    // The form names each type's action after its key; a type without one is not in the menu.
    QList<std::pair<QAction*, uint32_t>> actions;
    for (const common::SessionTypeInfo* entry : common::accountSessionTypes())
    {
        const QString name = QStringLiteral("action_") + QLatin1String(entry->key);
        if (auto* action = findChild<QAction*>(name, Qt::FindDirectChildrenOnly))
            actions.append({ action, static_cast<uint32_t>(entry->type) });
    }
    return actions;
}

void MainWindow::connectToService()
{
    if (connected_to_service_)
    {
        LOG(INFO) << "Already connected to service";
        Q_EMIT sig_oneTimeSessions(oneTimeSessionsMask());
        Q_EMIT sig_updateCredentials(proto::internal::CredentialsRequest::REFRESH);
        return;
    }

    auto* agent = new UserSessionAgent();
    if (QThread* io_thread = base::GuiApplication::ioThread())
        agent->moveToThread(io_thread);

    connect(this, &MainWindow::sig_connectToService, agent, &UserSessionAgent::onConnectToService,
            Qt::QueuedConnection);
    connect(this, &MainWindow::sig_disconnectFromService, agent, &UserSessionAgent::deleteLater,
            Qt::QueuedConnection);
    connect(this, &MainWindow::sig_updateCredentials, agent, &UserSessionAgent::onUpdateCredentials,
            Qt::QueuedConnection);
    connect(this, &MainWindow::sig_oneTimeSessions, agent, &UserSessionAgent::onOneTimeSessions,
            Qt::QueuedConnection);
    connect(this, &MainWindow::sig_killClient, agent, &UserSessionAgent::onKillClient, Qt::QueuedConnection);
    connect(this, &MainWindow::sig_connectConfirmation, agent, &UserSessionAgent::onConnectConfirmation,
            Qt::QueuedConnection);
    connect(this, &MainWindow::sig_mouseLock, agent, &UserSessionAgent::onMouseLock, Qt::QueuedConnection);
    connect(this, &MainWindow::sig_keyboardLock, agent, &UserSessionAgent::onKeyboardLock, Qt::QueuedConnection);
    connect(this, &MainWindow::sig_pause, agent, &UserSessionAgent::onPause, Qt::QueuedConnection);
    connect(this, &MainWindow::sig_textChat, agent, &UserSessionAgent::onTextChat, Qt::QueuedConnection);

    connect(agent, &UserSessionAgent::sig_statusChanged, this, &MainWindow::onStatusChanged, Qt::QueuedConnection);
    connect(agent, &UserSessionAgent::sig_clientListChanged, this, &MainWindow::onClientListChanged,
            Qt::QueuedConnection);
    connect(agent, &UserSessionAgent::sig_holdsChanged, this, &MainWindow::onHoldsChanged, Qt::QueuedConnection);
    connect(agent, &UserSessionAgent::sig_credentialsChanged, this, &MainWindow::onCredentialsChanged,
            Qt::QueuedConnection);
    connect(agent, &UserSessionAgent::sig_routerStateChanged, this, &MainWindow::onRouterStateChanged,
            Qt::QueuedConnection);
    connect(agent, &UserSessionAgent::sig_connectConfirmationRequest, this,
            &MainWindow::onConnectConfirmationRequest, Qt::QueuedConnection);
    connect(agent, &UserSessionAgent::sig_videoRecordingStateChanged, this,
            &MainWindow::onVideoRecordingStateChanged, Qt::QueuedConnection);
    connect(agent, &UserSessionAgent::sig_textChat, this, &MainWindow::onTextChat, Qt::QueuedConnection);

    LOG(INFO) << "Connecting to service";
    Q_EMIT sig_connectToService();
}

void MainWindow::activateHost()
{
    LOG(INFO) << "Activating host";
    show();
    activateWindow();
    connectToService();
}

void MainWindow::hideToTray()
{
    LOG(INFO) << "Hide application to system tray";
    ui_->action_show_hide->setText(tr("Show"));
    hide();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (should_be_quit_)
    {
        if (notifier_)
        {
            LOG(INFO) << "Close notifier window";
            notifier_->closeNotifier();
        }
        LOG(INFO) << "Application quit";
        QCoreApplication::quit();
        return;
    }

    LOG(INFO) << "Ignored close event";
    hideToTray();
    event->ignore();
}

void MainWindow::onStatusChanged(UserSessionAgent::Status status)
{
    switch (status)
    {
        case UserSessionAgent::CONNECTED_TO_SERVICE:
            LOG(INFO) << "The connection to the service was successfully established.";
            connected_to_service_ = true;
            Q_EMIT sig_oneTimeSessions(oneTimeSessionsMask());
            break;

        case UserSessionAgent::DISCONNECTED_FROM_SERVICE:
            LOG(INFO) << "The connection to the service is lost. The application will be closed.";
            connected_to_service_ = false;
            Q_EMIT sig_disconnectFromService();
            realClose();
            break;

        case UserSessionAgent::SERVICE_NOT_AVAILABLE:
            LOG(INFO) << "The connection to the service has not been established. The application works offline.";
            connected_to_service_ = false;
            Q_EMIT sig_disconnectFromService();
            break;

        default:
            LOG(ERROR) << "Unandled status code: " << static_cast<int>(status);
            break;
    }
}

void MainWindow::onHoldsChanged(const proto::internal::DesktopHolds& holds)
{
    holds_ = holds;
    if (notifier_)
        notifier_->onHoldsChanged(holds);
}

void MainWindow::onClientListChanged(const UserSessionAgent::ClientList& clients)
{
    if (!notifier_)
    {
        LOG(INFO) << "Create NotifierWindow";
        notifier_ = new NotifierWindow();
        connect(notifier_, &NotifierWindow::sig_killSession, this, &MainWindow::onKillSession);
        connect(notifier_, &NotifierWindow::sig_lockMouse, this, &MainWindow::sig_mouseLock);
        connect(notifier_, &NotifierWindow::sig_lockKeyboard, this, &MainWindow::sig_keyboardLock);
        connect(notifier_, &NotifierWindow::sig_pause, this, &MainWindow::sig_pause);
        notifier_->setAttribute(Qt::WA_DeleteOnClose);
        notifier_->onHoldsChanged(holds_);
        notifier_->show();
        notifier_->activateWindow();
    }
    else
    {
        LOG(INFO) << "NotifierWindow already exists";
    }

    notifier_->onClientListChanged(clients);

    int text_chat_clients = 0;
    for (const UserSessionAgent::Client& client : clients)
    {
        if (client.session_type == proto::peer::SESSION_TYPE_TEXT_CHAT)
            ++text_chat_clients;
    }

    if (text_chat_clients > 0)
    {
        LOG(INFO) << "Text chat clients:" << text_chat_clients;
        if (text_chat_widget_)
        {
            LOG(INFO) << "Text chat widget already exists";
            return;
        }

        LOG(INFO) << "Create text chat widget";
        text_chat_widget_ = new common::TextChatWidget();
        connect(text_chat_widget_, &common::TextChatWidget::sig_sendMessage, this,
                [this](const proto::text_chat::Message& message) {
                    proto::text_chat::TextChat text_chat;
                    *text_chat.mutable_chat_message() = message;
                    Q_EMIT sig_textChat(text_chat);
                });
        connect(text_chat_widget_, &common::TextChatWidget::sig_sendStatus, this,
                [this](const proto::text_chat::Status& status) {
                    proto::text_chat::TextChat text_chat;
                    *text_chat.mutable_chat_status() = status;
                    Q_EMIT sig_textChat(text_chat);
                });
        connect(text_chat_widget_, &common::TextChatWidget::sig_textChatClosed, this, [this]() {
            if (!notifier_)
                return;
            const QList<uint32_t> ids = notifier_->sessionIdsByType(proto::peer::SESSION_TYPE_TEXT_CHAT);
            for (uint32_t id : ids)
                onKillSession(id);
        });
        text_chat_widget_->setAttribute(Qt::WA_DeleteOnClose);
        text_chat_widget_->show();
        text_chat_widget_->activateWindow();
    }
    else
    {
        LOG(INFO) << "No text chat clients";
        if (text_chat_widget_)
        {
            LOG(INFO) << "Close text chat window";
            text_chat_widget_->close();
        }
    }
}

void MainWindow::onCredentialsChanged(const proto::internal::Credentials& credentials)
{
    LOG(INFO) << "Credentials changed (host_id=" << credentials.host_id() << ")";

    const bool has_id = credentials.host_id() != 0;
    ui_->edit_id->setEnabled(has_id);
    ui_->edit_id->setText(has_id ? QString::number(credentials.host_id()) : tr("Not available"));

    const QString password = QString::fromStdString(credentials.password());
    ui_->button_new_password->setEnabled(!password.isEmpty());
    ui_->edit_password->setEnabled(!password.isEmpty());
    ui_->edit_password->setText(password);

    updateTrayIconTooltip();
}

void MainWindow::onRouterStateChanged(const proto::internal::RouterState& state)
{
    LOG(INFO) << "Router state changed (state="
              << QString::fromStdString(proto::internal::RouterState::State_Name(state.state())) << ")";
    router_state_ = state.state();

    const QString address =
        state.state() == proto::internal::RouterState::DISABLED ? QString() : routerAddress(state);

    ui_->button_status->setEnabled(state.state() != proto::internal::RouterState::DISABLED);
    if (state.state() != proto::internal::RouterState::CONNECTED)
    {
        ui_->button_new_password->setEnabled(false);
        ui_->edit_id->setText(QStringLiteral("-"));
        ui_->edit_password->setText(QStringLiteral("-"));
    }

    QString message;
    switch (state.state())
    {
        case proto::internal::RouterState::DISABLED:
            message = tr("Router is disabled");
            break;
        case proto::internal::RouterState::CONNECTING:
            message = tr("Connecting to a router %1...").arg(address);
            break;
        case proto::internal::RouterState::CONNECTED:
            message = tr("Connected to a router %1").arg(address);
            break;
        case proto::internal::RouterState::FAILED:
            message = tr("Failed to connect to router %1").arg(address);
            break;
        default:
            return;
    }

    updateStatusBar();

    if (!status_dialog_)
    {
        status_dialog_ = new common::StatusDialog(this);
        connect(ui_->button_status, &QPushButton::clicked, status_dialog_, &common::StatusDialog::show);
    }
    status_dialog_->addMessage(message);
}

void MainWindow::updateStatusBar()
{
    LOG(INFO) << "Update status bar";
    switch (router_state_)
    {
        case proto::internal::RouterState::DISABLED:
            ui_->button_status->setText(tr("Router is disabled"));
            ui_->button_status->setIcon(QIcon(QStringLiteral(":/img/close.svg")));
            break;
        case proto::internal::RouterState::CONNECTING:
            ui_->button_status->setText(tr("Connecting to a router..."));
            ui_->button_status->setIcon(QIcon(QStringLiteral(":/img/replay.svg")));
            break;
        case proto::internal::RouterState::CONNECTED:
            ui_->button_status->setText(tr("Connected to a router"));
            ui_->button_status->setIcon(QIcon(QStringLiteral(":/img/done.svg")));
            break;
        case proto::internal::RouterState::FAILED:
            ui_->button_status->setText(tr("Connection error"));
            ui_->button_status->setIcon(QIcon(QStringLiteral(":/img/close.svg")));
            break;
        default:
            break;
    }

    ui_->button_status->setStyleSheet(
        QStringLiteral("QPushButton {color: %1;font: 11px;text-align: left;border: 0;}"
                       "QPushButton:hover:enabled {text-decoration: underline;}")
            .arg(palette().color(QPalette::WindowText).name()));
}

void MainWindow::onConnectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request)
{
    LOG(INFO) << "Connection confirmation request (id=" << request.id() << ")";
    ConnectConfirmDialog dialog(request, this);
    const bool accept = dialog.exec() == QDialog::Accepted;
    LOG(INFO) << "[ACTION] User" << (accept ? "ACCEPT" : "REJECT") << "connection request";
    Q_EMIT sig_connectConfirmation(request.id(), accept);
}

void MainWindow::onVideoRecordingStateChanged(const QString& computer_name, const QString& user_name, bool started)
{
    LOG(INFO) << "Video recoring state changed (user_name=" << user_name << "started=" << started << ")";
    const QString message = started ? tr("User \"%1\" (%2) started screen recording.").arg(user_name, computer_name)
                                    : tr("User \"%1\" (%2) stopped screen recording.").arg(user_name, computer_name);
    tray_icon_.showMessage(tr("Kelto Host"), message, QIcon(QStringLiteral(":/img/kelto-host.ico")),
                           kBalloonTimeoutMs);
}

void MainWindow::onTextChat(const proto::text_chat::TextChat& text_chat)
{
    if (text_chat.has_chat_message())
    {
        if (!text_chat_widget_)
            return;
        text_chat_widget_->readMessage(text_chat.chat_message());
        if (!QApplication::activeWindow())
            text_chat_widget_->activateWindow();
    }
    else if (text_chat.has_chat_status())
    {
        if (text_chat_widget_)
            text_chat_widget_->readStatus(text_chat.chat_status());
    }
    else
    {
        LOG(ERROR) << "Unhandled text chat message";
    }
}

void MainWindow::realClose()
{
    LOG(INFO) << "realClose called";
    Q_EMIT sig_disconnectFromService();
    should_be_quit_ = true;
    close();
}

void MainWindow::createLanguageMenu(const QString& current_locale)
{
    auto* group = new QActionGroup(this);
    group->setExclusive(true);

    auto* application = qobject_cast<base::GuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;

    for (const base::TranslationLoader::Locale& locale : application->localeList())
    {
        auto* action = new common::LanguageAction(locale.code, locale.name, this);
        action->setCheckable(true);
        action->setChecked(locale.code == current_locale);
        group->addAction(action);
        ui_->menu_language->addAction(action);
    }
}

void MainWindow::onLanguageChanged(QAction* action)
{
    auto* language_action = qobject_cast<common::LanguageAction*>(action);
    if (!language_action)
        return;
    const QString locale = language_action->locale();
    LOG(INFO) << "[ACTION] Language changed:" << locale;

    {
        UserSettings user_settings;
        user_settings.setLocale(locale);
    }

    if (auto* application = qobject_cast<base::GuiApplication*>(QCoreApplication::instance()))
        application->setLocale(locale);

    ui_->retranslateUi(this);
    if (notifier_)
        notifier_->retranslateUi();
    if (status_dialog_)
        status_dialog_->setWindowTitle(QCoreApplication::translate("StatusDialog", "Connection Status"));
    updateStatusBar();
    Q_EMIT sig_updateCredentials(proto::internal::CredentialsRequest::REFRESH);
}

void MainWindow::onThemeChanged()
{
    QTimer::singleShot(kThemeUpdateDelayMs, this, [this]() {
        const QString label_style = QStringLiteral("QLabel {font: bold 11px;padding-left: 3px;}");
        ui_->label_id->setStyleSheet(label_style);
        ui_->label_password->setStyleSheet(label_style);

        const QString edit_style =
            QStringLiteral("QLineEdit {border: 0;background-color: %1;font-size: 20px;padding-left: 20px;}")
                .arg(palette().color(QPalette::Window).name());
        ui_->edit_id->setStyleSheet(edit_style);
        ui_->edit_password->setStyleSheet(edit_style);

        ui_->button_status->setStyleSheet(
            QStringLiteral("QPushButton {font: 11px;text-align: left;border: 0;}"
                           "QPushButton:hover:enabled {text-decoration: underline;}"));
        updateStatusBar();
    });
}

void MainWindow::onSettings()
{
    LOG(INFO) << "[ACTION] Settings";

    if (base::isProcessElevated())
    {
        if (SystemSettings().isPasswordProtectionEnabled())
        {
            CheckPasswordDialog check_dialog(this);
            if (check_dialog.exec() != QDialog::Accepted)
                return;
        }

        ConfigDialog dialog(this);
        dialog.exec();
        onSettingsChanged();
        return;
    }

    LOG(INFO) << "Process not elevated";
    const QString file_path = QCoreApplication::applicationFilePath();
    if (file_path.isEmpty())
    {
        LOG(ERROR) << "Empty file path";
        return;
    }

    auto* process = new QProcess(this);
    process->setProgram(QLatin1String(kElevationHelper));
    process->setArguments({ file_path, QLatin1String(kHostUiOption), QLatin1String(kConfigOption) });
    connect(process, &QProcess::finished, this, [this, process]() {
        ui_->action_settings->setEnabled(true);
        process->deleteLater();
        onSettingsChanged();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        LOG(ERROR) << "ShellExecuteExW failed:" << process->program() << ":" << process->errorString();
        ui_->action_settings->setEnabled(true);
        process->deleteLater();
    });
    config_process_ = process;
    ui_->action_settings->setEnabled(false);
    process->start();
}

void MainWindow::onShowHide()
{
    if (isVisible())
    {
        ui_->action_show_hide->setText(tr("Show"));
        hide();
    }
    else
    {
        ui_->action_show_hide->setText(tr("Hide"));
        show();
    }
}

void MainWindow::onAbout()
{
    LOG(INFO) << "[ACTION] About";
    common::AboutDialog dialog(tr("Kelto Host"), this);
    dialog.exec();
}

void MainWindow::onExit()
{
    if (!connected_to_service_)
    {
        LOG(INFO) << "No agent proxy";
        realClose();
        return;
    }

    LOG(INFO) << "[ACTION] Exit";
    QMessageBox message_box(QMessageBox::Question, tr("Confirmation"),
                            tr("If you exit from Kelto, it will not be possible to connect to this computer until "
                               "you turn on the computer or Kelto again manually. Do you really want to exit the "
                               "application?"),
                            QMessageBox::Yes | QMessageBox::No, this);
    message_box.button(QMessageBox::Yes)->setText(tr("Yes"));
    message_box.button(QMessageBox::No)->setText(tr("No"));
    if (message_box.exec() != QMessageBox::Yes)
    {
        LOG(INFO) << "[ACTION] User rejected exit";
        return;
    }

    LOG(INFO) << "[ACTION] User confirmed exit";
    if (notifier_)
    {
        LOG(INFO) << "Has notifier. Application will be terminated after disconnecting all clients";
        connect(notifier_, &NotifierWindow::sig_finished, this, &MainWindow::realClose);
        notifier_->onStop();
    }
    else
    {
        LOG(INFO) << "No notifier";
        realClose();
    }
}

void MainWindow::onSettingsChanged()
{
    LOG(INFO) << "Settings changed";
    ui_->action_exit->setEnabled(!SystemSettings().isShutdownDisabled());
}

void MainWindow::onKillSession(uint32_t session_id)
{
    LOG(INFO) << "Killing session with ID:" << session_id;
    Q_EMIT sig_killClient(session_id);
}

void MainWindow::updateTrayIconTooltip()
{
    LOG(INFO) << "Updating tray tooltip";
    QString addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
    {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning))
            continue;
        const QNetworkInterface::InterfaceType type = interface.type();
        if (type != QNetworkInterface::Ethernet && type != QNetworkInterface::Wifi &&
            type != QNetworkInterface::Ieee802154 && type != QNetworkInterface::Ieee80216)
        {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
        {
            const QHostAddress ip = entry.ip();
            if (!ip.isGlobal())
                continue;
            if (ip.protocol() != QAbstractSocket::IPv4Protocol && ip.protocol() != QAbstractSocket::IPv6Protocol)
                continue;
            addresses += ip.toString() + QLatin1Char('\n');
        }
    }

    QString tooltip = tr("Kelto Host") + QStringLiteral("\n\n") + tr("ID: %1").arg(ui_->edit_id->text()) +
                      QLatin1Char('\n');
    if (!addresses.isEmpty())
        tooltip += tr("IP addresses:") + QLatin1Char('\n') + addresses;
    tray_icon_.setToolTip(tooltip);
}

uint32_t MainWindow::oneTimeSessionsMask() const
{
    uint32_t mask = 0;
    for (const auto& [action, bit] : accessActions())
    {
        if (action->isChecked())
            mask |= bit;
    }
    return mask;
}

void MainWindow::onOneTimeSessionsChanged()
{
    LOG(INFO) << "[ACTION] One-time sessions changed";
    const uint32_t mask = oneTimeSessionsMask();
    {
        UserSettings user_settings;
        user_settings.setOneTimeSessions(static_cast<int>(mask));
    }
    Q_EMIT sig_oneTimeSessions(mask);
}

} // namespace host
