#include "console/open_address_book_dialog.h"

#include "base/logging.h"
#include "console/address_book_file.h"
#include "console/session_pages.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace console {

OpenAddressBookDialog::OpenAddressBookDialog(QWidget* parent, const QString& file_path,
                                             proto::address_book::EncryptionType encryption_type)
    : QDialog(parent)
{
    LOG(INFO) << "Ctor";
    setWindowTitle(tr("Open Address Book"));
    setWindowModality(Qt::WindowModal);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(6);
    outer->setContentsMargins(11, 11, 11, 11);
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(group);
    auto* icon = new QLabel(group);
    icon->setObjectName(QStringLiteral("label_icon"));
    icon->setPixmap(QPixmap(QStringLiteral(":/img/lock.svg")));
    auto* label = new QLabel(tr("Address book is encrypted. To open, you must enter a password."), group);
    label->setObjectName(QStringLiteral("label"));
    grid->addWidget(icon, 0, 0);
    grid->addWidget(label, 0, 1, 1, 2);

    edit_file_ = new QLineEdit(group);
    edit_file_->setObjectName(QStringLiteral("edit_file"));
    edit_file_->setReadOnly(true);
    edit_encryption_type_ = new QLineEdit(group);
    edit_encryption_type_->setObjectName(QStringLiteral("edit_encryption_type"));
    edit_encryption_type_->setReadOnly(true);
    edit_password_ = new QLineEdit(group);
    edit_password_->setObjectName(QStringLiteral("edit_password"));
    edit_password_->setEchoMode(QLineEdit::Password);
    button_show_password_ = new QPushButton(group);
    button_show_password_->setObjectName(QStringLiteral("button_show_password"));
    button_show_password_->setCheckable(true);
    button_show_password_->setIcon(QIcon(QStringLiteral(":/img/show-password.svg")));
    grid->addWidget(new QLabel(tr("File:"), group), 1, 0);
    grid->addWidget(edit_file_, 1, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Encryption Type:"), group), 2, 0);
    grid->addWidget(edit_encryption_type_, 2, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Password:"), group), 3, 0);
    grid->addWidget(edit_password_, 3, 1);
    grid->addWidget(button_show_password_, 3, 2);
    outer->addWidget(group);

    button_box_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    button_box_->setObjectName(QStringLiteral("button_box"));
    button_box_->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    outer->addWidget(button_box_);
    setFixedHeight(sizeHint().height());

    connect(button_show_password_, &QPushButton::toggled, this, &OpenAddressBookDialog::showPasswordButtonToggled);
    connect(button_box_, &QDialogButtonBox::clicked, this, &OpenAddressBookDialog::buttonBoxClicked);

    if (encryption_type == proto::address_book::ENCRYPTION_TYPE_NONE)
        edit_encryption_type_->setText(tr("Without Encryption"));
    else if (encryption_type == proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305)
        edit_encryption_type_->setText(tr("ChaCha20 + Poly1305 (256-bit key)"));
    else
        LOG(ERROR) << "Unknown encryption type:" << encryptionTypeName(encryption_type);

    edit_file_->setText(file_path);
    edit_password_->setFocus();
}

OpenAddressBookDialog::~OpenAddressBookDialog()
{
    LOG(INFO) << "Dtor";
}

QString OpenAddressBookDialog::password() const
{
    return edit_password_->text();
}

void OpenAddressBookDialog::showPasswordButtonToggled(bool checked)
{
    setPasswordShown(edit_password_, checked);
}

void OpenAddressBookDialog::buttonBoxClicked(QAbstractButton* button)
{
    if (button_box_->standardButton(button) == QDialogButtonBox::Ok)
        accept();
    else
        reject();
    close();
}

} // namespace console
