// Asks for the password of an encrypted address book while it is being opened.

#ifndef CONSOLE_OPEN_ADDRESS_BOOK_DIALOG_H
#define CONSOLE_OPEN_ADDRESS_BOOK_DIALOG_H

#include "proto/address_book.pb.h"

#include <QDialog>

class QAbstractButton;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;

namespace console {

class OpenAddressBookDialog final : public QDialog
{
    Q_OBJECT

public:
    OpenAddressBookDialog(QWidget* parent, const QString& file_path,
                          proto::address_book::EncryptionType encryption_type);
    ~OpenAddressBookDialog() final;

    QString password() const;

public Q_SLOTS:
    void showPasswordButtonToggled(bool checked);
    void buttonBoxClicked(QAbstractButton* button);

private:
    QLineEdit* edit_file_;
    QLineEdit* edit_encryption_type_;
    QLineEdit* edit_password_;
    QPushButton* button_show_password_;
    QDialogButtonBox* button_box_;
};

} // namespace console

#endif // CONSOLE_OPEN_ADDRESS_BOOK_DIALOG_H
