#include "all_in_one/window/main_window.h"

#include "all_in_one/window/host_link_presenter.h"
#include "all_in_one/window/kelto_controller.h"
#include "all_in_one/window/settings_page.h"
#include "all_in_one/window/status_panel.h"
#include "all_in_one/window/theme_style_sheet.h"
#include "base/gui/gui_application.h"
#include "base/logging.h"
#include "client/client_settings.h"
#include "client/session_window.h"
#include "common/update/update_checker.h"
#include "common/update_ui/update_dialog.h"
#include "common/update/update_info.h"
#include "common/ui/window_place.h"
#include "console/address_book_page.h"
#include "host/ui/check_password_dialog.h"
#include "host/system_settings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QEasingCurve>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

const char MainWindow::kServiceName[] = "kelto-service";

MainWindow::MainWindow(bool hidden, const QString& settings_path, QWidget* parent)
    : QMainWindow(parent),
      hidden_(hidden),
      settings_(settings_path.isEmpty() ? AllInOneSettings() : AllInOneSettings(settings_path))
{
    LOG(INFO) << "=== MainWindow constructor started ===";
    LOG(INFO) << "Creating KeltoController...";
    controller_ = new kelto::KeltoController();
    LOG(INFO) << "Initializing KeltoController...";
    LOG(INFO) << "KeltoController initialized successfully";
    connect(controller_, &kelto::KeltoController::logMessage, this, &MainWindow::onLogMessage);
    connect(controller_, &kelto::KeltoController::errorOccurred, this, &MainWindow::onErrorOccurred);

    setupHostLinks();
    settings_password_check_ = [](QWidget* parent) {
        host::CheckPasswordDialog dialog(parent);
        return dialog.exec() == QDialog::Accepted;
    };

    loadSettings();
    current_theme_ = settings_.theme();
    setupMainLayout();

    if (hidden_)
        LOG(INFO) << "Tray icon disabled in hidden mode";
    else
        setupTray();

    auto single_shot = [this](int msec, void (MainWindow::*slot)()) {
        QTimer* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, slot);
        timer->start(msec);
        startup_timers_.append(timer);
    };
    LOG(INFO) << "Initializing IPC connection to Kelto service...";
    single_shot(500, &MainWindow::connectToService);
    // The unseen window the service starts at each login greets nobody: a modal welcome would
    // pop up out of nowhere, and for a user who may not save the settings at every login.
    if (!hidden_ && settings_.isFirstLaunch())
        single_shot(1000, &MainWindow::showWelcomeDialog);
    single_shot(2000, &MainWindow::checkForUpdates);
}

MainWindow::~MainWindow()
{
    LOG(INFO) << "MainWindow destructor called";
    // The link, the confirmations, the pipe agent and the in-process host go first.
    delete host_link_;
    // Stops the check and waits for its thread.
    update_checker_.reset();
    delete controller_;
}

void MainWindow::setRouterStatusLabel(QLabel* label) { routerStatusLabel_ = label; }
void MainWindow::setSettingsHostIdEdit(QLineEdit* edit) { settings_host_id_edit_ = edit; }
QLineEdit* MainWindow::settingsHostIdEdit() const { return settings_host_id_edit_; }
QLineEdit* MainWindow::settingsPasswordEdit() const { return settingsPasswordEdit_; }
QPushButton* MainWindow::passwordModeButton() const
{
    return connect_page_ ? connect_page_->passwordModeButton() : nullptr;
}
QLabel* MainWindow::passwordModeLabel() const { return connect_page_ ? connect_page_->passwordModeLabel() : nullptr; }
void MainWindow::setLanguageList(QComboBox* list) { language_list_ = list; }

void MainWindow::stopStartupTimersForTesting()
{
    for (QTimer* timer : std::as_const(startup_timers_))
        timer->stop();
}

// ---------------------------------------------------------------------------------------------
// Message boxes.

void MainWindow::warn(const QString& title, const QString& text)
{
    messageIn(QMessageBox::Warning, this, title, text);
}

void MainWindow::inform(const QString& title, const QString& text)
{
    messageIn(QMessageBox::Information, this, title, text);
}

void MainWindow::critical(const QString& title, const QString& text)
{
    messageIn(QMessageBox::Critical, this, title, text);
}

void MainWindow::messageIn(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)
{
    if (warner_)
    {
        warner_(title, text);
        return;
    }
    // A critical message stands over the window.
    kelto::settings_controls::showMessage({}, icon, icon == QMessageBox::Critical ? this : parent, title, text);
}

// ---------------------------------------------------------------------------------------------
// Frame.

void MainWindow::setupMainLayout()
{
    setWindowTitle(QStringLiteral("Kelto"));
    setMinimumSize(1000, 720);
    resize(1200, 800);
    // Smaller where the screen's free area cannot hold that with the frame (a 1280 x 800 screen),
    // so that the status bar is seen.
    common::fitOnScreen(this, QGuiApplication::primaryScreen());

    applyTheme(current_theme_);

    QWidget* central = new QWidget(this);
    QHBoxLayout* central_layout = new QHBoxLayout(central);
    setupNavigation();
    pages_ = new QStackedWidget(central);
    setupRemoteConnectPage();
    setupDeviceManagementPage();
    setupSettingsPage();

    pages_->addWidget(connect_page_);
    pages_->addWidget(address_book_page_);
    pages_->addWidget(settings_view_);
    pages_->setCurrentWidget(connect_page_);

    QSplitter* splitter = new QSplitter(Qt::Horizontal, central);
    splitter->addWidget(navigation_list_);
    splitter->addWidget(pages_);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 4);
    central_layout->addWidget(splitter);
    setCentralWidget(central);

    status_connection_label_ = new QLabel(tr("🔴 Disconnected"), this);
    status_connections_label_ = new QLabel(tr("Connections: 0"), this);
    status_service_label_ = new QLabel(tr("Service: Stopped"), this);
    statusBar()->addWidget(status_connection_label_);
    statusBar()->addWidget(status_connections_label_);
    statusBar()->addWidget(status_service_label_);
    connect(connect_page_, &kelto::ConnectPage::sig_statusMessage, status_connection_label_, &QLabel::setText);
}

void MainWindow::setupNavigation()
{
    navigation_list_ = new QListWidget(this);
    // The theme's style sheet is on the window: polish first so that the font and frame used
    // below are the ones the list is drawn with.
    navigation_list_->ensurePolished();
    const QFontMetrics metrics = navigation_list_->fontMetrics();
    // The view leaves this much beside the text of a row on each side.
    const int text_margin = navigation_list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, navigation_list_) + 1;
    for (const QString& text : { tr("🔗 Connect"), tr("📱 Device Management"), tr("⚙️ Settings") })
    {
        QListWidgetItem* item = new QListWidgetItem(text, navigation_list_);
        // 160 × 50, wider when the text (translated, or in a wider font) needs more.
        item->setSizeHint(QSize(std::max(160, metrics.horizontalAdvance(text) + 2 * text_margin), 50));
    }
    // Exactly as wide as its widest row: no row is cut and no horizontal scroll bar appears.
    navigation_list_->setFixedWidth(navigation_list_->sizeHintForColumn(0) + 2 * navigation_list_->frameWidth());
    navigation_list_->setCurrentRow(0);
    connect(navigation_list_, &QListWidget::itemClicked, this, &MainWindow::onNavigationItemClicked);
}

void MainWindow::setupTray()
{
    tray_menu_ = new QMenu(this);
    QAction* show_hide = tray_menu_->addAction(tr("Show/Hide"));
    tray_menu_->addSeparator();
    QAction* quit = tray_menu_->addAction(tr("Quit"));

    tray_icon_ = new QSystemTrayIcon(this);
    tray_icon_->setContextMenu(tray_menu_);
    tray_icon_->setToolTip(QStringLiteral("Kelto"));
    QIcon icon = windowIcon();
    if (icon.isNull())
    {
        QPixmap pixmap(32, 32);
        pixmap.fill(QColor(0, 120, 212));
        QPainter painter(&pixmap);
        painter.setPen(Qt::white);
        painter.setFont(QFont(QStringLiteral("Arial"), 20, QFont::Bold));
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("K"));
        painter.end();
        icon = QIcon(pixmap);
    }
    tray_icon_->setIcon(icon);

    auto toggle = [this]() {
        if (isVisible())
        {
            hide();
            return;
        }
        show();
        activateWindow();
        raise();
    };
    connect(show_hide, &QAction::triggered, this, toggle);
    connect(tray_icon_, &QSystemTrayIcon::activated, this, [toggle](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            toggle();
    });
    connect(quit, &QAction::triggered, this, [this]() {
        LOG(INFO) << "Quit action triggered from tray menu";
        is_quitting_ = true;
        close();
    });
    tray_icon_->show();
}

void MainWindow::checkForUpdates()
{
    if (!settings_.checkUpdates())
        return;

    const qint64 last = settings_.lastUpdateCheck();
    if (last > 0)
    {
        const QDateTime last_time = QDateTime::fromMSecsSinceEpoch(last);
        if (last_time.isValid())
        {
            const int days = settings_.updateCheckFrequency();
            const QDateTime next = last_time.addDays(days);
            if (next > QDateTime::currentDateTime())
            {
                LOG(INFO) << "Update check skipped. Next check: " << next.toString();
                return;
            }
        }
    }

    if (!update_checker_)
    {
        update_checker_ = std::make_unique<common::UpdateChecker>();
        connect(update_checker_.get(), &common::UpdateChecker::sig_checkedFinished, this,
                &MainWindow::onUpdateCheckedFinished);
    }
    update_checker_->setUpdateServer(settings_.updateServer());
    update_checker_->setPackageName(QStringLiteral("host"));
    update_checker_->start(QThread::InheritPriority);
}

void MainWindow::onUpdateCheckedFinished(const QByteArray& result)
{
    settings_.setLastUpdateCheck(QDateTime::currentMSecsSinceEpoch());
    settings_.save();
    if (result.isEmpty())
    {
        LOG(WARNING) << "Update check failed: empty response";
        return;
    }

    const common::UpdateInfo info = common::UpdateInfo::fromXml(result);
    if (!info.isNewerThanCurrent())
    {
        LOG(INFO) << "No new updates found.";
        return;
    }

    LOG(INFO) << "New version available: " << info.version().toString();
    auto* dialog = new common::UpdateDialog(info, this);
    dialog->setPublisherKey(host::SystemSettings().updatePublisherKey());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void MainWindow::showWelcomeDialog()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Welcome to Kelto"));
    dialog.setMinimumWidth(480);
    dialog.setStyleSheet(QStringLiteral("QDialog { background-color: white; }QLabel { color: #333; }"));
    QVBoxLayout* layout = new QVBoxLayout(&dialog);
    QLabel* heading = new QLabel(tr("Welcome to Kelto!"), &dialog);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: #0078d4;"));
    layout->addWidget(heading);
    QLabel* line = new QLabel(tr("Your all-in-one remote desktop solution"), &dialog);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("font-size: 13px; color: #666;"));
    layout->addWidget(line);
    QLabel* features = new QLabel(
        tr("<b>Key Features:</b><br><br>&#x1f5a5; <b>Remote Control</b> - Connect to and control remote "
           "computers<br>&#x2b50; <b>Favorites</b> - Save frequently used devices for quick access<br>&#x1f50d; "
           "<b>Smart Search</b> - Press Ctrl+F to quickly find devices<br>&#x1f512; <b>Secure Connections</b> - "
           "Encrypted relay through your own server<br>&#x1f4c1; <b>File Transfer</b> - Transfer files between "
           "computers<br>&#x1f4ac; <b>Text Chat</b> - Communicate during remote sessions"),
        &dialog);
    features->setWordWrap(true);
    features->setTextFormat(Qt::RichText);
    layout->addWidget(features);
    QCheckBox* dont_show = new QCheckBox(tr("Don't show this welcome message again"), &dialog);
    layout->addWidget(dont_show);
    QPushButton* start = new QPushButton(tr("Get Started"), &dialog);
    start->setMinimumHeight(36);
    start->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #0078d4; color: white; font-weight: bold; font-size: 14px; border: none; "
        "border-radius: 6px; } QPushButton:hover { background-color: #106ebe; } "
        "QPushButton:pressed { background-color: #005a9e; }"));
    layout->addWidget(start);
    connect(start, &QPushButton::clicked, &dialog, &QDialog::accept);

    dialog.exec();
    if (dont_show->isChecked())
    {
        settings_.setFirstLaunch(false);
        settings_.save();
    }
}

// The desktop window reads its preferences from the client's own store.
void MainWindow::syncClientSettings()
{
    // A store that cannot be read is not written over either (the writer refuses it).
    if (!clientSettingsReadable())
        return;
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

bool MainWindow::clientSettingsReadable()
{
    const client::ClientSettings client_settings;
    const QString problem = client_settings.readProblem();
    if (problem.isEmpty())
    {
        client_settings_problem_.clear();
        return true;
    }
    if (problem != client_settings_problem_)
    {
        client_settings_problem_ = problem;
        warn(tr("Warning"),
             tr("The client settings file %1 cannot be read: %2. The desktop windows use their "
                "default options until it can be read.")
                 .arg(client_settings.fileName(), problem));
    }
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    LOG(INFO) << "MainWindow closeEvent called";
    if (!is_quitting_)
    {
        LOG(INFO) << "Minimizing to tray instead of closing";
        hide();
        event->ignore();
        return;
    }
    // Unsaved address-book edits: save, discard or stay.
    if (!address_book_page_->maybeSaveChanges())
    {
        is_quitting_ = false;
        event->ignore();
        return;
    }
    if (hidden_)
    {
        LOG(INFO) << "Quit: back to the unseen user-session agent";
        is_quitting_ = false;
        hide();
        event->ignore();
        tray_icon_->hide();
        tray_icon_->deleteLater();
        tray_icon_ = nullptr;
        tray_menu_->deleteLater();
        tray_menu_ = nullptr;
        return;
    }
    LOG(INFO) << "Application is quitting, closing all child windows";
    QMainWindow::closeEvent(event);
    QCoreApplication::quit();
}

void MainWindow::showAndRaise()
{
    if (!tray_icon_)
    {
        LOG(INFO) << "Window of the user-session agent shown: tray icon added";
        setupTray();
    }
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::onNavigationItemClicked(QListWidgetItem* item)
{
    const int row = navigation_list_->row(item);
    QWidget* page = nullptr;
    switch (row)
    {
        case 0: page = connect_page_; break;
        case 1: page = address_book_page_; break;
        case 2: page = settings_view_; break;
        default: return;
    }

    if (row == 2)
    {
        host::SystemSettings system_settings(settings_.filePath());
        if (system_settings.isPasswordProtectionEnabled() && !system_settings.passwordHash().isEmpty() &&
            !(settings_password_check_ && settings_password_check_(this)))
        {
            const QSignalBlocker blocker(navigation_list_);
            navigation_list_->setCurrentRow(0);
            return;
        }
    }

    pages_->setCurrentWidget(page);

    // A page still fading in from the previous click is switched without a second fade.
    if (page->graphicsEffect())
        return;
    QGraphicsOpacityEffect* effect = new QGraphicsOpacityEffect(page);
    page->setGraphicsEffect(effect);
    QPropertyAnimation* animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(500);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QWidget> guarded_page = page;
    connect(animation, &QPropertyAnimation::finished, this, [guarded_page, animation]() {
        if (guarded_page)
            guarded_page->setGraphicsEffect(nullptr);
        animation->deleteLater();
    });
    animation->start();
}

// static
QString MainWindow::styleSheetForTheme(int theme)
{
    return kelto::styleSheetForTheme(theme);
}

void MainWindow::applyTheme(int theme)
{
    current_theme_ = theme;
    setStyleSheet(styleSheetForTheme(theme));
    settings_.setTheme(theme);
    settings_.save();
}

void MainWindow::onLanguageChanged(int index)
{
    if (index < 0 || !language_list_)
        return;
    const QString code = language_list_->itemData(index, Qt::UserRole).toString();
    if (code.isEmpty())
        return;
    LOG(INFO) << "Language changed to:" << code;
    settings_.setLocale(code);
    settings_.save();

    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Language Changed"), tr("Restart the application now to apply the language change?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    QProcess::startDetached(QCoreApplication::applicationFilePath(), QStringList(), QString());
    QCoreApplication::quit();
}

void MainWindow::updateConnectionStatus()
{
    const qsizetype outgoing = connected_windows_.size();
    const qsizetype total = outgoing + incoming_clients_;
    const bool connected = total > 0;
    status_connection_label_->setText(connected ? tr("🟢 Connected") : tr("🔴 Disconnected"));
    status_connections_label_->setText(tr("Connections: %1").arg(total));
    const QString detail = tr("%1 from this window to other computers, %2 from other computers to this one")
                               .arg(outgoing)
                               .arg(incoming_clients_);
    connect_page_->statusPanel()->showConnections(total, detail);
    for (QLabel* label : { status_connection_label_, status_connections_label_ })
        label->setToolTip(detail);
}

void MainWindow::countWhileConnected(client::SessionWindow* window)
{
    connect(window, &client::SessionWindow::sig_connected, this, [this, object = static_cast<QObject*>(window)] {
        if (connected_windows_.contains(object))
            return;
        connected_windows_.append(object);
        updateConnectionStatus();
    }, Qt::QueuedConnection);
    // A window whose host ended the session stays while its dialog says why; it no longer counts.
    connect(window, &client::SessionWindow::sig_disconnected, this, [this, object = static_cast<QObject*>(window)] {
        if (connected_windows_.removeAll(object) != 0)
            updateConnectionStatus();
    }, Qt::QueuedConnection);
    connect(window, &QObject::destroyed, this, [this](QObject* object) {
        if (connected_windows_.removeAll(object) != 0)
            updateConnectionStatus();
    });
}

void MainWindow::onHostServiceStatusChanged(bool running)
{
    status_service_label_->setText(running ? tr("Service: Running") : tr("Service: Stopped"));
}

void MainWindow::onHostRouterStateChanged(const proto::internal::RouterState& router_state)
{
    const int state = router_state.state();
    LOG(INFO) << "=== onHostRouterStateChanged ===";
    LOG(INFO) << "State:" << state;
    LOG(INFO) << "Changed:" << (state != last_router_state_);
    LOG(INFO) << "routerStatusLabel_ is null:" << routerStatusLabel_.isNull();
    last_router_state_ = state;
    LOG(INFO) << "Router state changed to: " << state << " routerStatusLabel_ exists: " << !routerStatusLabel_.isNull();
    if (!routerStatusLabel_)
    {
        LOG(ERROR) << "Router status label is null";
        return;
    }
    if (state == proto::internal::RouterState::FAILED)
        LOG(WARNING) << "Router reported FAILED state.";

    QString text;
    const char* colours;
    switch (state)
    {
        case proto::internal::RouterState::DISABLED:
            text = tr("🔴 Unconnected (%1)");
            colours = "background-color: #f8d7da; color: #721c24;";
            break;
        case proto::internal::RouterState::CONNECTING:
            text = tr("🟡 Connecting... (%1)");
            colours = "background-color: #fff3cd; color: #856404;";
            break;
        case proto::internal::RouterState::CONNECTED:
            text = tr("🟢 Connected (%1)");
            colours = "background-color: #d4edda; color: #155724;";
            break;
        case proto::internal::RouterState::FAILED:
            text = tr("🔴 Connection Failed (%1)");
            colours = "background-color: #f8d7da; color: #721c24;";
            break;
        default:
            text = tr("⚪ Unknown State (%1)");
            colours = "background-color: #e2e3e5; color: #383d41;";
            break;
    }
    routerStatusLabel_->setText(text.arg(state));
    routerStatusLabel_->setStyleSheet(
        QLatin1String(colours) +
        QStringLiteral(" padding: 4px 12px; border-radius: 12px; font-size: 13px; font-weight: 600;"));
}

void MainWindow::onRouterServiceStatusChanged(bool running)
{
    router_service_running_ = running;
}

void MainWindow::onLogMessage(const QString& message)
{
    status_connection_label_->setText(message);
}

void MainWindow::onErrorOccurred(const QString& error)
{
    critical(tr("Error"), error);
}

// ---------------------------------------------------------------------------------------------
// Device-management page: the address books, their computers and the sessions started from them.

void MainWindow::setupDeviceManagementPage()
{
    address_book_page_ = new console::AddressBookPage();
    address_book_page_->setDisplayNameProvider([this] { return settings_.displayName(); });
    connect(address_book_page_, &console::AddressBookPage::sig_sessionStarting, this,
            [this](const client::Config&) { syncClientSettings(); });
    // The book's sessions count like those of the connect page; the connect page's own history
    // and statistics are not theirs.
    connect(address_book_page_, &console::AddressBookPage::sig_sessionStarted, this,
            [this](client::SessionWindow* window, const client::Config&) { countWhileConnected(window); });
}
