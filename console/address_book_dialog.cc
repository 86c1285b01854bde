#include "console/address_book_dialog.h"

#include "base/host_port.h"
#include "base/logging.h"
#include "base/peer/user.h"
#include "common/ui/password_pair_edit.h"
#include "console/address_book_file.h"
#include "console/desktop_defaults.h"
#include "console/desktop_page.h"
#include "console/session_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace console {

namespace {

constexpr int kMaxNameLength = 64;
constexpr int kMaxCommentLength = 2048;
constexpr int kMaxDisplayNameLength = 16;
constexpr int kMaxPasswordLength = 64;
constexpr int kMinSafePasswordLength = 8;
constexpr uint16_t kDefaultRouterPort = 8060;

QLineEdit* makeEdit(const char* name, int max_length, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    if (max_length > 0)
        edit->setMaxLength(max_length);
    return edit;
}

bool isSafePassword(const QString& password)
{
    if (password.length() < kMinSafePasswordLength)
        return false;
    bool upper = false;
    bool lower = false;
    bool digit = false;
    for (const QChar c : password)
    {
        upper |= c.category() == QChar::Letter_Uppercase;
        lower |= c.category() == QChar::Letter_Lowercase;
        digit |= c.category() == QChar::Number_DecimalDigit;
    }
    return upper && lower && digit;
}

} // namespace

AddressBookDialog::AddressBookDialog(QWidget* parent, const QString& file_path,
                                     proto::address_book::File* file, proto::address_book::Data* data,
                                     QByteArray* key)
    : PropertyDialog(QStringLiteral("AddressBookDialogGeometry"), false, parent),
      file_(file),
      data_(data),
      key_(key)
{
    LOG(INFO) << "Ctor";
    setWindowTitle(tr("Address Book Properties"));
    auto* outer = new QVBoxLayout(this);
    tab_widget_ = new QTabWidget(this);
    tab_widget_->setObjectName(QStringLiteral("tab_widget"));
    outer->addWidget(tab_widget_);

    // General.
    auto* tab_general = new QWidget();
    tab_general->setObjectName(QStringLiteral("tab_general"));
    auto* general = new QFormLayout(tab_general);
    edit_name_ = makeEdit("edit_name", kMaxNameLength, tab_general);
    edit_file_ = makeEdit("edit_file", 0, tab_general);
    edit_file_->setReadOnly(true);
    combo_encryption_ = new QComboBox(tab_general);
    combo_encryption_->setObjectName(QStringLiteral("combo_encryption"));
    edit_password_ = makeEdit("edit_password", kMaxPasswordLength, tab_general);
    edit_password_->setEchoMode(QLineEdit::Password);
    edit_password_repeat_ = makeEdit("edit_password_repeat", kMaxPasswordLength, tab_general);
    edit_password_repeat_->setEchoMode(QLineEdit::Password);
    password_pair_ = new common::PasswordPairEdit(edit_password_, edit_password_repeat_, this);
    connect(password_pair_, &common::PasswordPairEdit::sig_doubleClicked, this,
            [this]() { unlockPasswordFields(); });
    edit_comment_ = new QPlainTextEdit(tab_general);
    edit_comment_->setObjectName(QStringLiteral("edit_comment"));
    general->addRow(tr("Name:"), edit_name_);
    general->addRow(tr("File:"), edit_file_);
    general->addRow(tr("Encryption:"), combo_encryption_);
    general->addRow(tr("Password:"), edit_password_);
    general->addRow(tr("Password (repeat):"), edit_password_repeat_);
    general->addRow(tr("Comment:"), edit_comment_);
    tab_widget_->addTab(tab_general, tr("General"));

    // Router.
    auto* tab_router = new QWidget();
    tab_router->setObjectName(QStringLiteral("tab_router"));
    auto* router = new QVBoxLayout(tab_router);
    checkbox_use_router_ = new QCheckBox(tr("Use a router"), tab_router);
    checkbox_use_router_->setObjectName(QStringLiteral("checkbox_use_router"));
    router->addWidget(checkbox_use_router_);
    auto* router_form = new QFormLayout();
    edit_router_address_ = makeEdit("edit_router_address", kMaxNameLength, tab_router);
    edit_router_username_ = makeEdit("edit_router_username", kMaxNameLength, tab_router);
    edit_router_password_ = makeEdit("edit_router_password", kMaxPasswordLength, tab_router);
    edit_router_password_->setEchoMode(QLineEdit::Password);
    button_show_password_ = new QPushButton(tab_router);
    button_show_password_->setObjectName(QStringLiteral("button_show_password"));
    button_show_password_->setCheckable(true);
    button_show_password_->setIcon(QIcon(QStringLiteral(":/img/show-password.svg")));
    auto* password_row = new QHBoxLayout();
    password_row->addWidget(edit_router_password_);
    password_row->addWidget(button_show_password_);
    router_form->addRow(tr("Address:"), edit_router_address_);
    router_form->addRow(tr("User Name:"), edit_router_username_);
    router_form->addRow(tr("Password:"), password_row);
    router->addLayout(router_form);
    auto* label_2 = new QLabel(tr("A router is required to connect to a computer if there is no direct "
                                  "connection (bypass NAT). Kelto does not provide a public router, but you "
                                  "can install your own."),
                               tab_router);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setWordWrap(true);
    label_2->setOpenExternalLinks(true);
    router->addWidget(label_2);
    router->addStretch();
    tab_widget_->addTab(tab_router, tr("Router"));

    // Default configuration.
    auto* tab_default_config = new QWidget();
    tab_default_config->setObjectName(QStringLiteral("tab_default_config"));
    new QVBoxLayout(tab_default_config);
    tab_widget_->addTab(tab_default_config, tr("Default Configuration"));
    buildFrame(tab_default_config, QStringLiteral("tree_category"));

    // Other.
    auto* tab_other = new QWidget();
    tab_other->setObjectName(QStringLiteral("tab_other"));
    auto* other = new QFormLayout(tab_other);
    edit_display_name_ = makeEdit("edit_display_name", kMaxDisplayNameLength, tab_other);
    edit_display_name_->setPlaceholderText(tr("Enter a name or leave the field empty"));
    other->addRow(tr("Display name when connected:"), edit_display_name_);
    tab_widget_->addTab(tab_other, tr("Other"));
    tab_widget_->setCurrentIndex(0);

    connect(combo_encryption_, &QComboBox::currentIndexChanged, this,
            &AddressBookDialog::encryptionTypedChanged);
    combo_encryption_->addItem(tr("Without Encryption"), proto::address_book::ENCRYPTION_TYPE_NONE);
    combo_encryption_->addItem(tr("ChaCha20 + Poly1305 (256-bit key)"),
                               proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);

    const auto& root = data_->root_group();
    edit_name_->setText(root.name().empty() ? tr("Address Book") : QString::fromStdString(root.name()));
    edit_file_->setText(file_path);
    edit_file_->setEnabled(!file_path.isEmpty());
    edit_comment_->setPlainText(QString::fromStdString(root.comment()));

    const int index = combo_encryption_->findData(static_cast<int>(file_->encryption_type()));
    if (index >= 0)
        combo_encryption_->setCurrentIndex(index);

    if (file_->encryption_type() == proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305 && !key_->isEmpty())
    {
        password_pair_->lock();
        password_changed_ = false;
    }

    auto apply_router_state = [this](bool enabled) {
        for (QWidget* widget : std::initializer_list<QWidget*> { edit_router_address_, edit_router_username_,
                                                                 edit_router_password_, button_show_password_ })
        {
            widget->setEnabled(enabled);
        }
    };
    checkbox_use_router_->setChecked(data_->enable_router());
    apply_router_state(data_->enable_router());
    connect(checkbox_use_router_, &QCheckBox::toggled, this, apply_router_state);

    if (data_->has_router())
    {
        const auto& r = data_->router();
        edit_router_address_->setText(
            base::HostPort(QString::fromStdString(r.address()), static_cast<uint16_t>(r.port() & 0xFFFF),
                           kDefaultRouterPort)
                .toString());
        edit_router_username_->setText(QString::fromStdString(r.username()));
        edit_router_password_->setText(QString::fromStdString(r.password()));
    }
    edit_display_name_->setText(QString::fromStdString(data_->display_name()));
    connect(button_show_password_, &QPushButton::toggled, this,
            [this](bool checked) { setPasswordShown(edit_router_password_, checked); });

    auto* root_group = data_->mutable_root_group();
    if (!root_group->has_config())
    {
        auto* session = root_group->mutable_config()->mutable_session_config();
        fillDesktopManageDefaults(session->mutable_desktop_manage());
        fillDesktopViewDefaults(session->mutable_desktop_view());
    }

    QWidget* area = pageArea();
    auto* placeholder = new ComputerGroupDialogParent(true, area);
    auto* credentials = new ComputerGroupDialogGeneral(true, area);
    auto* manage = new ComputerGroupDialogDesktop(PAGE_DESKTOP_MANAGE, true, area);
    auto* view = new ComputerGroupDialogDesktop(PAGE_DESKTOP_VIEW, true, area);
    auto* ports = new ComputerGroupDialogPortForwarding(true, area);
    const auto& config = root_group->config();
    credentials->readConfig(config);
    manage->readConfig(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, config);
    view->readConfig(proto::peer::SESSION_TYPE_DESKTOP_VIEW, config);
    ports->readConfig(config);
    registerPages({ credentials, manage, view, ports, placeholder });
    buildTree(QStringLiteral("AddressBookDialog"));

    edit_name_->setFocus();
}

AddressBookDialog::~AddressBookDialog()
{
    LOG(INFO) << "Dtor";
}

void AddressBookDialog::encryptionTypedChanged(int item_index)
{
    const int type = combo_encryption_->itemData(item_index).toInt();
    if (type == proto::address_book::ENCRYPTION_TYPE_NONE)
    {
        edit_password_->setEnabled(false);
        edit_password_->clear();
        edit_password_repeat_->setEnabled(false);
        edit_password_repeat_->clear();
    }
    else if (type == proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305)
    {
        edit_password_->setEnabled(true);
        edit_password_repeat_->setEnabled(true);
    }
    else
    {
        LOG(ERROR) << "Unexpected encryption type:" << encryptionTypeName(type);
    }
}

void AddressBookDialog::unlockPasswordFields()
{
    if (combo_encryption_->currentData().toInt() == proto::address_book::ENCRYPTION_TYPE_NONE)
        return;
    password_changed_ = true;
    password_pair_->unlock();
    edit_password_->setFocus();
}

bool AddressBookDialog::saveChanges()
{
    // Every check runs before anything is stored: a refusal followed by Cancel must leave the
    // book as it was (a stored salt without its key would lock the book for good).
    const QString name = edit_name_->text();
    if (name.length() > kMaxNameLength)
    {
        showWarning(tr("Too long name. The maximum length of the name is %n characters.", nullptr, kMaxNameLength));
        return false;
    }
    if (name.isEmpty())
    {
        showWarning(tr("Name can not be empty."));
        return false;
    }
    const QString comment = edit_comment_->toPlainText();
    if (comment.length() > kMaxCommentLength)
    {
        showWarning(tr("Too long comment. The maximum length of the comment is %n characters.", nullptr,
                       kMaxCommentLength));
        return false;
    }
    const QString display_name = edit_display_name_->text();
    if (display_name.length() > kMaxDisplayNameLength)
    {
        showWarning(tr("Too long display name. The maximum length of the display name is %n characters.",
                       nullptr, kMaxDisplayNameLength));
        return false;
    }

    const int encryption = combo_encryption_->currentData().toInt();
    std::optional<QString> new_password;
    if (encryption == proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305)
    {
        if (password_changed_)
        {
            const QString password = edit_password_->text();
            if (!password_pair_->matches())
            {
                showWarning(tr("The passwords you entered do not match."));
                return false;
            }
            if (password.isEmpty() || password.length() > kMaxPasswordLength)
            {
                showWarning(tr("Password can not be empty and should not exceed %n characters.", nullptr,
                               kMaxPasswordLength));
                return false;
            }
            if (!isSafePassword(password))
            {
                const QString text = QStringLiteral("<b>%1</b><br/>%2<br/>%3")
                    .arg(tr("Password you entered does not meet the security requirements!"),
                         tr("The password must contain lowercase and uppercase characters, numbers and "
                            "should not be shorter than %n characters.", nullptr, kMinSafePasswordLength),
                         tr("Do you want to enter a different password?"));
                QMessageBox box(QMessageBox::Warning, tr("Warning"), text, QMessageBox::Yes | QMessageBox::No, this);
                if (box.exec() == QMessageBox::Yes)
                {
                    edit_password_->clear();
                    edit_password_repeat_->clear();
                    edit_password_->setFocus();
                    return false;
                }
            }
            new_password = password;
        }
        else if (key_->isEmpty())
        {
            // No key is held and no new password given: saving would lock the book.
            showWarning(tr("Password can not be empty and should not exceed %n characters.", nullptr,
                           kMaxPasswordLength));
            return false;
        }
    }
    else if (encryption != proto::address_book::ENCRYPTION_TYPE_NONE)
    {
        LOG(ERROR) << "Unexpected encryption type:" << encryptionTypeName(encryption);
        return false;
    }

    std::optional<base::HostPort> router_address;
    if (checkbox_use_router_->isChecked())
    {
        router_address = base::HostPort::fromString(edit_router_address_->text(), kDefaultRouterPort);
        if (!router_address->isValidHost())
        {
            showWarning(tr("An invalid router address was entered."));
            edit_router_address_->setFocus();
            edit_router_address_->selectAll();
            return false;
        }
        if (!base::User::isValidUserName(edit_router_username_->text()))
        {
            showWarning(tr("The user name can not be empty and can contain only alphabet characters, numbers "
                           "and _, -, . characters."));
            edit_router_username_->setFocus();
            edit_router_username_->selectAll();
            return false;
        }
        const QString router_password = edit_router_password_->text();
        if (router_password.isEmpty() || router_password.length() > kMaxPasswordLength)
        {
            showWarning(tr("Router password cannot be empty."));
            edit_router_password_->setFocus();
            edit_router_password_->selectAll();
            return false;
        }
    }

    // The pages write into a copy; the credentials page may still refuse.
    proto::address_book::ComputerGroupConfig config = data_->root_group().config();
    if (!writeGroupPages(pages_, &config))
        return false;

    // Everything passed: store.
    if (encryption == proto::address_book::ENCRYPTION_TYPE_NONE)
    {
        file_->clear_hashing_salt();
    }
    else if (new_password)
    {
        const QByteArray salt = newHashingSalt();
        file_->set_hashing_salt(salt.constData(), static_cast<size_t>(salt.size()));
        wipe(key_);
        *key_ = keyFromPassword(*new_password, salt);
    }
    if (router_address)
    {
        auto* router = data_->mutable_router();
        router->set_address(router_address->host().toStdString());
        router->set_port(router_address->port());
        router->set_username(edit_router_username_->text().toStdString());
        router->set_password(edit_router_password_->text().toStdString());
    }
    *data_->mutable_root_group()->mutable_config() = std::move(config);
    file_->set_encryption_type(static_cast<proto::address_book::EncryptionType>(encryption));
    data_->mutable_root_group()->set_name(name.toStdString());
    data_->mutable_root_group()->set_comment(comment.toStdString());
    data_->set_enable_router(checkbox_use_router_->isChecked());
    data_->set_display_name(display_name.toStdString());
    if (data_->guid().empty())
        data_->set_guid(QUuid::createUuid().toString().toStdString());
    return true;
}

} // namespace console
