#include "all_in_one/connect_page.h"

#include "all_in_one/all_in_one_settings.h"
#include "all_in_one/status_panel.h"
#include "base/codec/video_codecs.h"
#include "base/host_port.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/machine_data_protection.h"
#include "client/desktop/desktop_config_dialog.h"
#include "proto/peer.pb.h"

#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace kelto {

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
    { 1, "🖥️", QT_TRANSLATE_NOOP("kelto::ConnectPage", "Desktop Manage") },
    { 2, "", QT_TRANSLATE_NOOP("kelto::ConnectPage", "Desktop View") },
    { 4, "", QT_TRANSLATE_NOOP("kelto::ConnectPage", "File Transfer") },
    { 8, "", QT_TRANSLATE_NOOP("kelto::ConnectPage", "System Info") },
    { 16, "💬", QT_TRANSLATE_NOOP("kelto::ConnectPage", "Text Chat") },
    { 64, "🖥️", QT_TRANSLATE_NOOP("kelto::ConnectPage", "Remote Terminal") },
};

QPushButton* createQuickActionButton(const QString& icon, const QString& text)
{
    QPushButton* button = new QPushButton(icon + QLatin1Char('\n') + text);
    button->setProperty("class", QStringLiteral("quick-action"));
    return button;
}

} // namespace

ConnectPage::ConnectPage(AllInOneSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings)
{
    LOG(INFO) << "=== NEW UI: setupRemoteConnectPage() called ===";
    setObjectName(QStringLiteral("remoteConnectPage"));
    // The window's style sheet paints the page as it would a plain widget.
    setAttribute(Qt::WA_StyledBackground);
    LOG(INFO) << "=== NEW UI: Creating layouts ===";
    QVBoxLayout* page_layout = new QVBoxLayout(this);
    page_layout->setContentsMargins(0, 0, 0, 0);

    QScrollArea* scroll = new QScrollArea(this);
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
    connect(favorites_list_, &QListWidget::itemDoubleClicked, this, &ConnectPage::loadFavoriteItem);
    connect(favorites_list_, &QListWidget::customContextMenuRequested, this, &ConnectPage::onFavoritesContextMenu);
    favorites_area_layout->addWidget(favorites_group);
    search_edit_ = new QLineEdit(favorites_area);
    search_edit_->setPlaceholderText(tr("Search favorites and recent connections..."));
    search_edit_->setClearButtonEnabled(true);
    search_edit_->hide();
    connect(search_edit_, &QLineEdit::textChanged, this, &ConnectPage::onSearchTextChanged);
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

    QShortcut* search_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    search_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(search_shortcut, &QShortcut::activated, this, [this]() {
        if (search_edit_->isHidden())
            search_edit_->show();
        search_edit_->setFocus();
        search_edit_->selectAll();
    });

    status_panel_ = new StatusPanel(this);
    page_layout->insertWidget(0, status_panel_);
}

ConnectPage::~ConnectPage() = default;

void ConnectPage::message(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    if (messenger_)
        messenger_(icon, title, text);
    else if (icon == QMessageBox::Information)
        QMessageBox::information(this, title, text);
    else
        QMessageBox::warning(this, title, text);
}

std::optional<QString> ConnectPage::askText(const QString& title, const QString& label, const QString& text)
{
    if (text_prompt_)
        return text_prompt_(title, label, text);
    bool ok = false;
    const QString answer = QInputDialog::getText(this, title, label, QLineEdit::Normal, text, &ok);
    if (!ok)
        return std::nullopt;
    return answer;
}

void ConnectPage::setHostId(const QString& text)
{
    DCHECK_ON_OWN_THREAD(this);
    local_id_label_->setText(text);
}

void ConnectPage::setHostIdToolTip(const QString& text)
{
    DCHECK_ON_OWN_THREAD(this);
    local_id_label_->setToolTip(text);
}

void ConnectPage::setLocalPassword(const QString& password)
{
    DCHECK_ON_OWN_THREAD(this);
    local_password_label_->setText(password);
    local_password_caption_->setVisible(!password.isEmpty());
    local_password_label_->setVisible(!password.isEmpty());
}

void ConnectPage::onSearchTextChanged(const QString& text)
{
    const QString filter = text.trimmed().toLower();
    filterList(favorites_list_, filter);
    filterList(recent_list_, filter);
}

// static
void ConnectPage::filterList(QListWidget* list, const QString& filter)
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

void ConnectPage::onQuickConnect()
{
    const std::optional<QString> answer =
        askText(tr("Quick Connect"), tr("Enter computer ID or IP address:"), QString());
    if (!answer || answer->isEmpty())
        return;
    device_id_edit_->setText(*answer);
    requestSession(0);
}

// ---------------------------------------------------------------------------------------------
// Connect form.

QWidget* ConnectPage::createLocalIdPanel()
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

    password_mode_label_ = new QLabel(panel);
    password_mode_label_->setObjectName(QStringLiteral("passwordModeLabel"));
    layout->addWidget(password_mode_label_);
    password_mode_button_ = new QPushButton(panel);
    password_mode_button_->setObjectName(QStringLiteral("passwordModeButton"));
    layout->addWidget(password_mode_button_);
    layout->addStretch();
    return panel;
}

QGroupBox* ConnectPage::createConnectGroup()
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
    connect(favorite_button_, &QPushButton::clicked, this, &ConnectPage::addCurrentToFavorites);
    connect(connect_button_, &QPushButton::clicked, this, &ConnectPage::onConnect);
    connect(device_id_edit_, &QLineEdit::returnPressed, this, &ConnectPage::onConnect);
    connect(config_button, &QPushButton::clicked, this, &ConnectPage::onOpenSessionConfig);

    recent_list_ = new QListWidget();
    connect(recent_list_, &QListWidget::itemDoubleClicked, this, &ConnectPage::loadRecentItem);
    return group;
}

QGroupBox* ConnectPage::createQuickActionsGroup(QWidget* parent)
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
                requestSession(index);
                return;
            }
            message(QMessageBox::Warning, tr("Notice"), tr("Please enter device ID first"));
            device_id_edit_->setFocus();
        });
    }
    layout->addStretch();
    return group;
}

void ConnectPage::onOpenSessionConfig()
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

void ConnectPage::loadFavoriteItem(QListWidgetItem* item)
{
    if (!item)
        return;
    device_id_edit_->setText(item->data(Qt::UserRole).toString());
    Q_EMIT sig_statusMessage(tr("Loaded favorite: %1").arg(item->data(Qt::UserRole + 1).toString()));
}

void ConnectPage::loadRecentItem(QListWidgetItem* item)
{
    if (!item)
        return;
    device_id_edit_->setText(item->data(Qt::UserRole).toString());
    user_name_edit_->setText(item->data(Qt::UserRole + 1).toString());
    password_edit_->setText(item->data(Qt::UserRole + 2).toString());
    Q_EMIT sig_statusMessage(tr("Loaded: %1").arg(item->data(Qt::UserRole).toString()));
}

void ConnectPage::onFavoritesContextMenu(const QPoint& pos)
{
    DCHECK_ON_OWN_THREAD(this);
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
    Q_EMIT sig_statusMessage(tr("Removed from favorites"));
}

// ---------------------------------------------------------------------------------------------
// Favourites and history.

void ConnectPage::addCurrentToFavorites()
{
    DCHECK_ON_OWN_THREAD(this);
    const QString address = device_id_edit_->text().trimmed();
    if (address.isEmpty())
    {
        message(QMessageBox::Warning, tr("Invalid Input"), tr("Please enter an address first."));
        return;
    }
    if (settings_.isFavorite(address))
    {
        message(QMessageBox::Information, tr("Info"), tr("This device is already in your favorites"));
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
    Q_EMIT sig_statusMessage(tr("Added to favorites: %1").arg(*name));
}

void ConnectPage::refreshFavorites()
{
    DCHECK_ON_OWN_THREAD(this);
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

void ConnectPage::addToHistory(const QString& address, const QString& user_name, const QString& password,
                               int session_type)
{
    DCHECK_ON_OWN_THREAD(this);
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
QString ConnectPage::relativeTimeText(const QDateTime& then, const QDateTime& now)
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

void ConnectPage::refreshRecentConnections()
{
    DCHECK_ON_OWN_THREAD(this);
    Q_EMIT sig_historyChanged();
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
            requestSession(session_type_index_);
        });
        recent_list_->setItemWidget(item, row);
    }
}

void ConnectPage::loadConnectionEntry(const QString& address, const QString& user_name, const QString& password,
                                      int session_type)
{
    DCHECK_ON_OWN_THREAD(this);
    device_id_edit_->setText(address);
    user_name_edit_->setText(user_name);
    password_edit_->setText(password);
    if (const std::optional<int> index = sessionTypeIndex(session_type))
        session_type_index_ = *index;
}

// ---------------------------------------------------------------------------------------------
// Session launch.

// static
std::optional<int> ConnectPage::sessionTypeIndex(int session_type)
{
    for (int i = 0; i < static_cast<int>(std::size(kSessionTypes)); ++i)
    {
        if (static_cast<int>(kSessionTypes[i]) == session_type)
            return i;
    }
    return std::nullopt;
}

// static
ConnectPage::Target ConnectPage::classifyInput(const QString& text)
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

void ConnectPage::onConnect()
{
    requestSession(0);
}

void ConnectPage::requestSession(int session_type_index)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "=== startSession() called with type index:" << session_type_index;

    QString input = device_id_edit_->text().trimmed();
    input.replace(QChar(0xFF1A), QLatin1Char(':'));
    LOG(INFO) << "Input:" << input;

    if (input.isEmpty())
    {
        message(QMessageBox::Warning, tr("Invalid Input"), tr("Please enter computer ID or IP address"));
        return;
    }

    const Target target = classifyInput(input);
    client::Config config;

    if (target.is_host_id)
    {
        if (!settings_.isRouterEnabled() || settings_.routerAddress().isEmpty() || settings_.routerPort() == 0)
        {
            message(QMessageBox::Warning, tr("Warning"),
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
            message(QMessageBox::Warning, tr("Warning"), tr("Please enter temporary password!"));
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
            message(QMessageBox::Warning, tr("Warning"), tr("Invalid computer address"));
            device_id_edit_->setFocus();
            return;
        }
        config.address_or_id = target.host;
        config.port = target.port;
        config.username = user_name_edit_->text().trimmed();
        config.password = password_edit_->text();
        if (config.username.isEmpty() || config.password.isEmpty())
        {
            message(QMessageBox::Warning, tr("Warning"), tr("Direct connection requires username and password!"));
            return;
        }
    }

    if (session_type_index < 0 || session_type_index > 5)
        session_type_index = 0;
    const uint32_t session_type = kSessionTypes[session_type_index];
    config.session_type = session_type;
    config.display_name = settings_.displayName();

    // The recent list keeps what was typed; a host ID is reached with its one-time password, so
    // no user name is kept for it.
    SessionRequest request;
    request.config = config;
    request.history_address = input;
    request.history_user = target.is_host_id ? QString() : config.username;
    Q_EMIT sig_sessionRequested(request);
}

} // namespace kelto
