// Kept whole (about 830 lines): its tabs share one form and one apply path (onButtonBoxClicked).
#include "host/ui/config_dialog.h"

#include "base/crypto/password_hash.h"
#include "base/crypto/random.h"
#include "base/host_port.h"
#include "base/logging.h"
#include "base/peer/user_list.h"
#include "base/win/service_controller.h"
#include "common/update_ui/update_dialog.h"
#include "host/ui/change_password_dialog.h"
#include "host/ui/check_password_dialog.h"
#include "host/ui/settings_util.h"
#include "host/system_settings.h"
#include "host/ui/user_dialog.h"
#include "host/ui/user_tree_item.h"
#include "ui_config_dialog.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cctype>

namespace host {

namespace {

constexpr uint16_t kDefaultRouterPort = SystemSettings::kDefaultRouterPort;
constexpr int kPasswordSaltSize = 256;
constexpr int kRouterPublicKeySize = 32;
constexpr int kAdvancedTabIndex = 4;
constexpr int kMsPerMinute = 60000;
constexpr int kMsPerSecond = 1000;

QString g_service_file_path;
QString g_service_arguments;
QString g_shared_service_name;

bool isIpAddress(const QString& host)
{
    QHostAddress address;
    return address.setAddress(host) &&
           (address.protocol() == QAbstractSocket::IPv4Protocol ||
            address.protocol() == QAbstractSocket::IPv6Protocol);
}

bool isIpv6Address(const QString& host)
{
    QHostAddress address;
    return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// The router's address as the editor shows it; empty for an address that is neither an IP
// address nor a valid host name.
QString routerAddressText(const QString& host, uint16_t port)
{
    if (host.isEmpty())
        return QString();
    QString text;
    if (isIpv6Address(host))
        text = QLatin1Char('[') + host + QLatin1Char(']');
    else if (isIpAddress(host) || base::isValidHostName(host))
        text = host;
    else
        return QString();
    if (port != kDefaultRouterPort)
        text += QLatin1Char(':') + QString::number(port);
    return text;
}

// Selects the item whose data is |value|; a value without an item leaves the box as it is.
// True when an item matched.
bool selectByData(QComboBox* combo, int value)
{
    const int index = combo->findData(value);
    if (index == -1)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

// The services the host-only service starts after, in this order.
QStringList serviceDependencies()
{
    return { QStringLiteral("RpcSs"), QStringLiteral("Tcpip"), QStringLiteral("NDIS"), QStringLiteral("AFD") };
}

} // namespace

const char ConfigDialog::kServiceName[] = "kelto-host-service";
const char ConfigDialog::kServiceDisplayName[] = "Kelto Host Service";
const char ConfigDialog::kServiceDescription[] = "Accepts incoming remote desktop connections to this computer.";
const char ConfigDialog::kServiceOption[] = "--host-service";

// static
void ConfigDialog::setServiceCommandForTesting(const QString& file_path, const QString& arguments)
{
    g_service_file_path = file_path;
    g_service_arguments = arguments;
}

// static
void ConfigDialog::setSharedServiceName(const QString& name)
{
    g_shared_service_name = name;
}

// static
QString ConfigDialog::serviceName()
{
    const QString own = QLatin1String(kServiceName);
    if (!g_shared_service_name.isEmpty() && !base::ServiceController::isInstalled(own) &&
        base::ServiceController::isInstalled(g_shared_service_name))
    {
        return g_shared_service_name;
    }
    return own;
}

// static
bool ConfigDialog::isSharedService(const QString& name)
{
    return name != QLatin1String(kServiceName);
}

ConfigDialog::ConfigDialog(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::ConfigDialog>())
{
    LOG(INFO) << "Ctor";
    ui_->setupUi(this);

    if (QPushButton* cancel = ui_->button_box->button(QDialogButtonBox::Cancel))
        cancel->setText(tr("Cancel"));
    if (QPushButton* apply = ui_->button_box->button(QDialogButtonBox::Apply))
        apply->setText(tr("Apply"));

    // Combo boxes, in the order of their items; each item carries its stored value.
    QComboBox* frequency = ui_->combobox_update_check_freq;
    frequency->addItem(tr("Once a day"), 1);
    frequency->addItem(tr("Once a week"), 7);
    frequency->addItem(tr("Once a month"), 30);

    QComboBox* change = ui_->combobox_onetime_pass_change;
    change->addItem(tr("On reboot"), 0);
    change->addItem(tr("Every 5 minutes"), 5);
    change->addItem(tr("Every 30 minutes"), 30);
    change->addItem(tr("Every 1 hour"), 60);
    change->addItem(tr("Every 6 hours"), 360);
    change->addItem(tr("Every 12 hours"), 720);
    change->addItem(tr("Every 24 hours"), 1440);

    QComboBox* chars = ui_->combobox_onetime_pass_chars;
    chars->addItem(tr("Letters and digits"), 7);
    chars->addItem(tr("Letters"), 3);
    chars->addItem(tr("Digits"), 4);

    QComboBox* confirm = ui_->combobox_conn_confirm_auto;
    confirm->addItem(tr("Never"), 0);
    confirm->addItem(tr("15 seconds"), 15);
    confirm->addItem(tr("30 seconds"), 30);
    confirm->addItem(tr("45 seconds"), 45);
    confirm->addItem(tr("60 seconds"), 60);

    QComboBox* no_user = ui_->combobox_no_user_action;
    no_user->addItem(tr("Accept connection"), 0);
    no_user->addItem(tr("Reject connection"), 1);

    QComboBox* capturer = ui_->combo_video_capturer;
    capturer->addItem(tr("Default"), static_cast<int>(base::ScreenCapturer::Type::DEFAULT));
    capturer->addItem(tr("DXGI"), static_cast<int>(base::ScreenCapturer::Type::WIN_DXGI));
    capturer->addItem(tr("GDI"), static_cast<int>(base::ScreenCapturer::Type::WIN_GDI));

    for (QComboBox* combo : { frequency, change, chars, confirm, no_user, capturer })
    {
        auto changed = [this, combo]() {
            unmatched_combos_.remove(combo);
            setConfigChanged(FROM_HERE, true);
        };
        connect(combo, &QComboBox::currentIndexChanged, this, changed);
        // Picking the item that is already shown is a choice too: the stored value gives way.
        connect(combo, &QComboBox::activated, this, changed);
    }

    connect(ui_->spinbox_port, &QSpinBox::valueChanged, this, &ConfigDialog::onConfigChanged);
    connect(ui_->spinbox_onetime_pass_char_count, &QSpinBox::valueChanged, this, &ConfigDialog::onConfigChanged);
    connect(ui_->edit_update_server, &QLineEdit::textEdited, this, &ConfigDialog::onConfigChanged);
    connect(ui_->edit_router_address, &QLineEdit::textEdited, this, &ConfigDialog::onConfigChanged);
    connect(ui_->edit_router_public_key, &QPlainTextEdit::textChanged, this, &ConfigDialog::onConfigChanged);

    connect(ui_->checkbox_auto_update, &QCheckBox::toggled, this, [this](bool checked) {
        ui_->label_update_check_freq->setEnabled(checked);
        ui_->combobox_update_check_freq->setEnabled(checked);
        setConfigChanged(FROM_HERE, true);
    });
    connect(ui_->checkbox_use_custom_server, &QCheckBox::toggled, this, [this](bool checked) {
        ui_->label_update_server->setEnabled(checked);
        ui_->edit_update_server->setEnabled(checked);
        if (!checked)
            ui_->edit_update_server->setText(QLatin1String(SystemSettings::kDefaultUpdateServer));
        setConfigChanged(FROM_HERE, true);
    });
    connect(ui_->checkbox_disable_shutdown, &QCheckBox::toggled, this,
            [this]() { setConfigChanged(FROM_HERE, true); });
    connect(ui_->checkbox_enable_router, &QCheckBox::toggled, this, [this](bool checked) {
        ui_->label_router_address->setEnabled(checked);
        ui_->edit_router_address->setEnabled(checked);
        ui_->label_router_public_key->setEnabled(checked);
        ui_->edit_router_public_key->setEnabled(checked);
        setConfigChanged(FROM_HERE, true);
    });
    connect(ui_->checkbox_onetime_password, &QCheckBox::toggled, this,
            [this](bool checked) { onOneTimeStateChanged(checked ? Qt::Checked : Qt::Unchecked); });
    connect(ui_->checkbox_conn_confirm_require, &QCheckBox::toggled, this,
            [this](bool checked) { onConnConfirmStateChanged(checked ? Qt::Checked : Qt::Unchecked); });

    // The header's own default would list names from Z to A.
    ui_->tree_users->sortByColumn(0, Qt::AscendingOrder);
    connect(ui_->tree_users, &QTreeWidget::customContextMenuRequested, this, &ConfigDialog::onUserContextMenu);
    connect(ui_->tree_users, &QTreeWidget::currentItemChanged, this, &ConfigDialog::onCurrentUserChanged);
    connect(ui_->tree_users, &QTreeWidget::itemDoubleClicked, this, &ConfigDialog::onModifyUser);
    connect(ui_->button_add, &QAbstractButton::clicked, this, &ConfigDialog::onAddUser);
    connect(ui_->action_add, &QAction::triggered, this, &ConfigDialog::onAddUser);
    connect(ui_->button_modify, &QAbstractButton::clicked, this, &ConfigDialog::onModifyUser);
    connect(ui_->action_modify, &QAction::triggered, this, &ConfigDialog::onModifyUser);
    connect(ui_->button_delete, &QAbstractButton::clicked, this, &ConfigDialog::onDeleteUser);
    connect(ui_->action_delete, &QAction::triggered, this, &ConfigDialog::onDeleteUser);

    connect(ui_->button_service_install_remove, &QAbstractButton::clicked, this,
            &ConfigDialog::onServiceInstallRemove);
    connect(ui_->button_service_start_stop, &QAbstractButton::clicked, this, &ConfigDialog::onServiceStartStop);
    connect(ui_->button_pass_protection, &QAbstractButton::clicked, this, &ConfigDialog::onPassProtectClicked);
    connect(ui_->button_change_password, &QAbstractButton::clicked, this, &ConfigDialog::onChangePassClicked);
    connect(ui_->button_import, &QAbstractButton::clicked, this, &ConfigDialog::onImport);
    connect(ui_->button_export, &QAbstractButton::clicked, this, &ConfigDialog::onExport);
    connect(ui_->button_check_updates, &QAbstractButton::clicked, this, [this]() {
        LOG(INFO) << "[ACTION] Check for updates";
        // The stored server, not the editor's unsaved text.
        common::UpdateDialog dialog(SystemSettings().updateServer(), QStringLiteral("host"), this);
        dialog.exec();
    });

    // The rarely needed capturer choice is offered only to those who hold Shift while opening.
    const bool advanced = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
    ui_->tab_bar->setTabVisible(kAdvancedTabIndex, advanced);

    connect(ui_->button_box, &QDialogButtonBox::clicked, this, &ConfigDialog::onButtonBoxClicked);

    reloadAll();

    QTimer::singleShot(0, this, [this]() { adjustSize(); });
}

ConfigDialog::~ConfigDialog()
{
    LOG(INFO) << "Dtor";
}

void ConfigDialog::setConfigChanged(const base::SourceLocation& location, bool changed)
{
    LOG(INFO) << "Config changed (from" << location << "changed" << changed << ")";
    if (QPushButton* apply = ui_->button_box->button(QDialogButtonBox::Apply))
        apply->setEnabled(changed);
}

void ConfigDialog::onConfigChanged()
{
    setConfigChanged(FROM_HERE, true);
}

void ConfigDialog::onOneTimeStateChanged(int state)
{
    const bool enabled = state == Qt::Checked;
    ui_->label_onetime_pass_change->setEnabled(enabled);
    ui_->combobox_onetime_pass_change->setEnabled(enabled);
    ui_->label_onetime_pass_chars->setEnabled(enabled);
    ui_->combobox_onetime_pass_chars->setEnabled(enabled);
    ui_->label_onetime_pass_char_count->setEnabled(enabled);
    ui_->spinbox_onetime_pass_char_count->setEnabled(enabled);
    setConfigChanged(FROM_HERE, true);
}

void ConfigDialog::onConnConfirmStateChanged(int state)
{
    const bool enabled = state == Qt::Checked;
    ui_->label_conn_confirm_auto->setEnabled(enabled);
    ui_->combobox_conn_confirm_auto->setEnabled(enabled);
    ui_->label_no_user_action->setEnabled(enabled);
    ui_->combobox_no_user_action->setEnabled(enabled);
    setConfigChanged(FROM_HERE, true);
}

void ConfigDialog::reloadAll()
{
    const SystemSettings settings;
    QSet<QComboBox*> unmatched;
    auto select = [&unmatched](QComboBox* combo, int value) {
        if (!selectByData(combo, value))
            unmatched.insert(combo);
    };

    ui_->checkbox_auto_update->setChecked(settings.isAutoUpdateEnabled());
    ui_->label_update_check_freq->setEnabled(settings.isAutoUpdateEnabled());
    ui_->combobox_update_check_freq->setEnabled(settings.isAutoUpdateEnabled());
    select(ui_->combobox_update_check_freq, settings.updateCheckFrequency());

    ui_->checkbox_onetime_password->setChecked(settings.isOneTimePasswordEnabled());
    onOneTimeStateChanged(ui_->checkbox_onetime_password->checkState());
    const qint64 expire_ms = settings.oneTimePasswordExpire().count();
    // A lifetime of no whole number of minutes has no item.
    if (expire_ms % kMsPerMinute == 0)
        select(ui_->combobox_onetime_pass_change, static_cast<int>(expire_ms / kMsPerMinute));
    else
        unmatched.insert(ui_->combobox_onetime_pass_change);
    select(ui_->combobox_onetime_pass_chars, static_cast<int>(settings.oneTimePasswordCharacters()));
    ui_->spinbox_onetime_pass_char_count->setValue(settings.oneTimePasswordLength());

    ui_->checkbox_conn_confirm_require->setChecked(settings.isConnectConfirmationEnabled());
    onConnConfirmStateChanged(ui_->checkbox_conn_confirm_require->checkState());
    const qint64 interval_ms = settings.autoConfirmationInterval().count();
    if (interval_ms % kMsPerSecond == 0)
        select(ui_->combobox_conn_confirm_auto, static_cast<int>(interval_ms / kMsPerSecond));
    else
        unmatched.insert(ui_->combobox_conn_confirm_auto);
    select(ui_->combobox_no_user_action, settings.connectConfirmationNoUserAction());

    const bool router_enabled = settings.isRouterEnabled();
    ui_->checkbox_enable_router->setChecked(router_enabled);
    ui_->edit_router_address->setText(routerAddressText(settings.routerAddress(), settings.routerPort()));
    ui_->edit_router_public_key->setPlainText(QString::fromLatin1(settings.routerPublicKey().toHex()));
    ui_->label_router_address->setEnabled(router_enabled);
    ui_->edit_router_address->setEnabled(router_enabled);
    ui_->label_router_public_key->setEnabled(router_enabled);
    ui_->edit_router_public_key->setEnabled(router_enabled);

    select(ui_->combo_video_capturer, static_cast<int>(settings.preferredVideoCapturer()));
    updateServiceStatus();

    ui_->tree_users->clear();
    const std::unique_ptr<base::UserList> users = settings.userList();
    for (const base::User& user : users->list())
        ui_->tree_users->addTopLevelItem(new UserTreeItem(user));
    ui_->button_modify->setEnabled(false);
    ui_->button_delete->setEnabled(false);
    ui_->action_modify->setEnabled(false);
    ui_->action_delete->setEnabled(false);

    ui_->spinbox_port->setValue(settings.tcpPort());

    const QString update_server = settings.updateServer();
    const bool custom_server = update_server != QLatin1String(SystemSettings::kDefaultUpdateServer);
    ui_->checkbox_use_custom_server->setChecked(custom_server);
    ui_->edit_update_server->setText(update_server);
    ui_->label_update_server->setEnabled(custom_server);
    ui_->edit_update_server->setEnabled(custom_server);

    if (settings.isPasswordProtectionEnabled())
    {
        ui_->button_pass_protection->setText(tr("Remove"));
        ui_->button_change_password->setVisible(true);
    }
    else
    {
        ui_->button_pass_protection->setText(tr("Install"));
        ui_->button_change_password->setVisible(false);
    }

    ui_->checkbox_disable_shutdown->setChecked(settings.isShutdownDisabled());

    unmatched_combos_ = unmatched;
    setConfigChanged(FROM_HERE, false);
}

void ConfigDialog::warn(const QString& message)
{
    QMessageBox message_box(QMessageBox::Warning, tr("Warning"), message, QMessageBox::Ok, this);
    message_box.exec();
}

bool ConfigDialog::askServiceRestart()
{
    QMessageBox message_box(QMessageBox::Question, tr("Confirmation"),
                            tr("Service configuration changed. For the changes to take effect, you must restart the "
                               "service. Restart the service now?"),
                            QMessageBox::Yes | QMessageBox::No, this);
    message_box.button(QMessageBox::Yes)->setText(tr("Yes"));
    message_box.button(QMessageBox::No)->setText(tr("No"));
    return message_box.exec() == QMessageBox::Yes;
}

void ConfigDialog::onButtonBoxClicked(QAbstractButton* button)
{
    const QDialogButtonBox::StandardButton standard = ui_->button_box->standardButton(button);
    QPushButton* apply = ui_->button_box->button(QDialogButtonBox::Apply);

    if (apply && apply->isEnabled() &&
        (standard == QDialogButtonBox::Ok || standard == QDialogButtonBox::Apply))
    {
        LOG(INFO) << "[ACTION] Accepted by user";
        SystemSettings settings;

        const QFileInfo file_info(settings.filePath());
        if (!file_info.exists() || !file_info.isWritable())
        {
            warn(tr("The configuration can not be written. Make sure that you have sufficient rights to write."));
            return;
        }

        bool restart_service = false;
        if (isServiceStarted() && ui_->spinbox_port->value() != settings.tcpPort())
            restart_service = askServiceRestart();

        const bool router_enabled = ui_->checkbox_enable_router->isChecked();
        settings.setRouterEnabled(router_enabled);
        if (router_enabled)
        {
            const base::HostPort address =
                base::HostPort::fromString(ui_->edit_router_address->text(), kDefaultRouterPort);
            const bool valid_host = isIpAddress(address.host()) || base::isValidHostName(address.host());
            if (address.port() == 0 || !valid_host)
            {
                warn(tr("Incorrect router address entered."));
                ui_->edit_router_address->setFocus();
                ui_->edit_router_address->selectAll();
                return;
            }

            QByteArray hex_digits;
            for (const char ch : ui_->edit_router_public_key->toPlainText().toUtf8())
            {
                if (std::isxdigit(static_cast<unsigned char>(ch)))
                    hex_digits.append(ch);
            }
            const QByteArray public_key = QByteArray::fromHex(hex_digits);
            if (hex_digits.size() != kRouterPublicKeySize * 2 || public_key.size() != kRouterPublicKeySize)
            {
                warn(tr("Incorrect router public key entered."));
                ui_->edit_router_public_key->setFocus();
                ui_->edit_router_public_key->selectAll();
                return;
            }

            settings.setRouterAddress(address.host());
            settings.setRouterPort(address.port());
            settings.setRouterPublicKey(public_key);
        }

        // The host's seed key stays: it keeps the answers for unknown names the same across saves.
        std::unique_ptr<base::UserList> users = base::UserList::createEmpty();
        users->setSeedKey(settings.userList()->seedKey());
        for (int i = 0; i < ui_->tree_users->topLevelItemCount(); ++i)
        {
            if (auto* item = dynamic_cast<UserTreeItem*>(ui_->tree_users->topLevelItem(i)))
                users->add(item->user());
        }

        auto keepsStored = [this](QComboBox* combo) { return unmatched_combos_.contains(combo); };

        settings.setShutdownDisabled(ui_->checkbox_disable_shutdown->isChecked());
        settings.setTcpPort(static_cast<uint16_t>(ui_->spinbox_port->value()));
        settings.setUserList(*users);
        settings.setAutoUpdateEnabled(ui_->checkbox_auto_update->isChecked());
        if (!keepsStored(ui_->combobox_update_check_freq))
            settings.setUpdateCheckFrequency(ui_->combobox_update_check_freq->currentData().toInt());
        settings.setUpdateServer(ui_->edit_update_server->text());
        if (!keepsStored(ui_->combo_video_capturer))
        {
            settings.setPreferredVideoCapturer(
                static_cast<base::ScreenCapturer::Type>(ui_->combo_video_capturer->currentData().toInt()));
        }
        settings.setOneTimePasswordEnabled(ui_->checkbox_onetime_password->isChecked());
        if (!keepsStored(ui_->combobox_onetime_pass_change))
        {
            settings.setOneTimePasswordExpire(std::chrono::milliseconds(
                qint64(ui_->combobox_onetime_pass_change->currentData().toInt()) * kMsPerMinute));
        }
        if (!keepsStored(ui_->combobox_onetime_pass_chars))
        {
            settings.setOneTimePasswordCharacters(
                static_cast<uint32_t>(ui_->combobox_onetime_pass_chars->currentData().toInt()));
        }
        settings.setOneTimePasswordLength(ui_->spinbox_onetime_pass_char_count->value());
        settings.setConnectConfirmationEnabled(ui_->checkbox_conn_confirm_require->isChecked());
        if (!keepsStored(ui_->combobox_conn_confirm_auto))
        {
            settings.setAutoConfirmationInterval(std::chrono::milliseconds(
                qint64(ui_->combobox_conn_confirm_auto->currentData().toInt()) * kMsPerSecond));
        }
        if (!keepsStored(ui_->combobox_no_user_action))
            settings.setConnectConfirmationNoUserAction(ui_->combobox_no_user_action->currentData().toInt());

        if (!settings.save())
        {
            warn(tr("The configuration can not be written. Make sure that you have sufficient rights to write."));
            return;
        }
        setConfigChanged(FROM_HERE, false);

        if (restart_service && stopService())
            startService();
        updateServiceStatus();
    }

    if (standard == QDialogButtonBox::Apply)
        return;

    if (standard == QDialogButtonBox::Ok)
    {
        accept();
    }
    else
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        reject();
    }
    close();
}

void ConfigDialog::onUserContextMenu(const QPoint& point)
{
    QMenu menu;
    if (QTreeWidgetItem* item = ui_->tree_users->itemAt(point))
    {
        ui_->tree_users->setCurrentItem(item);
        menu.addAction(ui_->action_modify);
        menu.addAction(ui_->action_delete);
        menu.addSeparator();
    }
    menu.addAction(ui_->action_add);
    menu.exec(ui_->tree_users->viewport()->mapToGlobal(point));
}

void ConfigDialog::onCurrentUserChanged(QTreeWidgetItem* /* current */, QTreeWidgetItem* /* previous */)
{
    ui_->button_modify->setEnabled(true);
    ui_->button_delete->setEnabled(true);
    ui_->action_modify->setEnabled(true);
    ui_->action_delete->setEnabled(true);
}

void ConfigDialog::onAddUser()
{
    LOG(INFO) << "[ACTION] Add user";
    QStringList names;
    for (int i = 0; i < ui_->tree_users->topLevelItemCount(); ++i)
        names.append(ui_->tree_users->topLevelItem(i)->text(0));

    UserDialog dialog(base::User(), names, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ui_->tree_users->addTopLevelItem(new UserTreeItem(dialog.user()));
    setConfigChanged(FROM_HERE, true);
}

void ConfigDialog::onModifyUser()
{
    LOG(INFO) << "[ACTION] Modify user";
    auto* current = dynamic_cast<UserTreeItem*>(ui_->tree_users->currentItem());
    if (!current)
    {
        LOG(INFO) << "No selected item";
        return;
    }

    QStringList names;
    for (int i = 0; i < ui_->tree_users->topLevelItemCount(); ++i)
    {
        const QString name = ui_->tree_users->topLevelItem(i)->text(0);
        if (name.compare(current->text(0), Qt::CaseInsensitive) != 0)
            names.append(name);
    }

    UserDialog dialog(current->user(), names, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    current->setUser(dialog.user());
    current->updateItem();
    setConfigChanged(FROM_HERE, true);
}

void ConfigDialog::onDeleteUser()
{
    LOG(INFO) << "[ACTION] Delete user";
    QTreeWidgetItem* current = ui_->tree_users->currentItem();
    if (!current)
    {
        LOG(INFO) << "No selected item";
    }
    else
    {
        QMessageBox message_box(QMessageBox::Question, tr("Confirmation"),
                                tr("Are you sure you want to delete user \"%1\"?").arg(current->text(0)),
                                QMessageBox::Yes | QMessageBox::No, this);
        message_box.button(QMessageBox::Yes)->setText(tr("Yes"));
        message_box.button(QMessageBox::No)->setText(tr("No"));
        if (message_box.exec() == QMessageBox::Yes)
        {
            LOG(INFO) << "[ACTION] Accepted by user";
            delete current;
            setConfigChanged(FROM_HERE, true);
        }
        else
        {
            LOG(INFO) << "[ACTION] Rejected by user";
        }
    }

    if (ui_->tree_users->topLevelItemCount() == 0)
    {
        ui_->button_modify->setEnabled(false);
        ui_->button_delete->setEnabled(false);
    }
}

bool ConfigDialog::storeSettingsPassword(const QString& password)
{
    const QByteArray salt = base::Random::byteArray(kPasswordSaltSize);
    const QByteArray hash = password.isEmpty()
        ? QByteArray()
        : base::PasswordHash::hash(base::PasswordHash::SCRYPT, password, salt);
    if (password.isEmpty() || salt.isEmpty() || hash.isEmpty())
    {
        warn(tr("An error occurred while processing the password."));
        return false;
    }

    SystemSettings settings;
    settings.setPasswordProtectionEnabled(true);
    settings.setPasswordHash(hash);
    settings.setPasswordSalt(salt);
    settings.save();
    return true;
}

void ConfigDialog::onPassProtectClicked()
{
    if (SystemSettings().isPasswordProtectionEnabled())
    {
        CheckPasswordDialog dialog(this);
        if (dialog.exec() == QDialog::Accepted)
        {
            SystemSettings settings;
            settings.setPasswordProtectionEnabled(false);
            settings.setPasswordHash(QByteArray());
            settings.setPasswordSalt(QByteArray());
            settings.save();
        }
    }
    else
    {
        ChangePasswordDialog dialog(ChangePasswordDialog::Mode::CREATE_NEW_PASSWORD, this);
        if (dialog.exec() == QDialog::Accepted && !storeSettingsPassword(dialog.newPassword()))
            return;
    }
    QTimer::singleShot(0, this, &ConfigDialog::reloadAll);
}

void ConfigDialog::onChangePassClicked()
{
    ChangePasswordDialog dialog(ChangePasswordDialog::Mode::CHANGE_PASSWORD, this);
    if (dialog.exec() == QDialog::Accepted && !storeSettingsPassword(dialog.newPassword()))
        return;
    QTimer::singleShot(0, this, &ConfigDialog::reloadAll);
}

void ConfigDialog::onImport()
{
    LOG(INFO) << "[ACTION] Import settings";
    const QString file_path =
        QFileDialog::getOpenFileName(this, tr("Import"), QString(), tr("JSON-files (*.json)"));
    if (file_path.isEmpty())
    {
        LOG(INFO) << "No selected file path";
        return;
    }

    const QString settings_path = SystemSettings().filePath();
    LOG(INFO) << "Import settings from" << file_path << "to" << settings_path;
    if (!SettingsUtil::importSettings(file_path, this))
        return;

    if (isServiceStarted() && askServiceRestart() && stopService())
        startService();
    reloadAll();
}

void ConfigDialog::onExport()
{
    LOG(INFO) << "[ACTION] Export settings";
    const QString file_path =
        QFileDialog::getSaveFileName(this, tr("Export"), QString(), tr("JSON-files (*.json)"));
    if (file_path.isEmpty())
    {
        LOG(INFO) << "No selected file path";
        return;
    }

    const QString settings_path = SystemSettings().filePath();
    LOG(INFO) << "Export settings from" << settings_path << "to" << file_path;
    SettingsUtil::exportSettings(file_path, this);
}

void ConfigDialog::updateServiceStatus()
{
    const QString name = serviceName();
    ui_->button_service_install_remove->setEnabled(true);
    ui_->button_service_start_stop->setEnabled(true);

    QString state_text;
    if (!base::ServiceController::isInstalled(name))
    {
        service_state_ = ServiceState::NOT_INSTALLED;
        state_text = tr("Not installed");
        ui_->button_service_install_remove->setText(tr("Install"));
        ui_->button_service_start_stop->setText(tr("Start"));
        ui_->button_service_start_stop->setEnabled(false);
    }
    else
    {
        ui_->button_service_install_remove->setText(tr("Remove"));
        const base::ServiceController controller = base::ServiceController::open(name);
        if (!controller.isValid())
        {
            service_state_ = ServiceState::ACCESS_DENIED;
            state_text = tr("Installed");
            ui_->button_service_start_stop->setText(tr("Start"));
            ui_->button_service_install_remove->setEnabled(false);
            ui_->button_service_start_stop->setEnabled(false);
        }
        else if (controller.isRunning())
        {
            service_state_ = ServiceState::STARTED;
            state_text = tr("Started");
            ui_->button_service_start_stop->setText(tr("Stop"));
        }
        else
        {
            service_state_ = ServiceState::NOT_STARTED;
            state_text = tr("Not started");
            ui_->button_service_start_stop->setText(tr("Start"));
        }
        // The program that installed the shared service removes it with its own command.
        if (isSharedService(name))
            ui_->button_service_install_remove->setEnabled(false);
    }

    ui_->label_service_status->setText(tr("Current service state: %1").arg(state_text));
}

void ConfigDialog::onServiceInstallRemove()
{
    switch (service_state_)
    {
        case ServiceState::NOT_INSTALLED:
            installService();
            break;

        case ServiceState::STARTED:
        case ServiceState::NOT_STARTED:
            if (isSharedService(serviceName()))
                break;
            if (service_state_ == ServiceState::STARTED && !stopService())
                break;
            if (!base::ServiceController::remove(QLatin1String(kServiceName)))
            {
                LOG(ERROR) << "Unable to remove service";
                warn(tr("The service could not be removed."));
            }
            break;

        case ServiceState::ACCESS_DENIED:
            break;
    }
    updateServiceStatus();
}

void ConfigDialog::onServiceStartStop()
{
    if (service_state_ == ServiceState::NOT_STARTED)
        startService();
    else if (service_state_ == ServiceState::STARTED)
        stopService();
    updateServiceStatus();
}

bool ConfigDialog::installService()
{
    const QString file_path =
        g_service_file_path.isEmpty() ? QCoreApplication::applicationFilePath() : g_service_file_path;
    const QString arguments = g_service_file_path.isEmpty() ? QLatin1String(kServiceOption) : g_service_arguments;

    base::ServiceController controller = base::ServiceController::install(
        QLatin1String(kServiceName), QLatin1String(kServiceDisplayName), file_path, arguments);
    if (!controller.isValid())
    {
        LOG(ERROR) << "Unable to install service:" << base::ServiceController::lastError();
        warn(tr("The service could not be installed."));
        return false;
    }

    if (!controller.setDependencies(serviceDependencies()))
        LOG(ERROR) << "ChangeServiceConfigW failed:" << base::ServiceController::lastError();
    if (!controller.setDescription(QLatin1String(kServiceDescription)))
        LOG(ERROR) << "ChangeServiceConfig2W failed:" << base::ServiceController::lastError();
    return true;
}

bool ConfigDialog::startService()
{
    base::ServiceController controller = base::ServiceController::open(serviceName());
    if (!controller.isValid())
    {
        LOG(ERROR) << "Unable to open service";
        warn(tr("Could not access the service."));
        return false;
    }
    if (!controller.start())
    {
        LOG(ERROR) << "Unable to start serivce";
        warn(tr("The service could not be started."));
        return false;
    }
    return true;
}

bool ConfigDialog::stopService()
{
    base::ServiceController controller = base::ServiceController::open(serviceName());
    if (!controller.isValid())
    {
        LOG(ERROR) << "Unable to open service";
        warn(tr("Could not access the service."));
        return false;
    }
    if (!controller.stop())
    {
        LOG(ERROR) << "Unable to stop service";
        warn(tr("The service could not be stopped."));
        return false;
    }
    return true;
}

// static
bool ConfigDialog::isServiceStarted()
{
    const base::ServiceController controller = base::ServiceController::open(serviceName());
    return controller.isValid() && controller.isRunning();
}

} // namespace host
