#include "all_in_one/main_window.h"

#include "base/host_port.h"
#include "base/logging.h"
#include "client/client_settings.h"
#include "client/desktop_session_window.h"
#include "proto/peer.pb.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

constexpr uint16_t kDefaultHostPort = client::Config::kDefaultHostPort;

// Session types by the index the connect form's buttons pass.
constexpr uint32_t kSessionTypes[] = {
    proto::peer::SESSION_TYPE_DESKTOP_MANAGE, proto::peer::SESSION_TYPE_DESKTOP_VIEW,
    proto::peer::SESSION_TYPE_FILE_TRANSFER,  proto::peer::SESSION_TYPE_SYSTEM_INFO,
    proto::peer::SESSION_TYPE_TEXT_CHAT,      proto::peer::SESSION_TYPE_SHELL,
};

bool allDecimalDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
    {
        if (c.category() != QChar::Number_DecimalDigit)
            return false;
    }
    return true;
}

// A decimal port text; 0 when it is not a number of 1..65535.
uint16_t portFromText(const QString& text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 65535)
        return 0;
    return static_cast<uint16_t>(value);
}

} // namespace

MainWindow::MainWindow(const QString& settings_path, QWidget* parent)
    : QMainWindow(parent),
      settings_(settings_path.isEmpty() ? AllInOneSettings() : AllInOneSettings(settings_path))
{
    setWindowTitle(QStringLiteral("Kelto"));

    pages_ = new QStackedWidget(this);
    pages_->addWidget(createConnectPage());
    setCentralWidget(pages_);

    status_label_ = new QLabel(tr("Disconnected"), this);
    statusBar()->addWidget(status_label_);
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::createConnectPage()
{
    QWidget* page = new QWidget(this);
    QVBoxLayout* layout = new QVBoxLayout(page);

    QLabel* title = new QLabel(tr("Remote Connect"), page);
    layout->addWidget(title);

    QFormLayout* form = new QFormLayout();
    device_id_edit_ = new QLineEdit(page);
    device_id_edit_->setPlaceholderText(tr("Computer ID or IP address"));
    user_name_edit_ = new QLineEdit(page);
    user_name_edit_->setPlaceholderText(tr("Username"));
    password_edit_ = new QLineEdit(page);
    password_edit_->setEchoMode(QLineEdit::Password);
    password_edit_->setPlaceholderText(tr("Password"));
    form->addRow(tr("Remote ID:"), device_id_edit_);
    form->addRow(tr("Username:"), user_name_edit_);
    form->addRow(tr("Password:"), password_edit_);
    layout->addLayout(form);

    connect_button_ = new QPushButton(tr("Connect"), page);
    layout->addWidget(connect_button_);
    connect(connect_button_, &QPushButton::clicked, this, &MainWindow::onConnect);
    connect(device_id_edit_, &QLineEdit::returnPressed, this, &MainWindow::onConnect);

    QHBoxLayout* quick = new QHBoxLayout();
    QPushButton* view_button = new QPushButton(tr("Desktop View"), page);
    quick->addWidget(view_button);
    layout->addLayout(quick);
    connect(view_button, &QPushButton::clicked, this, [this]() {
        if (!device_id_edit_->text().isEmpty())
            startSession(1);
    });

    layout->addStretch();
    return page;
}

// static
MainWindow::Target MainWindow::classifyInput(const QString& text)
{
    Target target;
    if (allDecimalDigits(text))
    {
        target.is_host_id = true;
        target.host = text;
        target.port = kDefaultHostPort;
        return target;
    }

    if (text.startsWith(QLatin1Char('[')))
    {
        // A bracketed IPv6 literal, read as everywhere else addresses are typed.
        QString host;
        QString port;
        if (!base::HostPort::parse(text, &host, &port))
            return target;
        target.host = host;
        target.port = port.isEmpty() ? kDefaultHostPort : portFromText(port);
        return target;
    }

    const QStringList parts = text.split(QLatin1Char(':'));
    target.host = parts.first();
    target.port = parts.size() >= 2 ? portFromText(parts[1]) : kDefaultHostPort;
    return target;
}

void MainWindow::onConnect()
{
    startSession(0);
}

void MainWindow::warn(const QString& title, const QString& text)
{
    if (warner_)
        warner_(title, text);
    else
        QMessageBox::warning(this, title, text);
}

void MainWindow::startSession(int session_type_index)
{
    LOG(INFO) << "=== startSession() called with type index:" << session_type_index;

    QString input = device_id_edit_->text().trimmed();
    input.replace(QChar(0xFF1A), QLatin1Char(':'));
    LOG(INFO) << "Input:" << input;

    if (input.isEmpty())
    {
        warn(tr("Invalid Input"), tr("Please enter computer ID or IP address"));
        return;
    }

    const Target target = classifyInput(input);
    client::Config config;

    if (target.is_host_id)
    {
        if (!settings_.isRouterEnabled() || settings_.routerAddress().isEmpty() || settings_.routerPort() == 0)
        {
            warn(tr("Warning"),
                 tr("ID entered but server not configured. Please configure server before connecting."));
            return;
        }

        client::RouterConfig router;
        router.address = settings_.routerAddress();
        router.port = static_cast<uint16_t>(settings_.routerPort());
        router.username = settings_.routerUserName();
        router.password = settings_.routerPassword();
        config.router_config = router;

        config.password = password_edit_->text();
        if (config.password.isEmpty())
        {
            warn(tr("Warning"), tr("Please enter temporary password!"));
            return;
        }
        config.address_or_id = target.host;
        config.username = QLatin1Char('#') + target.host;
        LOG(INFO) << "=== One-time password mode === username:" << config.username;
    }
    else
    {
        if (target.host.isEmpty() || target.port == 0)
        {
            warn(tr("Warning"), tr("Invalid computer address"));
            device_id_edit_->setFocus();
            return;
        }
        config.address_or_id = target.host;
        config.port = target.port;
        config.username = user_name_edit_->text().trimmed();
        config.password = password_edit_->text();
        if (config.username.isEmpty() || config.password.isEmpty())
        {
            warn(tr("Warning"), tr("Direct connection requires username and password!"));
            return;
        }
    }

    if (session_type_index < 0 || session_type_index > 5)
        session_type_index = 0;
    const uint32_t session_type = kSessionTypes[session_type_index];
    config.session_type = session_type;
    config.display_name = settings_.displayName();

    // The desktop window reads its preferences from the client's own store.
    {
        client::ClientSettings client_settings;
        client_settings.setAutoScrolling(settings_.autoScrolling());
        client_settings.setSendKeyCombinations(settings_.sendKeyCombinations());
        client_settings.setToolBarPinned(settings_.toolbarPinned());
        client_settings.setScale(settings_.scale());
        client_settings.setPauseVideo(settings_.pauseVideo());
        client_settings.setPauseAudio(settings_.pauseAudio());
        client_settings.sync();
        LOG(INFO) << "Synced DesktopSettings to: " << client_settings.fileName();
    }

    LOG(INFO) << "=== About to create SessionWindow, session_type:" << session_type;
    client::SessionWindow* window = nullptr;
    if (session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE ||
        session_type == proto::peer::SESSION_TYPE_DESKTOP_VIEW)
    {
        const bool manage = session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
        proto::desktop::Config desktop_config =
            manage ? settings_.desktopManageConfig() : settings_.desktopViewConfig();
        if (desktop_config.video_encoding() == 0)
            desktop_config = manage ? client::defaultDesktopManageConfig() : client::defaultDesktopViewConfig();

        auto* desktop_window = new client::DesktopSessionWindow(
            static_cast<proto::peer::SessionType>(session_type), desktop_config);
        connect(desktop_window, &client::DesktopSessionWindow::sig_desktopConfigChanged, this,
                [this, session_type](const proto::desktop::Config& changed) {
                    onDesktopConfigChanged(session_type, changed);
                });
        window = desktop_window;
    }
    else
    {
        // The windows of the other session types join as they are built.
        warn(tr("Connection Failed"), tr("Unsupported session type."));
        return;
    }

    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &QObject::destroyed, this, [this](QObject* object) {
        connected_windows_.removeAll(object);
        onConnectionStatusChanged();
    });
    QObject* window_object = window;
    connect(window, &client::SessionWindow::sig_connected, this,
            [this, window_object](const QString& address_or_id) {
                LOG(INFO) << "=== RECEIVED sig_connected for address:" << address_or_id << " ===";
                if (!connected_windows_.contains(window_object))
                    connected_windows_.append(window_object);
                onConnectionStatusChanged();
            },
            Qt::QueuedConnection);

    const bool started = session_starter_ ? session_starter_(window, config) : window->connectToHost(config);
    if (!started)
    {
        warn(tr("Connection Failed"), tr("Unable to connect to host/server."));
        window->close();
        return;
    }

    last_connected_address_ = config.address_or_id;
    window->show();
    Q_EMIT sig_sessionStarted(window, config);
}

void MainWindow::onDesktopConfigChanged(uint32_t session_type, const proto::desktop::Config& config)
{
    LOG(INFO) << "Saving updated desktop config";
    // Each session type keeps its own configuration: a view session must not change what the next
    // manage session starts with.
    if (session_type == proto::peer::SESSION_TYPE_DESKTOP_VIEW)
        settings_.setDesktopViewConfig(config);
    else
        settings_.setDesktopManageConfig(config);
    settings_.save();
}

void MainWindow::onConnectionStatusChanged()
{
    // The status says "Disconnected" only when no session window is connected any more.
    status_label_->setText(connected_windows_.isEmpty() ? tr("Disconnected") : tr("Connected"));
}

void MainWindow::showAndRaise()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}
