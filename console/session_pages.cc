#include "console/session_pages.h"

#include "base/host_port.h"
#include "base/logging.h"
#include "base/peer/user.h"
#include "console/computer_item.h"
#include "console/desktop_page.h"
#include "proto/peer.pb.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace console {

namespace {

constexpr int kMaxNameLength = 64;
constexpr int kMaxCommentLength = 2048;
constexpr uint16_t kDefaultHostPort = 8050;

QString tr(const char* text)
{
    return QCoreApplication::translate("console::ComputerGroupDialogGeneral", text);
}

QLineEdit* makeEdit(const char* name, int max_length, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(max_length);
    return edit;
}

QPushButton* makeShowPasswordButton(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("button_show_password"));
    button->setCheckable(true);
    button->setIcon(QIcon(QStringLiteral(":/img/show-password.svg")));
    return button;
}

void setChildrenEnabled(QGroupBox* box, bool enabled)
{
    for (QWidget* child : box->findChildren<QWidget*>())
        child->setEnabled(enabled);
}

// A user name at a host: an account name, or the name of the host's one-time account, which is
// "#" and the host ID ("#one_time" while the host has none), as the host tells its users to type.
bool isValidHostUserName(const QString& username)
{
    if (base::User::isValidUserName(username))
        return true;
    if (!username.startsWith(QLatin1Char('#')))
        return false;

    const QStringView rest = QStringView(username).mid(1);
    if (rest == u"one_time")
        return true;
    // Host IDs are 64-bit numbers: at most 20 digits.
    if (rest.isEmpty() || rest.size() > 20)
        return false;
    for (QChar ch : rest)
    {
        if (ch < u'0' || ch > u'9')
            return false;
    }
    return true;
}

QString invalidUserNameText()
{
    return tr("The user name can not be empty and can contain only alphabet characters, numbers and "
              "_, -, . characters.");
}

} // namespace

void setPasswordShown(QLineEdit* edit, bool shown)
{
    if (shown)
    {
        edit->setEchoMode(QLineEdit::Normal);
        edit->setInputMethodHints(Qt::ImhNone);
    }
    else
    {
        edit->setEchoMode(QLineEdit::Password);
        edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase |
                                  Qt::ImhNoPredictiveText);
    }
    edit->setFocus();
}

void showWarningBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("console", "Warning"), text,
                    QMessageBox::Ok, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.exec();
}

// ---------------------------------------------------------------------------------------------

PortForwardingForm::PortForwardingForm(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    checkbox_inherit_config_ = new QCheckBox(tr("Inherit configuration from parent"), this);
    checkbox_inherit_config_->setObjectName(QStringLiteral("checkbox_inherit_config"));
    layout->addWidget(checkbox_inherit_config_);

    auto* local = new QGroupBox(tr("Local side"), this);
    local->setObjectName(QStringLiteral("groupbox_local_side"));
    auto* local_layout = new QFormLayout(local);
    spinbox_local_port_ = new QSpinBox(local);
    spinbox_local_port_->setObjectName(QStringLiteral("spinbox_local_port"));
    spinbox_local_port_->setRange(1, 65535);
    local_layout->addRow(tr("Port:"), spinbox_local_port_);
    edit_command_line_ = new QPlainTextEdit(local);
    edit_command_line_->setObjectName(QStringLiteral("edit_command_line"));
    local_layout->addRow(new QLabel(tr("Command line:"), local));
    local_layout->addRow(edit_command_line_);
    layout->addWidget(local);

    auto* remote = new QGroupBox(tr("Remote side"), this);
    remote->setObjectName(QStringLiteral("groupbox_remote_side"));
    auto* remote_layout = new QFormLayout(remote);
    spinbox_remote_port_ = new QSpinBox(remote);
    spinbox_remote_port_->setObjectName(QStringLiteral("spinbox_remote_port"));
    spinbox_remote_port_->setRange(1, 65535);
    remote_layout->addRow(tr("Port:"), spinbox_remote_port_);
    layout->addWidget(remote);
    layout->addStretch();
}

void PortForwardingForm::read(bool inherit, const proto::port_forwarding::Config& config)
{
    checkbox_inherit_config_->setChecked(inherit);
    // A stored 0 shows as the spin boxes' minimum, 1.
    spinbox_local_port_->setValue(static_cast<int>(std::min<uint32_t>(config.local_port(), 65535)));
    edit_command_line_->setPlainText(QString::fromStdString(config.command_line()));
    spinbox_remote_port_->setValue(static_cast<int>(std::min<uint32_t>(config.remote_port(), 65535)));
}

bool PortForwardingForm::write(proto::port_forwarding::Config* config) const
{
    config->set_local_port(static_cast<uint32_t>(spinbox_local_port_->value()));
    config->set_command_line(edit_command_line_->toPlainText().toStdString());
    config->set_remote_port(static_cast<uint32_t>(spinbox_remote_port_->value()));
    return checkbox_inherit_config_->isChecked();
}

ComputerGroupDialogPortForwarding::ComputerGroupDialogPortForwarding(bool is_root_group, QWidget* parent)
    : ComputerGroupDialogTab(PAGE_PORT_FORWARDING, is_root_group, parent),
      form_(new PortForwardingForm(this))
{
    fillPage(this, form_);
}

void ComputerGroupDialogPortForwarding::readConfig(const proto::address_book::ComputerGroupConfig& config)
{
    form_->readFrom(config);
}

void ComputerGroupDialogPortForwarding::writeConfig(proto::address_book::ComputerGroupConfig* config)
{
    form_->writeTo(config);
}

ComputerDialogPortForwarding::ComputerDialogPortForwarding(QWidget* parent)
    : ComputerDialogTab(PAGE_PORT_FORWARDING, parent),
      form_(new PortForwardingForm(this))
{
    fillPage(this, form_);
}

void ComputerDialogPortForwarding::readConfig(const proto::address_book::Computer& computer)
{
    form_->readFrom(computer);
}

void ComputerDialogPortForwarding::writeConfig(proto::address_book::Computer* computer)
{
    form_->writeTo(computer);
}

bool writeGroupPages(const QList<QWidget*>& pages, proto::address_book::ComputerGroupConfig* config)
{
    for (QWidget* page : pages)
    {
        const int kind = static_cast<ComputerGroupDialogTab*>(page)->tabType();
        if (kind == PAGE_GENERAL)
        {
            if (!static_cast<ComputerGroupDialogGeneral*>(page)->writeConfig(config))
                return false;
        }
        else if (kind == PAGE_DESKTOP_MANAGE || kind == PAGE_DESKTOP_VIEW)
        {
            static_cast<ComputerGroupDialogDesktop*>(page)->writeConfig(
                kind == PAGE_DESKTOP_MANAGE ? proto::peer::SESSION_TYPE_DESKTOP_MANAGE
                                            : proto::peer::SESSION_TYPE_DESKTOP_VIEW,
                config);
        }
        else if (kind == PAGE_PORT_FORWARDING)
        {
            static_cast<ComputerGroupDialogPortForwarding*>(page)->writeConfig(config);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

ComputerGroupDialogGeneral::ComputerGroupDialogGeneral(bool is_root_group, QWidget* parent)
    : ComputerGroupDialogTab(PAGE_GENERAL, is_root_group, parent)
{
    auto* layout = new QVBoxLayout(this);
    groupbox_inherit_creds_ = new QGroupBox(this);
    groupbox_inherit_creds_->setObjectName(QStringLiteral("groupbox_inherit_creds"));
    auto* form = new QFormLayout(groupbox_inherit_creds_);
    edit_username_ = makeEdit("edit_username", kMaxNameLength, groupbox_inherit_creds_);
    edit_password_ = makeEdit("edit_password", kMaxNameLength, groupbox_inherit_creds_);
    edit_password_->setEchoMode(QLineEdit::Password);
    button_show_password_ = makeShowPasswordButton(groupbox_inherit_creds_);
    auto* password_row = new QHBoxLayout();
    password_row->addWidget(edit_password_);
    password_row->addWidget(button_show_password_);
    form->addRow(tr("User Name:"), edit_username_);
    form->addRow(tr("Password:"), password_row);
    layout->addWidget(groupbox_inherit_creds_);
    layout->addStretch();

    if (is_root_group)
    {
        groupbox_inherit_creds_->setCheckable(false);
        groupbox_inherit_creds_->setTitle(tr("Credentials"));
    }
    else
    {
        groupbox_inherit_creds_->setCheckable(true);
        groupbox_inherit_creds_->setChecked(true);
        groupbox_inherit_creds_->setTitle(tr("Inherit from parent"));
        connect(groupbox_inherit_creds_, &QGroupBox::toggled, this,
                &ComputerGroupDialogGeneral::applyCredentialsRule);
    }
    connect(button_show_password_, &QPushButton::toggled, this,
            &ComputerGroupDialogGeneral::showPasswordButtonToggled);
    edit_username_->setFocus();
}

void ComputerGroupDialogGeneral::applyCredentialsRule()
{
    // Checked means "take them from the parent": the fields are locked, the reverse of what a
    // checkable group box does by itself.
    if (groupbox_inherit_creds_->isCheckable())
        setChildrenEnabled(groupbox_inherit_creds_, !groupbox_inherit_creds_->isChecked());
}

void ComputerGroupDialogGeneral::readConfig(const proto::address_book::ComputerGroupConfig& config)
{
    edit_username_->setText(QString::fromStdString(config.username()));
    edit_password_->setText(QString::fromStdString(config.password()));
    if (!isRootGroup())
    {
        groupbox_inherit_creds_->setChecked(config.inherit().credentials());
        applyCredentialsRule();
        QTimer::singleShot(0, this, &ComputerGroupDialogGeneral::applyCredentialsRule);
    }
}

bool ComputerGroupDialogGeneral::writeConfig(proto::address_book::ComputerGroupConfig* config)
{
    const QString username = edit_username_->text();
    const QString password = edit_password_->text();
    if (!username.isEmpty() && !isValidHostUserName(username))
    {
        LOG(ERROR) << "Invalid user name:" << username;
        showWarningBox(this, invalidUserNameText());
        edit_username_->setFocus();
        edit_username_->selectAll();
        return false;
    }
    config->set_username(username.toStdString());
    config->set_password(password.toStdString());
    if (!isRootGroup())
        config->mutable_inherit()->set_credentials(groupbox_inherit_creds_->isChecked());
    return true;
}

void ComputerGroupDialogGeneral::showPasswordButtonToggled(bool checked)
{
    LOG(INFO) << "[ACTION] Show password:" << checked;
    setPasswordShown(edit_password_, checked);
}

// ---------------------------------------------------------------------------------------------

ComputerDialogGeneral::ComputerDialogGeneral(QWidget* parent)
    : ComputerDialogTab(PAGE_GENERAL, parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout();
    edit_name_ = makeEdit("edit_name", kMaxNameLength, this);
    edit_parent_name_ = makeEdit("edit_parent_name", kMaxNameLength, this);
    edit_parent_name_->setReadOnly(true);
    edit_address_ = makeEdit("edit_address", kMaxNameLength, this);
    top->addRow(tr("Name:"), edit_name_);
    top->addRow(tr("Parent Group:"), edit_parent_name_);
    top->addRow(tr("Address / ID:"), edit_address_);
    combo_session_type_ = new QComboBox(this);
    combo_session_type_->setObjectName(QStringLiteral("combo_session_type"));
    addSessionTypeItems(combo_session_type_);
    top->addRow(tr("Session Type:"), combo_session_type_);
    layout->addLayout(top);

    groupbox_inherit_creds_ = new QGroupBox(tr("Inherit from parent"), this);
    groupbox_inherit_creds_->setObjectName(QStringLiteral("groupbox_inherit_creds"));
    groupbox_inherit_creds_->setCheckable(true);
    groupbox_inherit_creds_->setChecked(true);
    auto* form = new QFormLayout(groupbox_inherit_creds_);
    edit_username_ = makeEdit("edit_username", kMaxNameLength, groupbox_inherit_creds_);
    edit_password_ = makeEdit("edit_password", kMaxNameLength, groupbox_inherit_creds_);
    edit_password_->setEchoMode(QLineEdit::Password);
    button_show_password_ = makeShowPasswordButton(groupbox_inherit_creds_);
    auto* password_row = new QHBoxLayout();
    password_row->addWidget(edit_password_);
    password_row->addWidget(button_show_password_);
    form->addRow(tr("User Name:"), edit_username_);
    form->addRow(tr("Password:"), password_row);
    layout->addWidget(groupbox_inherit_creds_);

    edit_comment_ = new QPlainTextEdit(this);
    edit_comment_->setObjectName(QStringLiteral("edit_comment"));
    layout->addWidget(new QLabel(tr("Comment:"), this));
    layout->addWidget(edit_comment_);

    connect(button_show_password_, &QPushButton::toggled, this, &ComputerDialogGeneral::showPasswordButtonToggled);
    connect(edit_address_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!name_edited_)
            edit_name_->setText(text);
    });
    connect(edit_name_, &QLineEdit::textEdited, this,
            [this](const QString& text) { name_edited_ = !text.isEmpty(); });
    connect(groupbox_inherit_creds_, &QGroupBox::toggled, this, &ComputerDialogGeneral::applyCredentialsRule);
    edit_address_->setFocus();
}

void ComputerDialogGeneral::applyCredentialsRule()
{
    setChildrenEnabled(groupbox_inherit_creds_, !groupbox_inherit_creds_->isChecked());
}

void ComputerDialogGeneral::readConfig(const QString& parent_name, const proto::address_book::Computer& computer)
{
    groupbox_inherit_creds_->setChecked(computer.inherit().credentials());
    applyCredentialsRule();
    QTimer::singleShot(0, this, &ComputerDialogGeneral::applyCredentialsRule);

    const QString address = QString::fromStdString(computer.address());
    if (isHostId(address))
    {
        edit_address_->setText(address);
    }
    else
    {
        const uint16_t port = static_cast<uint16_t>(computer.port() & 0xFFFF);
        const base::HostPort host_port(address, port, kDefaultHostPort);
        edit_address_->setText(port != 0 && host_port.isValidHost() ? host_port.toString() : QString());
    }

    edit_parent_name_->setText(parent_name);
    edit_name_->setText(QString::fromStdString(computer.name()));
    edit_username_->setText(QString::fromStdString(computer.username()));
    edit_password_->setText(QString::fromStdString(computer.password()));
    edit_comment_->setPlainText(QString::fromStdString(computer.comment()));
    // A type the box does not offer (0 from an exchange file) shows as desktop manage and is
    // stored as such once the dialog is confirmed.
    const int type_index = combo_session_type_->findData(computer.session_type());
    combo_session_type_->setCurrentIndex(type_index >= 0 ? type_index : 0);

    name_edited_ = !edit_name_->text().isEmpty();
    if (!name_edited_)
        edit_name_->setFocus();
}

bool ComputerDialogGeneral::writeConfig(proto::address_book::Computer* computer)
{
    const QString name = edit_name_->text();
    const QString username = edit_username_->text();
    const QString comment = edit_comment_->toPlainText();
    const QString address = edit_address_->text();

    auto refuse = [this](QWidget* field, const QString& text, bool select) {
        showWarningBox(this, text);
        field->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(field); edit && select)
            edit->selectAll();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(field); plain && select)
            plain->selectAll();
        return false;
    };

    if (name.length() > kMaxNameLength)
    {
        LOG(ERROR) << "Too long name:" << name.length();
        return refuse(edit_name_, tr("Too long name. The maximum length of the name is %n characters.", nullptr,
                                     kMaxNameLength), true);
    }
    if (name.isEmpty())
    {
        LOG(ERROR) << "Name can not be empty";
        return refuse(edit_name_, tr("Name can not be empty."), false);
    }
    if (!username.isEmpty() && !isValidHostUserName(username))
    {
        LOG(ERROR) << "Invalid user name:" << username;
        return refuse(edit_username_, invalidUserNameText(), true);
    }
    if (comment.length() > kMaxCommentLength)
    {
        LOG(ERROR) << "Too long comment:" << comment.length();
        return refuse(edit_comment_, tr("Too long comment. The maximum length of the comment is %n characters.", nullptr,
                                        kMaxCommentLength), true);
    }

    std::optional<base::HostPort> host_port;
    if (!isHostId(address))
    {
        host_port = base::HostPort::fromString(address, kDefaultHostPort);
        if (!host_port->isValidHost())
        {
            LOG(ERROR) << "Invalid address:" << address;
            return refuse(edit_address_, tr("An invalid computer address was entered."), true);
        }
    }

    if (host_port)
    {
        computer->set_address(host_port->host().toStdString());
        computer->set_port(host_port->port());
    }
    else
    {
        computer->set_address(address.toStdString());
    }
    computer->mutable_inherit()->set_credentials(groupbox_inherit_creds_->isChecked());
    computer->set_name(name.toStdString());
    computer->set_username(username.toStdString());
    computer->set_password(edit_password_->text().toStdString());
    computer->set_comment(comment.toStdString());
    computer->set_session_type(
        static_cast<proto::peer::SessionType>(combo_session_type_->currentData().toUInt()));
    return true;
}

void ComputerDialogGeneral::showPasswordButtonToggled(bool checked)
{
    LOG(INFO) << "[ACTION] Show password:" << checked;
    setPasswordShown(edit_password_, checked);
}

} // namespace console
