// Properties of an address book: name, comment, encryption and password, router, the root
// group's default configuration and the display name. Writes into the objects it is given, and
// only after every check has passed, so a refused save followed by Cancel changes nothing.

#ifndef CONSOLE_ADDRESS_BOOK_DIALOG_H
#define CONSOLE_ADDRESS_BOOK_DIALOG_H

#include "console/property_dialog.h"
#include "proto/address_book.pb.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace common {
class PasswordPairEdit;
} // namespace common

namespace console {

class AddressBookDialog final : public PropertyDialog
{
    Q_OBJECT

public:
    // |file|, |data| and |key| must outlive the dialog; they change only on a successful save.
    AddressBookDialog(QWidget* parent, const QString& file_path, proto::address_book::File* file,
                      proto::address_book::Data* data, QByteArray* key);
    ~AddressBookDialog() final;

    bool saveChanges() final;

public Q_SLOTS:
    void encryptionTypedChanged(int item_index);

private:
    void unlockPasswordFields();

    proto::address_book::File* file_;
    proto::address_book::Data* data_;
    QByteArray* key_;
    bool password_changed_ = true;

    QTabWidget* tab_widget_;
    QLineEdit* edit_name_;
    QLineEdit* edit_file_;
    QComboBox* combo_encryption_;
    QLineEdit* edit_password_;
    QLineEdit* edit_password_repeat_;
    common::PasswordPairEdit* password_pair_;
    QPlainTextEdit* edit_comment_;
    QCheckBox* checkbox_use_router_;
    QLineEdit* edit_router_address_;
    QLineEdit* edit_router_username_;
    QLineEdit* edit_router_password_;
    QPushButton* button_show_password_;
    QLineEdit* edit_display_name_;
};

} // namespace console

#endif // CONSOLE_ADDRESS_BOOK_DIALOG_H
