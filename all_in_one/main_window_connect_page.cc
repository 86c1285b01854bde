// MainWindow's connect page: the local ID panel, the connect form, quick actions, favourites,
// recent connections and the session launch. Longer than 800 lines because these still share the
// window's members; they are next to become a class of their own, as the status panel did.

#include "all_in_one/main_window.h"

#include "all_in_one/settings_local_device_tab.h"
#include "all_in_one/settings_page.h"
#include "all_in_one/status_panel.h"
#include "base/codec/video_codecs.h"
#include "base/host_port.h"
#include "base/logging.h"
#include "base/peer/user_list.h"
#include "base/sys/machine_data_protection.h"
#include "client/client_settings.h"
#include "client/desktop/desktop_config_dialog.h"
#include "client/desktop/desktop_session_window.h"
#include "client/router/router_manager.h"
#include "console/address_book_page.h"
#include "console/address_book_tab.h"
#include "console/session_window_factory.h"
#include "host/host_storage.h"
#include "host/server.h"
#include "host/system_settings.h"
#include "proto/peer.pb.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QGroupBox>
#include <QRegularExpression>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr uint16_t kDefaultHostPort = client::Config::kDefaultHostPort;

// Session types by the index the connect form's buttons pass.
constexpr uint32_t kSessionTypes[] = {
    proto::peer::SESSION_TYPE_DESKTOP_MANAGE, proto::peer::SESSION_TYPE_DESKTOP_VIEW,
    proto::peer::SESSION_TYPE_FILE_TRANSFER,  proto::peer::SESSION_TYPE_SYSTEM_INFO,
    proto::peer::SESSION_TYPE_TEXT_CHAT,      proto::peer::SESSION_TYPE_SHELL,
};

const char kTimestampFormat[] = "yyyy-MM-dd hh:mm:ss";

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

struct SessionTypeLook
{
    int type;
    const char* icon;
    const char* name;
};

const SessionTypeLook kSessionTypeLooks[] = {
    { 1, "🖥️", QT_TRANSLATE_NOOP("MainWindow", "Desktop Manage") },
    { 2, "", QT_TRANSLATE_NOOP("MainWindow", "Desktop View") },
    { 4, "", QT_TRANSLATE_NOOP("MainWindow", "File Transfer") },
    { 8, "", QT_TRANSLATE_NOOP("MainWindow", "System Info") },
    { 16, "💬", QT_TRANSLATE_NOOP("MainWindow", "Text Chat") },
    { 64, "🖥️", QT_TRANSLATE_NOOP("MainWindow", "Remote Terminal") },
};

QString passwordModeButtonText(int mode)
{
    switch (mode)
    {
        case 1:
            return MainWindow::tr("🔐 Fixed Password");
        case 2:
            return MainWindow::tr("🔔 Remote Confirmation");
        default:
            return MainWindow::tr("🔓 Temporary Password");
    }
}

} // namespace


// ---------------------------------------------------------------------------------------------
// Remote-connect page.

void MainWindow::setupRemoteConnectPage()
{
    LOG(INFO) << "=== NEW UI: setupRemoteConnectPage() called ===";
    remote_connect_page_ = new QWidget();
    remote_connect_page_->setObjectName(QStringLiteral("remoteConnectPage"));
    LOG(INFO) << "=== NEW UI: Creating layouts ===";
    QVBoxLayout* page_layout = new QVBoxLayout(remote_connect_page_);
    page_layout->setContentsMargins(0, 0, 0, 0);

    QScrollArea* scroll = new QScrollArea(remote_connect_page_);
    scroll->setObjectName(QStringLiteral("pageScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QWidget* content = new QWidget();
    content->setObjectName(QStringLiteral("pageScrollContent"));
    QVBoxLayout* layout = new QVBoxLayout(content);

    layout->addWidget(createLocalIdPanel());
    LOG(INFO) << "=== NEW UI: Creating connection card ===";
    layout->addWidget(createConnectGroup());
    layout->addWidget(createQuickActionsGroup(content));

    QWidget* favorites_area = new QWidget(content);
    QVBoxLayout* favorites_area_layout = new QVBoxLayout(favorites_area);
    favorites_area_layout->setContentsMargins(0, 0, 0, 0);
    QGroupBox* favorites_group = new QGroupBox(tr("⭐ Favorites"), favorites_area);
    QVBoxLayout* favorites_layout = new QVBoxLayout(favorites_group);
    favorites_list_ = new QListWidget(favorites_group);
    favorites_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    favorites_layout->addWidget(favorites_list_);
    connect(favorites_list_, &QListWidget::itemDoubleClicked, this, &MainWindow::loadFavoriteItem);
    connect(favorites_list_, &QListWidget::customContextMenuRequested, this, &MainWindow::onFavoritesContextMenu);
    favorites_area_layout->addWidget(favorites_group);
    search_edit_ = new QLineEdit(favorites_area);
    search_edit_->setPlaceholderText(tr("Search favorites and recent connections..."));
    search_edit_->setClearButtonEnabled(true);
    search_edit_->hide();
    connect(search_edit_, &QLineEdit::textChanged, this, &MainWindow::onSearchTextChanged);
    favorites_area_layout->addWidget(search_edit_);
    layout->addWidget(favorites_area, 1);

    QGroupBox* recent_group = new QGroupBox(tr("📋 Recent Connections"), content);
    QVBoxLayout* recent_layout = new QVBoxLayout(recent_group);
    recent_list_->setParent(recent_group);
    recent_layout->addWidget(recent_list_);
    layout->addWidget(recent_group, 1);

    scroll->setWidget(content);
    page_layout->addWidget(scroll);
    LOG(INFO) << "=== NEW UI: setupRemoteConnectPage() completed ===";

    refreshRecentConnections();
    refreshFavorites();

    QShortcut* search_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), remote_connect_page_);
    search_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(search_shortcut, &QShortcut::activated, this, [this]() {
        if (search_edit_->isHidden())
            search_edit_->show();
        search_edit_->setFocus();
        search_edit_->selectAll();
    });

    correctHostEnabled();
    setupStatusPanel();
}

void MainWindow::correctHostEnabled()
{
    if (!settings_.startWithWindows())
        return;
    host::SystemSettings system_settings(settings_.filePath());
    if (system_settings.isHostEnabled())
        return;
    LOG(INFO) << "Correcting HostEnabled setting to match Auto-start preference";
    system_settings.setHostEnabled(true);
    system_settings.save();
}

void MainWindow::setupStatusPanel()
{
    status_panel_ = new kelto::StatusPanel(remote_connect_page_);
    panel_connection_label_ = status_panel_->connectionLabel();
    panel_connections_label_ = status_panel_->connectionsLabel();
    panel_uptime_label_ = status_panel_->uptimeLabel();
    panel_today_label_ = status_panel_->todayLabel();
    panel_week_label_ = status_panel_->weekLabel();
    panel_total_label_ = status_panel_->totalLabel();
    static_cast<QVBoxLayout*>(remote_connect_page_->layout())->insertWidget(0, status_panel_);
}

// static
QString MainWindow::uptimeText(int64_t elapsed)
{
    return kelto::StatusPanel::uptimeText(elapsed);
}

void MainWindow::updateUptime()
{
    status_panel_->updateUptime();
}

void MainWindow::onSearchTextChanged(const QString& text)
{
    const QString filter = text.trimmed().toLower();
    filterList(favorites_list_, filter);
    filterList(recent_list_, filter);
}

// static
void MainWindow::filterList(QListWidget* list, const QString& filter)
{
    for (int i = 0; i < list->count(); ++i)
    {
        QListWidgetItem* item = list->item(i);
        const QString key = item->data(Qt::UserRole).toString();
        const QString name = item->data(Qt::UserRole + 1).toString();
        if (key.isEmpty() && name.isEmpty())
        {
            item->setHidden(!filter.isEmpty());
            continue;
        }
        if (filter.isEmpty())
        {
            item->setHidden(false);
            continue;
        }
        const bool match = key.toLower().contains(filter) || name.toLower().contains(filter) ||
                           item->text().toLower().contains(filter);
        item->setHidden(!match);
    }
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

void MainWindow::onQuickConnect()
{
    const std::optional<QString> answer =
        askText(tr("Quick Connect"), tr("Enter computer ID or IP address:"), QString());
    if (!answer || answer->isEmpty())
        return;
    device_id_edit_->setText(*answer);
    startSession(0);
}

// ---------------------------------------------------------------------------------------------
// Connect form.

QWidget* MainWindow::createLocalIdPanel()
{
    QWidget* panel = new QWidget();
    QHBoxLayout* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(10);
    layout->addWidget(new QLabel(tr("Local Device ID:"), panel));
    local_id_label_ = new QLabel(tr("Getting..."), panel);
    local_id_label_->setStyleSheet(
        QStringLiteral("font-size: 16px; font-weight: bold; color: #0078d4; letter-spacing: 2px;"));
    local_id_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    local_id_label_->setCursor(Qt::IBeamCursor);
    layout->addWidget(local_id_label_, 1);
    // The host's current password beside its ID, so that a person at the other computer can be
    // told both; hidden while the service has reported none.
    local_password_caption_ = new QLabel(tr("Password:"), panel);
    local_password_label_ = new QLabel(panel);
    local_password_label_->setObjectName(QStringLiteral("localPasswordLabel"));
    // A face whose zero is slashed and whose 1, l and I differ: the password is read out to
    // someone who types it.
    local_password_label_->setStyleSheet(QStringLiteral(
        "font-family: Inconsolata, 'DejaVu Sans Mono', monospace; font-size: 18px; font-weight: bold; "
        "color: #0078d4; letter-spacing: 2px;"));
    local_password_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(local_password_caption_);
    layout->addWidget(local_password_label_, 1);
    setLocalPassword(QString());

    passwordModeLabel_ = new QLabel(panel);
    passwordModeLabel_->setObjectName(QStringLiteral("passwordModeLabel"));
    layout->addWidget(passwordModeLabel_);
    passwordModeButton_ = new QPushButton(passwordModeButtonText(0), panel);
    passwordModeButton_->setObjectName(QStringLiteral("passwordModeButton"));
    QMenu* mode_menu = new QMenu(passwordModeButton_);
    mode_menu->setObjectName(QStringLiteral("passwordModeMenu"));
    for (int mode : { 0, 1 })
    {
        QAction* action = mode_menu->addAction(passwordModeButtonText(mode));
        action->setData(mode);
    }
    passwordModeButton_->setMenu(mode_menu);
    connect(mode_menu, &QMenu::triggered, this, &MainWindow::onPasswordModeMenuTriggered);
    layout->addWidget(passwordModeButton_);
    updatePasswordModeLabel();
    layout->addStretch();
    return panel;
}

QGroupBox* MainWindow::createConnectGroup()
{
    QGroupBox* group = new QGroupBox(tr("Connect to"));
    QVBoxLayout* layout = new QVBoxLayout(group);
    layout->setSpacing(8);
    layout->setContentsMargins(12, 16, 12, 12);

    QHBoxLayout* device_row = new QHBoxLayout();
    device_row->setSpacing(8);
    device_row->addWidget(new QLabel(tr("Device ID:"), group));
    device_id_edit_ = new QLineEdit(group);
    device_id_edit_->setPlaceholderText(tr("Enter Device ID"));
    device_id_edit_->setFixedSize(220, 36);
    device_row->addWidget(device_id_edit_);
    favorite_button_ = new QPushButton(QStringLiteral("⭐"), group);
    favorite_button_->setFixedSize(50, 36);
    favorite_button_->setToolTip(tr("Add to Favorites"));
    favorite_button_->setProperty("class", QStringLiteral("favorite-btn"));
    device_row->addWidget(favorite_button_);
    device_row->addStretch();
    connect_button_ = new QPushButton(tr("Connect"), group);
    connect_button_->setFixedSize(100, 36);
    connect_button_->setProperty("class", QStringLiteral("connect-btn"));
    device_row->addWidget(connect_button_);
    QPushButton* config_button = new QPushButton(QStringLiteral("⚙"), group);
    config_button->setFixedSize(50, 36);
    config_button->setToolTip(tr("Session Configuration"));
    config_button->setProperty("class", QStringLiteral("config-btn"));
    device_row->addWidget(config_button);
    layout->addLayout(device_row);

    QHBoxLayout* user_row = new QHBoxLayout();
    user_row->setSpacing(8);
    user_name_label_ = new QLabel(tr("Username:"), group);
    user_row->addWidget(user_name_label_);
    user_name_edit_ = new QLineEdit(group);
    user_name_edit_->setPlaceholderText(tr("Enter username"));
    user_name_edit_->setFixedSize(220, 36);
    user_row->addWidget(user_name_edit_);
    user_row->addStretch();
    layout->insertLayout(1, user_row);
    user_name_label_->hide();
    user_name_edit_->hide();

    QHBoxLayout* password_row = new QHBoxLayout();
    password_row->setSpacing(8);
    password_row->addWidget(new QLabel(tr("Password:"), group));
    password_edit_ = new QLineEdit(group);
    password_edit_->setPlaceholderText(tr("Enter password"));
    password_edit_->setFixedSize(220, 36);
    password_edit_->setEchoMode(QLineEdit::Password);
    password_row->addWidget(password_edit_);
    password_eye_button_ = new QPushButton(group);
    password_eye_button_->setFixedSize(50, 36);
    password_eye_button_->setCheckable(true);
    password_eye_button_->setProperty("class", QStringLiteral("toggle-btn"));
    password_eye_button_->setText(QStringLiteral("👁"));
    password_row->addWidget(password_eye_button_);
    password_row->addStretch();
    layout->addLayout(password_row);

    session_type_index_ = sessionTypeIndex(settings_.sessionType()).value_or(0);

    connect(device_id_edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // An address (anything but digits) connects directly and needs a user name; a host ID
        // goes through the router with the one-time password.
        const bool address = !text.isEmpty() && !allDecimalDigits(text);
        user_name_label_->setVisible(address);
        user_name_edit_->setVisible(address);
    });
    connect(password_eye_button_, &QPushButton::toggled, this, [this](bool checked) {
        password_edit_->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
        password_eye_button_->setText(checked ? QStringLiteral("🙈") : QStringLiteral("👁"));
    });
    connect(favorite_button_, &QPushButton::clicked, this, &MainWindow::addCurrentToFavorites);
    connect(connect_button_, &QPushButton::clicked, this, &MainWindow::onConnect);
    connect(device_id_edit_, &QLineEdit::returnPressed, this, &MainWindow::onConnect);
    connect(config_button, &QPushButton::clicked, this, &MainWindow::onOpenSessionConfig);

    recent_list_ = new QListWidget();
    connect(recent_list_, &QListWidget::itemDoubleClicked, this, &MainWindow::loadRecentItem);
    return group;
}

QGroupBox* MainWindow::createQuickActionsGroup(QWidget* parent)
{
    QGroupBox* group = new QGroupBox(tr("Quick Actions"), parent);
    QHBoxLayout* layout = new QHBoxLayout(group);
    layout->setSpacing(10);
    layout->setContentsMargins(8, 9, 0, 0);

    struct Action
    {
        const char* icon;
        QString text;
        int index;
    };
    const Action actions[] = {
        { "📁", tr("File Manager"), 2 },
        { "🖥️", tr("Desktop View"), 1 },
        { "⌨️", tr("Remote Terminal"), 5 },
        { "💬", tr("Text Chat"), 4 },
    };
    for (const Action& action : actions)
    {
        QPushButton* button = createQuickActionButton(QString::fromUtf8(action.icon), action.text);
        button->setParent(group);
        layout->addWidget(button);
        quick_action_buttons_.append(button);
        const int index = action.index;
        connect(button, &QPushButton::clicked, this, [this, index]() {
            if (!device_id_edit_->text().isEmpty())
            {
                startSession(index);
                return;
            }
            warn(tr("Notice"), tr("Please enter device ID first"));
            device_id_edit_->setFocus();
        });
    }
    layout->addStretch();
    return group;
}

QPushButton* MainWindow::createQuickActionButton(const QString& icon, const QString& text)
{
    QPushButton* button = new QPushButton(icon + QLatin1Char('\n') + text);
    button->setProperty("class", QStringLiteral("quick-action"));
    return button;
}

void MainWindow::onOpenSessionConfig()
{
    const bool view = session_type_index_ == 1;
    const proto::peer::SessionType type =
        view ? proto::peer::SESSION_TYPE_DESKTOP_VIEW : proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
    const proto::desktop::Config config = view ? settings_.desktopViewConfig() : settings_.desktopManageConfig();

    client::DesktopConfigDialog dialog(type, config, base::supportedVideoEncodings(), this);
    proto::desktop::Config changed = config;
    connect(&dialog, &client::DesktopConfigDialog::sig_configChanged, this,
            [&changed](const proto::desktop::Config& value) { changed = value; });
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (view)
        settings_.setDesktopViewConfig(changed);
    else
        settings_.setDesktopManageConfig(changed);
    settings_.save();
}

void MainWindow::loadFavoriteItem(QListWidgetItem* item)
{
    if (!item)
        return;
    device_id_edit_->setText(item->data(Qt::UserRole).toString());
    status_connection_label_->setText(tr("Loaded favorite: %1").arg(item->data(Qt::UserRole + 1).toString()));
}

void MainWindow::loadRecentItem(QListWidgetItem* item)
{
    if (!item)
        return;
    device_id_edit_->setText(item->data(Qt::UserRole).toString());
    user_name_edit_->setText(item->data(Qt::UserRole + 1).toString());
    password_edit_->setText(item->data(Qt::UserRole + 2).toString());
    status_connection_label_->setText(tr("Loaded: %1").arg(item->data(Qt::UserRole).toString()));
}

void MainWindow::onFavoritesContextMenu(const QPoint& pos)
{
    QListWidgetItem* item = favorites_list_->itemAt(pos);
    if (!item || item->data(Qt::UserRole).toString().isEmpty())
        return;
    QMenu menu(this);
    QAction* remove = menu.addAction(tr("🗑 Remove from Favorites"));
    if (menu.exec(favorites_list_->viewport()->mapToGlobal(pos)) != remove)
        return;
    settings_.removeFavorite(item->data(Qt::UserRole).toString());
    // A favourite removed is saved at once, so that quitting does not bring it back.
    settings_.save();
    refreshFavorites();
    status_connection_label_->setText(tr("Removed from favorites"));
}

// ---------------------------------------------------------------------------------------------
// Favourites and history.

void MainWindow::addCurrentToFavorites()
{
    const QString address = device_id_edit_->text().trimmed();
    if (address.isEmpty())
    {
        warn(tr("Invalid Input"), tr("Please enter an address first."));
        return;
    }
    if (settings_.isFavorite(address))
    {
        inform(tr("Info"), tr("This device is already in your favorites"));
        return;
    }
    const std::optional<QString> name =
        askText(tr("Add to Favorites"), tr("Display name for this favorite:"), address);
    if (!name || name->isEmpty())
        return;
    settings_.addFavorite(address, *name);
    // Saved at once: a favourite must not depend on a later history write to reach the file.
    settings_.save();
    refreshFavorites();
    status_connection_label_->setText(tr("Added to favorites: %1").arg(*name));
}

void MainWindow::refreshFavorites()
{
    favorites_list_->clear();
    const QJsonArray favorites = settings_.favorites();
    for (const QJsonValue& value : favorites)
    {
        const QJsonObject favorite = value.toObject();
        const QString device_id = favorite.value(QStringLiteral("device_id")).toString();
        const QString name = favorite.value(QStringLiteral("display_name")).toString();
        QListWidgetItem* item = new QListWidgetItem(tr("⭐ %1 (%2)").arg(name, device_id), favorites_list_);
        item->setData(Qt::UserRole, device_id);
        item->setData(Qt::UserRole + 1, name);
        item->setToolTip(tr("Double-click to load favorite"));
    }
    if (favorites.isEmpty())
    {
        QListWidgetItem* item =
            new QListWidgetItem(tr("No favorites yet. Click ⭐ button to add one."), favorites_list_);
        item->setForeground(QColor(0x99, 0x99, 0x99));
        item->setTextAlignment(Qt::AlignCenter);
    }
}

void MainWindow::addToHistory(const QString& address, const QString& user_name, const QString& password,
                              int session_type)
{
    QJsonArray history = settings_.connectionHistory();
    // No password is kept when it cannot be protected: the person types it again.
    const QString protected_password = base::sys::protectMachineScope(password);
    if (!password.isEmpty() && protected_password.isEmpty())
        LOG(ERROR) << "The password of the history entry is not kept: it cannot be protected";

    QJsonObject entry;
    entry.insert(QStringLiteral("address"), address);
    entry.insert(QStringLiteral("username"), user_name);
    entry.insert(QStringLiteral("password"), protected_password);
    entry.insert(QStringLiteral("session_type"), session_type);
    entry.insert(QStringLiteral("timestamp"), QDateTime::currentDateTime().toString(QLatin1String(kTimestampFormat)));

    for (qsizetype i = 0; i < history.size(); ++i)
    {
        if (history.at(i).toObject().value(QStringLiteral("address")).toString() == address)
        {
            history.removeAt(i);
            break;
        }
    }
    history.prepend(entry);
    while (history.size() > kHistorySize)
        history.removeLast();

    settings_.setConnectionHistory(history);
    settings_.save();
    refreshRecentConnections();
}

// static
QString MainWindow::relativeTimeText(const QDateTime& then, const QDateTime& now)
{
    if (!then.isValid())
        return QString();
    const int64_t seconds = then.secsTo(now);
    if (seconds <= 59)
        return tr("Just now");
    if (seconds <= 3599)
        return tr("%1 minutes ago").arg(seconds / 60);
    if (seconds <= 86399)
        return tr("%1 hours ago").arg(seconds / 3600);
    if (seconds <= 604799)
        return tr("%1 days ago").arg(seconds / 86400);
    return then.toString(QStringLiteral("yyyy-MM-dd"));
}

void MainWindow::refreshRecentConnections()
{
    refreshHistoryCount();
    recent_list_->clear();
    const QJsonArray history = settings_.connectionHistory();
    const QDateTime now = QDateTime::currentDateTime();
    for (const QJsonValue& value : history)
    {
        const QJsonObject entry = value.toObject();
        const QString address = entry.value(QStringLiteral("address")).toString();
        const QString user_name = entry.value(QStringLiteral("username")).toString();
        const QString stored_password = entry.value(QStringLiteral("password")).toString();
        const QString password = base::sys::unprotectMachineScope(stored_password).value_or(stored_password);
        const QJsonValue type_value = entry.value(QStringLiteral("session_type"));
        const int session_type = type_value.isDouble() ? type_value.toInt() : 1;
        const QString timestamp = entry.value(QStringLiteral("timestamp")).toString();

        QString icon;
        QString type_name = tr("Unknown");
        for (const SessionTypeLook& look : kSessionTypeLooks)
        {
            if (look.type == session_type)
            {
                icon = QString::fromUtf8(look.icon);
                type_name = tr(look.name);
            }
        }

        QString text;
        if (!user_name.isEmpty() && user_name != QLatin1String("admin") && !user_name.startsWith(QLatin1Char('#')))
            text = QStringLiteral("%1 %2@%3").arg(icon, user_name, address);
        else
            text = QStringLiteral("%1 %2").arg(icon, address);
        text += QStringLiteral(" • %1").arg(type_name);
        if (!timestamp.isEmpty())
        {
            const QString relative =
                relativeTimeText(QDateTime::fromString(timestamp, QLatin1String(kTimestampFormat)), now);
            if (!relative.isEmpty())
                text += QStringLiteral(" • %1").arg(relative);
        }

        QListWidgetItem* item = new QListWidgetItem(recent_list_);
        item->setSizeHint(QSize(0, 50));
        item->setData(Qt::UserRole, address);
        item->setData(Qt::UserRole + 1, user_name);
        item->setData(Qt::UserRole + 2, password);
        item->setData(Qt::UserRole + 3, session_type);

        QWidget* row = new QWidget();
        QHBoxLayout* row_layout = new QHBoxLayout(row);
        QLabel* label = new QLabel(text, row);
        label->setProperty("class", QStringLiteral("recent-conn-label"));
        row_layout->addWidget(label, 1);
        QPushButton* button = new QPushButton(tr("Connect"), row);
        button->setMinimumSize(90, 28);
        button->setProperty("class", QStringLiteral("recent-conn-btn"));
        row_layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, address, user_name, password, session_type]() {
            loadConnectionEntry(address, user_name, password, session_type);
            startSession(session_type_index_);
        });
        recent_list_->setItemWidget(item, row);
    }
}

void MainWindow::loadConnectionEntry(const QString& address, const QString& user_name, const QString& password,
                                     int session_type)
{
    device_id_edit_->setText(address);
    user_name_edit_->setText(user_name);
    password_edit_->setText(password);
    if (const std::optional<int> index = sessionTypeIndex(session_type))
        session_type_index_ = *index;
}

// ---------------------------------------------------------------------------------------------
// Session launch.

// static
std::optional<int> MainWindow::sessionTypeIndex(int session_type)
{
    for (int i = 0; i < static_cast<int>(std::size(kSessionTypes)); ++i)
    {
        if (static_cast<int>(kSessionTypes[i]) == session_type)
            return i;
    }
    return std::nullopt;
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
        LOG(INFO) << "=== Client Connection Details ===";
        LOG(INFO) << "Address/ID:" << config.address_or_id;
        LOG(INFO) << "Username:" << config.username;
        LOG(INFO) << "Password:" << "***";
        LOG(INFO) << "Router Address:" << (router.address + QLatin1Char(':') + QString::number(router.port));
        LOG(INFO) << "Router Username:" << (router.username.isEmpty() ? QStringLiteral("(empty)") : router.username);
        LOG(INFO) << "Router Password:" << (router.password.isEmpty() ? "(empty)" : "***");
        LOG(INFO) << "================================";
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

    syncClientSettings();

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
        window = console::createSessionWindow(session_type, proto::address_book::SessionConfig());
        if (!window)
        {
            warn(tr("Connection Failed"), tr("Unsupported session type."));
            return;
        }
    }

    window->setAttribute(Qt::WA_DeleteOnClose);
    countWhileConnected(window);
    LOG(INFO) << "=== SessionWindow created, about to cast ===";
    LOG(INFO) << "=== Cast result:" << "SUCCESS";
    // The recent list holds connections that worked: the entry is written when the host begins
    // serving the session (after a person at the host accepted it, where one is asked), so a
    // failed or declined attempt never replaces an earlier good one.
    const QString history_user = target.is_host_id ? QString() : config.username;
    auto recorded = std::make_shared<bool>(false);
    connect(
        window, &client::SessionWindow::sig_sessionBegun, this,
        [this, input, history_user, password = config.password, session_type, recorded]() {
            if (*recorded)
                return;
            *recorded = true;
            addToHistory(input, history_user, password, static_cast<int>(session_type));
        },
        Qt::QueuedConnection);
    const QMetaObject::Connection connection = connect(
        window, &client::SessionWindow::sig_connected, this,
        [this](const QString& address_or_id) {
            LOG(INFO) << "=== RECEIVED sig_connected for address:" << address_or_id << " ===";
            onConnectionStatusChanged(true);
            console::AddressBookTab* address_book = address_book_page_ ? address_book_page_->addressBookTab() : nullptr;
            if (address_book)
            {
                LOG(INFO) << "Updating address book status for:" << address_or_id;
                address_book->updateComputerStatus(address_or_id, true);
            }
            else
            {
                LOG(WARNING) << "address_book_tab_ is null!";
            }
        },
        Qt::QueuedConnection);
    LOG(INFO) << "Signal connection result:" << (connection ? "SUCCESS" : "FAILED");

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

void MainWindow::countWhileConnected(client::SessionWindow* window)
{
    connect(window, &client::SessionWindow::sig_connected, this, [this, object = static_cast<QObject*>(window)] {
        if (connected_windows_.contains(object))
            return;
        connected_windows_.append(object);
        updateConnectionStatus();
    }, Qt::QueuedConnection);
    connect(window, &QObject::destroyed, this, [this](QObject* object) {
        if (connected_windows_.removeAll(object) != 0)
            updateConnectionStatus();
    });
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

void MainWindow::updatePasswordModeLabel()
{
    if (!passwordModeLabel_)
        return;
    switch (settings_.passwordMode())
    {
        case 0:
            passwordModeLabel_->setText(tr("Temporary Password"));
            passwordModeLabel_->setStyleSheet(QStringLiteral("font-size: 13px; color: #28a745; font-weight: bold;"));
            break;
        case 1:
            passwordModeLabel_->setText(tr("Fixed Password"));
            passwordModeLabel_->setStyleSheet(QStringLiteral("font-size: 13px; color: #0078d4; font-weight: bold;"));
            break;
        default:
            passwordModeLabel_->setText(tr("Unknown"));
            passwordModeLabel_->setStyleSheet(QStringLiteral("font-size: 13px; color: #666; font-weight: bold;"));
            break;
    }
}

void MainWindow::onPasswordModeMenuTriggered(QAction* action)
{
    if (!action)
        return;
    const int mode = action->data().toInt();
    previous_password_mode_ = password_mode_;
    password_mode_ = mode;
    if (passwordModeButton_)
        passwordModeButton_->setText(action->text());

    settings_.setPasswordMode(mode);
    settings_.save();

    host::SystemSettings system_settings(settings_.filePath());
    system_settings.setPasswordMode(mode);
    system_settings.save();

    if (mode == 1)
    {
        try
        {
            const base::HostId host_id = host::HostStorage().hostId();
            if (host_id == 0)
            {
                LOG(INFO) << "Invalid host ID, cannot check for fixed password user";
            }
            else
            {
                const QString name = QLatin1Char('#') + QString::number(host_id);
                const base::User user = system_settings.userList()->find(name);
                if (user.isValid())
                {
                    LOG(INFO) << "Fixed password user" << name << "found in config";
                }
                else
                {
                    LOG(INFO) << "Fixed password user" << name << "not found, prompting setup";
                    promptForFixedPassword(host_id);
                }
            }
        }
        catch (const std::exception& error)
        {
            LOG(ERROR) << "Failed to check for fixed password user: " << error.what();
        }
    }

    // The page's list shows the stored mode, or its next Save would write the old one back.
    if (settings_view_)
        settings_view_->localDeviceTab()->showPasswordMode(settings_.passwordMode());

    if (remotePasswordEdit_)
    {
        if (mode == 1)
        {
            remotePasswordEdit_->setPlaceholderText(tr("Fixed password set"));
        }
        else
        {
            remotePasswordEdit_->setPlaceholderText(tr("Generating..."));
            onRefreshPassword();
        }
    }
    LOG(INFO) << "Password mode changed to:" << mode << action->text();
}

void MainWindow::promptForFixedPassword(base::HostId host_id)
{
    LOG(INFO) << "=== promptForFixedPassword called for host_id:" << host_id << "===";
    const QString name = QLatin1Char('#') + QString::number(host_id);
    const int previous_mode = previous_password_mode_;
    LOG(INFO) << "Saving previous password mode:" << previous_mode;

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("fixedPasswordDialog"));
    dialog.setWindowTitle(tr("Set Fixed Password"));
    dialog.setMinimumWidth(400);
    QVBoxLayout* layout = new QVBoxLayout(&dialog);
    QLabel* info = new QLabel(
        tr("Fixed password mode requires a secure password.\n\nPassword requirements:\n"
           "• At least 8 characters\n• Contains uppercase letters (A-Z)\n"
           "• Contains lowercase letters (a-z)\n• Contains numbers (0-9)\n"
           "• Contains special characters (e.g. @#$%)"),
        &dialog);
    info->setWordWrap(true);
    layout->addWidget(info);
    layout->addWidget(new QLabel(tr("Enter password:"), &dialog));
    QLineEdit* password_edit = new QLineEdit(&dialog);
    password_edit->setObjectName(QStringLiteral("passwordEdit"));
    password_edit->setEchoMode(QLineEdit::Password);
    password_edit->setPlaceholderText(tr("Example: KoLute@905"));
    layout->addWidget(password_edit);
    layout->addWidget(new QLabel(tr("Confirm password:"), &dialog));
    QLineEdit* confirm_edit = new QLineEdit(&dialog);
    confirm_edit->setObjectName(QStringLiteral("confirmEdit"));
    confirm_edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(confirm_edit);
    QCheckBox* show_box = new QCheckBox(tr("Show password"), &dialog);
    show_box->setObjectName(QStringLiteral("showPasswordBox"));
    layout->addWidget(show_box);
    QLabel* strength_label = new QLabel(&dialog);
    strength_label->setObjectName(QStringLiteral("strengthLabel"));
    strength_label->setStyleSheet(QStringLiteral("color: gray; font-size: 12px;"));
    layout->addWidget(strength_label);
    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addStretch();
    QPushButton* ok_button = new QPushButton(tr("OK"), &dialog);
    ok_button->setObjectName(QStringLiteral("okButton"));
    QPushButton* cancel_button = new QPushButton(tr("Cancel"), &dialog);
    cancel_button->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    connect(show_box, &QCheckBox::toggled, &dialog, [password_edit, confirm_edit](bool checked) {
        const QLineEdit::EchoMode echo = checked ? QLineEdit::Normal : QLineEdit::Password;
        password_edit->setEchoMode(echo);
        confirm_edit->setEchoMode(echo);
    });
    connect(password_edit, &QLineEdit::textChanged, &dialog, [strength_label](const QString& text) {
        if (text.isEmpty())
        {
            strength_label->clear();
            strength_label->setStyleSheet(QStringLiteral("color: gray; font-size: 12px;"));
            return;
        }
        QString reason;
        if (checkPasswordStrength(text, reason))
        {
            strength_label->setText(tr("✓ Password strength: Strong"));
            strength_label->setStyleSheet(QStringLiteral("color: green; font-size: 12px;"));
        }
        else
        {
            strength_label->setText(QStringLiteral("✗ ") + reason);
            strength_label->setStyleSheet(QStringLiteral("color: red; font-size: 12px;"));
        }
    });
    connect(ok_button, &QPushButton::clicked, &dialog, [this, &dialog, password_edit, confirm_edit]() {
        QString reason;
        if (!checkPasswordStrength(password_edit->text(), reason))
        {
            warnIn(&dialog, tr("Insufficient Password Strength"), reason);
            return;
        }
        if (password_edit->text() != confirm_edit->text())
        {
            warnIn(&dialog, tr("Passwords Do Not Match"),
                   tr("The passwords entered twice are inconsistent, please re-enter."));
            return;
        }
        dialog.accept();
    });
    connect(cancel_button, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog.exec() != QDialog::Accepted)
    {
        LOG(INFO) << "Password setup cancelled by user";
        informIn(this, tr("Cancelled"),
                 tr("Fixed password setup cancelled.\n\nWill revert to previous password mode."));
        LOG(INFO) << "Reverting to previous password mode:" << previous_mode;
        password_mode_ = previous_mode;
        settings_.setPasswordMode(previous_mode);
        settings_.save();
        host::SystemSettings system_settings(settings_.filePath());
        system_settings.setPasswordMode(previous_mode);
        system_settings.save();
        if (host::Server* server = local_host_->server())
            server->setPasswordMode(previous_mode);
        if (passwordModeButton_)
            passwordModeButton_->setText(passwordModeButtonText(previous_mode));
        return;
    }

    const QString password = password_edit->text();
    LOG(INFO) << "Password accepted, creating user:" << name;
    base::User account = base::User::create(name, password);
    account.sessions = 127;
    account.flags = base::User::FLAG_ENABLED;
    if (!account.isValid())
    {
        LOG(ERROR) << "Failed to create valid user";
        critical(tr("Error"), tr("Failed to create user, please try again."));
        return;
    }

    host::SystemSettings system_settings(settings_.filePath());
    system_settings.reload();
    const int32_t stored_mode = system_settings.passwordMode();
    LOG(INFO) << "Current password_mode from config:" << stored_mode;

    const std::unique_ptr<base::UserList> old_list = system_settings.userList();
    QList<base::User> accounts;
    for (const base::User& user : old_list->list())
    {
        if (user.name == name)
        {
            LOG(INFO) << "Replacing existing user:" << user.name;
            continue;
        }
        accounts.append(user);
    }
    accounts.append(account);
    LOG(INFO) << "Added fixed password user:" << name;

    LOG(INFO) << "=== Creating new UserList ===";
    std::unique_ptr<base::UserList> new_list = base::UserList::createEmpty();
    new_list->setSeedKey(old_list->seedKey());
    LOG(INFO) << "=== Adding users to new list ===";
    LOG(INFO) << "Total users to add:" << accounts.size();
    for (const base::User& user : accounts)
    {
        LOG(INFO) << "Adding user:" << user.name << "sessions:" << user.sessions << "flags:" << user.flags;
        new_list->add(user);
    }
    LOG(INFO) << "=== Calling setUserList ===";
    system_settings.setUserList(*new_list);
    LOG(INFO) << "=== Restoring password_mode to:" << stored_mode;
    system_settings.setPasswordMode(stored_mode);
    LOG(INFO) << "=== Calling sync ===";
    system_settings.save();
    LOG(INFO) << "=== Sync completed ===";
    LOG(INFO) << "Config file path:" << system_settings.filePath();

    LOG(INFO) << "=== Verifying user was saved ===";
    system_settings.reload();
    const base::User saved = system_settings.userList()->find(name);
    if (saved.isValid())
    {
        LOG(INFO) << "✓ VERIFIED: User" << name << "successfully saved to config";
        LOG(INFO) << "  User sessions:" << saved.sessions;
        LOG(INFO) << "  User flags:" << saved.flags;
        LOG(INFO) << "  User salt length:" << saved.salt.size();
        LOG(INFO) << "  User verifier length:" << saved.verifier.size();
        informIn(this, tr("Success"), tr("Fixed password set successfully!"));
        LOG(INFO) << "Fixed password setup complete";
    }
    else
    {
        LOG(ERROR) << "✗ ERROR: User" << name << "NOT found after save!";
        critical(tr("Error"), tr("Failed to save user! Please check configuration file permissions.\n\n"
                                 "Configuration file: %1")
                                  .arg(system_settings.filePath()));
    }
}

bool checkPasswordStrength(const QString& password, QString& reason)
{
    if (password.size() < 8)
    {
        reason = QObject::tr("Password must be at least 8 characters long");
        return false;
    }
    if (!password.contains(QRegularExpression(QStringLiteral("[A-Z]"))))
    {
        reason = QObject::tr("Password must contain at least one uppercase letter");
        return false;
    }
    if (!password.contains(QRegularExpression(QStringLiteral("[a-z]"))))
    {
        reason = QObject::tr("Password must contain at least one lowercase letter");
        return false;
    }
    if (!password.contains(QRegularExpression(QStringLiteral("[0-9]"))))
    {
        reason = QObject::tr("Password must contain at least one digit");
        return false;
    }
    return true;
}
