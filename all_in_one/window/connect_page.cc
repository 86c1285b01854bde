#include "all_in_one/window/connect_page.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "all_in_one/window/status_panel.h"
#include "base/codec/video_codecs.h"
#include "base/host_port.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/machine_data_protection.h"
#include "base/sys/process_table.h"
#include "client/desktop/desktop_config_dialog.h"
#include "client/desktop/session_windows.h"
#include "common/session_type.h"
#include "proto/peer.pb.h"

#include "ui_connect_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace kelto {

namespace {

constexpr uint16_t kDefaultHostPort = client::Config::kDefaultHostPort;

// Session types by the index the connect form's buttons pass: the types a client window opens,
// in the pickers' order.
const std::vector<uint32_t>& formSessionTypes()
{
    static const std::vector<uint32_t> types = []() {
        std::vector<uint32_t> result;
        for (const common::SessionTypeInfo* info : common::accountSessionTypes())
        {
            const client::SessionWindowType* window = client::findSessionWindowType(info->type);
            if (window && window->from_client_window)
                result.push_back(static_cast<uint32_t>(info->type));
        }
        return result;
    }();
    return types;
}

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

} // namespace

ConnectPage::ConnectPage(AllInOneSettings& settings, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::ConnectPage>()),
      settings_(settings)
{
    LOG(INFO) << "=== NEW UI: setupRemoteConnectPage() called ===";
    ui_->setupUi(this);
    // The window's style sheet paints the page as it would a plain widget.
    setAttribute(Qt::WA_StyledBackground);

    // The host's current password beside its ID, so that a person at the other computer can be
    // told both; hidden while the service has reported none. Its face has a slashed zero and a
    // 1, l and I that differ: the password is read out to someone who types it.
    setLocalPassword(QString());

    // An address (anything but digits) connects directly and needs a user name; a host ID goes
    // through the router with the one-time password.
    ui_->connectUserNameLabel->hide();
    ui_->connectUserNameEdit->hide();
    session_type_index_ = sessionTypeIndex(settings_.sessionType()).value_or(0);
    connect(ui_->deviceIdEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        const bool address = !text.isEmpty() && !allDecimalDigits(text);
        ui_->connectUserNameLabel->setVisible(address);
        ui_->connectUserNameEdit->setVisible(address);
    });
    connect(ui_->passwordEyeButton, &QPushButton::toggled, this, [this](bool checked) {
        ui_->connectPasswordEdit->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
        ui_->passwordEyeButton->setText(checked ? QStringLiteral("🙈") : QStringLiteral("👁"));
    });
    connect(ui_->favoriteButton, &QPushButton::clicked, this, &ConnectPage::addCurrentToFavorites);
    connect(ui_->connectButton, &QPushButton::clicked, this, &ConnectPage::onConnect);
    connect(ui_->deviceIdEdit, &QLineEdit::returnPressed, this, &ConnectPage::onConnect);
    connect(ui_->connectPasswordEdit, &QLineEdit::returnPressed, this, &ConnectPage::onConnect);
    connect(ui_->configButton, &QPushButton::clicked, this, &ConnectPage::onOpenSessionConfig);
    connect(ui_->recentList, &QListWidget::itemDoubleClicked, this, &ConnectPage::loadRecentItem);

    struct QuickAction
    {
        QPushButton* button;
        const char* icon;
        QString text;
        int index;
    };
    const QuickAction actions[] = {
        { ui_->fileManagerButton, "📁", tr("File Manager"), 2 },
        { ui_->desktopViewButton, "🖥️", tr("Desktop View"), 1 },
        { ui_->terminalButton, "⌨️", tr("Remote Terminal"), 5 },
        { ui_->textChatButton, "💬", tr("Text Chat"), 4 },
    };
    for (const QuickAction& action : actions)
    {
        action.button->setText(QString::fromUtf8(action.icon) + QLatin1Char('\n') + action.text);
        const int index = action.index;
        connect(action.button, &QPushButton::clicked, this, [this, index]() {
            if (!ui_->deviceIdEdit->text().isEmpty())
            {
                requestSession(index);
                return;
            }
            message(QMessageBox::Warning, tr("Notice"), tr("Please enter device ID first"));
            ui_->deviceIdEdit->setFocus();
        });
    }

    connect(ui_->favoritesList, &QListWidget::itemDoubleClicked, this, &ConnectPage::loadFavoriteItem);
    connect(ui_->favoritesList, &QListWidget::customContextMenuRequested, this, &ConnectPage::onFavoritesContextMenu);
    ui_->searchEdit->hide();
    connect(ui_->searchEdit, &QLineEdit::textChanged, this, &ConnectPage::onSearchTextChanged);
    LOG(INFO) << "=== NEW UI: setupRemoteConnectPage() completed ===";

    refreshRecentConnections();
    refreshFavorites();

    QShortcut* search_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    search_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(search_shortcut, &QShortcut::activated, this, [this]() {
        if (ui_->searchEdit->isHidden())
            ui_->searchEdit->show();
        ui_->searchEdit->setFocus();
        ui_->searchEdit->selectAll();
    });

    status_panel_ = new StatusPanel(this);
    ui_->pageLayout->insertWidget(0, status_panel_);
}

ConnectPage::~ConnectPage() = default;

QLineEdit* ConnectPage::deviceIdEdit() const { return ui_->deviceIdEdit; }
QLineEdit* ConnectPage::userNameEdit() const { return ui_->connectUserNameEdit; }
QLabel* ConnectPage::userNameLabel() const { return ui_->connectUserNameLabel; }
QLineEdit* ConnectPage::passwordEdit() const { return ui_->connectPasswordEdit; }
QPushButton* ConnectPage::passwordEyeButton() const { return ui_->passwordEyeButton; }
QPushButton* ConnectPage::connectButton() const { return ui_->connectButton; }
QPushButton* ConnectPage::favoriteButton() const { return ui_->favoriteButton; }
QList<QPushButton*> ConnectPage::quickActionButtons() const
{
    return { ui_->fileManagerButton, ui_->desktopViewButton, ui_->terminalButton, ui_->textChatButton };
}
QLabel* ConnectPage::localIdLabel() const { return ui_->localIdLabel; }
QLabel* ConnectPage::localPasswordLabel() const { return ui_->localPasswordLabel; }
QListWidget* ConnectPage::favoritesList() const { return ui_->favoritesList; }
QListWidget* ConnectPage::recentList() const { return ui_->recentList; }
QLineEdit* ConnectPage::searchEdit() const { return ui_->searchEdit; }
QLabel* ConnectPage::passwordModeLabel() const { return ui_->passwordModeLabel; }
QPushButton* ConnectPage::passwordModeButton() const { return ui_->passwordModeButton; }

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
    ui_->localIdLabel->setText(text);
}

void ConnectPage::setHostIdToolTip(const QString& text)
{
    DCHECK_ON_OWN_THREAD(this);
    ui_->localIdLabel->setToolTip(text);
}

void ConnectPage::setLocalPassword(const QString& password)
{
    DCHECK_ON_OWN_THREAD(this);
    ui_->localPasswordLabel->setText(password);
    ui_->localPasswordCaption->setVisible(!password.isEmpty());
    ui_->localPasswordLabel->setVisible(!password.isEmpty());
}

void ConnectPage::onSearchTextChanged(const QString& text)
{
    const QString filter = text.trimmed().toLower();
    filterList(ui_->favoritesList, filter);
    filterList(ui_->recentList, filter);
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
    ui_->deviceIdEdit->setText(*answer);
    requestSession(0);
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
    ui_->deviceIdEdit->setText(item->data(Qt::UserRole).toString());
    Q_EMIT sig_statusMessage(tr("Loaded favorite: %1").arg(item->data(Qt::UserRole + 1).toString()));
}

void ConnectPage::loadRecentItem(QListWidgetItem* item)
{
    if (!item)
        return;
    ui_->deviceIdEdit->setText(item->data(Qt::UserRole).toString());
    ui_->connectUserNameEdit->setText(item->data(Qt::UserRole + 1).toString());
    ui_->connectPasswordEdit->setText(item->data(Qt::UserRole + 2).toString());
    Q_EMIT sig_statusMessage(tr("Loaded: %1").arg(item->data(Qt::UserRole).toString()));
}

void ConnectPage::onFavoritesContextMenu(const QPoint& pos)
{
    DCHECK_ON_OWN_THREAD(this);
    QListWidgetItem* item = ui_->favoritesList->itemAt(pos);
    if (!item || item->data(Qt::UserRole).toString().isEmpty())
        return;
    QMenu menu(this);
    QAction* remove = menu.addAction(tr("🗑 Remove from Favorites"));
    if (menu.exec(ui_->favoritesList->viewport()->mapToGlobal(pos)) != remove)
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
    const QString address = ui_->deviceIdEdit->text().trimmed();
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
    ui_->favoritesList->clear();
    const QJsonArray favorites = settings_.favorites();
    for (const QJsonValue& value : favorites)
    {
        const QJsonObject favorite = value.toObject();
        const QString device_id = favorite.value(QStringLiteral("device_id")).toString();
        const QString name = favorite.value(QStringLiteral("display_name")).toString();
        QListWidgetItem* item = new QListWidgetItem(tr("⭐ %1 (%2)").arg(name, device_id), ui_->favoritesList);
        item->setData(Qt::UserRole, device_id);
        item->setData(Qt::UserRole + 1, name);
        item->setToolTip(tr("Double-click to load favorite"));
    }
    if (favorites.isEmpty())
    {
        QListWidgetItem* item =
            new QListWidgetItem(tr("No favorites yet. Click ⭐ button to add one."), ui_->favoritesList);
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
    ui_->recentList->clear();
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

        QListWidgetItem* item = new QListWidgetItem(ui_->recentList);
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
        ui_->recentList->setItemWidget(item, row);
    }
}

void ConnectPage::loadConnectionEntry(const QString& address, const QString& user_name, const QString& password,
                                      int session_type)
{
    DCHECK_ON_OWN_THREAD(this);
    ui_->deviceIdEdit->setText(address);
    ui_->connectUserNameEdit->setText(user_name);
    ui_->connectPasswordEdit->setText(password);
    if (const std::optional<int> index = sessionTypeIndex(session_type))
        session_type_index_ = *index;
}

// ---------------------------------------------------------------------------------------------
// Session launch.

// static
std::optional<int> ConnectPage::sessionTypeIndex(int session_type)
{
    const std::vector<uint32_t>& types = formSessionTypes();
    for (int i = 0; i < static_cast<int>(types.size()); ++i)
    {
        if (static_cast<int>(types[i]) == session_type)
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

    QString input = ui_->deviceIdEdit->text().trimmed();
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

        config.password = ui_->connectPasswordEdit->text();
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
            ui_->deviceIdEdit->setFocus();
            return;
        }
        config.address_or_id = target.host;
        config.port = target.port;
        config.username = ui_->connectUserNameEdit->text().trimmed();
        config.password = ui_->connectPasswordEdit->text();
        if (config.username.isEmpty() || config.password.isEmpty())
        {
            message(QMessageBox::Warning, tr("Warning"), tr("Direct connection requires username and password!"));
            return;
        }
    }

    const std::vector<uint32_t>& types = formSessionTypes();
    if (session_type_index < 0 || session_type_index >= static_cast<int>(types.size()))
        session_type_index = 0;
    const uint32_t session_type = types[static_cast<size_t>(session_type_index)];
    config.session_type = session_type;
    // Without a display name of its own choosing a person is named by their account, not by the
    // computer's name, which two people on one computer share.
    config.display_name = settings_.displayName();
    if (config.display_name.isEmpty())
        config.display_name = base::sys::ownUserName();

    // The recent list keeps what was typed; a host ID is reached with its one-time password, so
    // no user name is kept for it.
    SessionRequest request;
    request.config = config;
    request.history_address = input;
    request.history_user = target.is_host_id ? QString() : config.username;
    Q_EMIT sig_sessionRequested(request);
}

} // namespace kelto
