#include "client/window/client_settings_dialog.h"

#include "base/host_port.h"
#include "base/json_settings_format.h"
#include "base/logging.h"
#include "base/peer/user.h"
#include "client/client_settings.h"
#include "client/router_settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QVBoxLayout>

namespace client {

namespace {

constexpr uint16_t kDefaultRouterPort = 8060;
constexpr int kMaxFieldLength = 64;
constexpr int kMaxDisplayNameLength = 16;

QString formText(const char* text)
{
    return QCoreApplication::translate("ClientSettingsDialog", text);
}

// The "enabled" switch of the router store, which only this dialog reads and writes.
QSettings routerStore()
{
    return QSettings(base::JsonSettingsFormat::format(), QSettings::UserScope,
                     QStringLiteral("kelto"), QStringLiteral("router_config"));
}

bool isValidAddress(const base::HostPort& host_port)
{
    if (host_port.port() == 0)
        return false;
    QHostAddress address;
    return address.setAddress(host_port.host()) || base::isValidHostName(host_port.host());
}

} // namespace

ClientSettingsDialog::ClientSettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    LOG(INFO) << "Ctor";

    setObjectName(QStringLiteral("ClientSettingsDialog"));
    resize(475, 279);
    setWindowTitle(formText("Settings"));

    auto* layout = new QVBoxLayout(this);
    tabbar_ = new QTabWidget(this);
    tabbar_->setObjectName(QStringLiteral("tabbar"));

    auto* tab_router = new QWidget();
    tab_router->setObjectName(QStringLiteral("tab_router"));
    auto* router_layout = new QVBoxLayout(tab_router);
    checkbox_enable_router_ = new QCheckBox(formText("Use a router"), tab_router);
    checkbox_enable_router_->setObjectName(QStringLiteral("checkbox_enable_router"));
    router_layout->addWidget(checkbox_enable_router_);

    auto* form = new QFormLayout();
    auto make_field = [&](const char* label_name, const char* label_text, const char* edit_name,
                          QLabel** label, QLineEdit** edit) {
        *label = new QLabel(formText(label_text), tab_router);
        (*label)->setObjectName(QLatin1String(label_name));
        *edit = new QLineEdit(tab_router);
        (*edit)->setObjectName(QLatin1String(edit_name));
        (*edit)->setMaxLength(kMaxFieldLength);
        form->addRow(*label, *edit);
    };
    make_field("label_address", "Address:", "edit_address", &label_address_, &edit_address_);
    make_field("label_username", "User Name:", "edit_username", &label_username_, &edit_username_);
    make_field("label_password", "Password:", "edit_password", &label_password_, &edit_password_);
    edit_password_->setEchoMode(QLineEdit::Password);
    router_layout->addLayout(form);

    auto* label_2 = new QLabel(formText(
        "A router is required to connect to a computer if there is no direct connection (bypass "
        "NAT). Kelto does not provide a public router, but you can install your own."), tab_router);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setWordWrap(true);
    label_2->setAlignment(Qt::AlignJustify | Qt::AlignVCenter);
    label_2->setOpenExternalLinks(true);
    router_layout->addWidget(label_2);
    router_layout->addStretch();
    tabbar_->addTab(tab_router, formText("Router"));

    auto* tab_other = new QWidget();
    tab_other->setObjectName(QStringLiteral("tab_other"));
    auto* other_layout = new QFormLayout(tab_other);
    auto* label_display_name = new QLabel(formText("Display name when connected:"), tab_other);
    label_display_name->setObjectName(QStringLiteral("label_display_name"));
    edit_display_name_ = new QLineEdit(tab_other);
    edit_display_name_->setObjectName(QStringLiteral("edit_display_name"));
    edit_display_name_->setMaxLength(kMaxDisplayNameLength);
    edit_display_name_->setPlaceholderText(formText("Enter a name or leave the field empty"));
    other_layout->addRow(label_display_name, edit_display_name_);
    tabbar_->addTab(tab_other, formText("Other"));
    tabbar_->setCurrentIndex(0);

    buttonbox_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonbox_->setObjectName(QStringLiteral("buttonbox"));
    buttonbox_->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    layout->addWidget(tabbar_);
    layout->addWidget(buttonbox_);

    const RouterConfig router_config = RouterSettings().routerConfig();
    edit_address_->setText(
        base::HostPort(router_config.address, router_config.port, kDefaultRouterPort).toString());
    edit_username_->setText(router_config.username);
    edit_password_->setText(router_config.password);
    edit_display_name_->setText(ClientSettings().displayName());

    checkbox_enable_router_->setChecked(true);
    if (!routerStore().value(QStringLiteral("enabled"), false).toBool())
    {
        checkbox_enable_router_->setChecked(false);
        enableRouterWidgets(false);
    }

    connect(checkbox_enable_router_, &QCheckBox::toggled, this, [this](bool checked) {
        LOG(INFO) << "[ACTION] Enable router:" << checked;
        enableRouterWidgets(checked);
    });
    connect(buttonbox_, &QDialogButtonBox::clicked, this, &ClientSettingsDialog::onButtonBoxClicked);
}

ClientSettingsDialog::~ClientSettingsDialog()
{
    LOG(INFO) << "Dtor";
}

void ClientSettingsDialog::enableRouterWidgets(bool enable)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{
             label_address_, edit_address_, label_username_, edit_username_, label_password_, edit_password_ })
    {
        widget->setEnabled(enable);
    }
}

void ClientSettingsDialog::showWarning(const QString& text, QLineEdit* field)
{
    QMessageBox::warning(this, tr("Warning"), text, QMessageBox::Ok);
    field->setFocus();
    field->selectAll();
}

void ClientSettingsDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (buttonbox_->standardButton(button) != QDialogButtonBox::Ok)
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        reject();
        close();
        return;
    }

    LOG(INFO) << "[ACTION] Accepted by user";
    const bool enabled = checkbox_enable_router_->isChecked();

    const base::HostPort host_port = base::HostPort::fromString(edit_address_->text(), kDefaultRouterPort);
    if (!isValidAddress(host_port))
    {
        if (!enabled && edit_address_->text().isEmpty())
        {
            LOG(INFO) << "Router disabled and address is empty";
        }
        else
        {
            LOG(ERROR) << "Invalid router address entered";
            showWarning(tr("An invalid router address was entered."), edit_address_);
            return;
        }
    }

    const QString username = edit_username_->text();
    if (!base::User::isValidUserName(username))
    {
        if (enabled || !username.isEmpty())
        {
            LOG(ERROR) << "Invalid user name entered";
            showWarning(tr("The user name can not be empty and can contain only alphabet "
                           "characters, numbers and _, -, . characters."), edit_username_);
            return;
        }
        LOG(INFO) << "Router disabled and username is empty";
    }

    const QString password = edit_password_->text();
    if (password.isEmpty() || password.size() > kMaxFieldLength)
    {
        if (enabled || !password.isEmpty())
        {
            LOG(ERROR) << "Invalid password entered";
            showWarning(tr("Password cannot be empty."), edit_password_);
            return;
        }
        LOG(INFO) << "Router disabled and password is empty";
    }

    routerStore().setValue(QStringLiteral("enabled"), enabled);

    RouterConfig router_config;
    router_config.address = host_port.host();
    router_config.port = host_port.port();
    router_config.username = username;
    router_config.password = password;
    RouterSettings().setRouterConfig(router_config);

    ClientSettings().setDisplayName(edit_display_name_->text());

    accept();
    close();
}

void ClientSettingsDialog::closeEvent(QCloseEvent* event)
{
    LOG(INFO) << "Close event detected";
    QDialog::closeEvent(event);
}

} // namespace client
