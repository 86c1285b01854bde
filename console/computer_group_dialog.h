// Creates and edits a group below the root: name, comment and the default configuration its
// members can inherit. Writes into the given group, and only once every check has passed.

#ifndef CONSOLE_COMPUTER_GROUP_DIALOG_H
#define CONSOLE_COMPUTER_GROUP_DIALOG_H

#include "console/property_dialog.h"
#include "proto/address_book.pb.h"

class QLineEdit;
class QPlainTextEdit;
class QTabWidget;

namespace console {

class ComputerGroupDialog final : public PropertyDialog
{
    Q_OBJECT

public:
    enum class Mode { CREATE = 0, MODIFY = 1 };

    // |group| must outlive the dialog.
    ComputerGroupDialog(QWidget* parent, Mode mode, const QString& parent_name,
                        proto::address_book::ComputerGroup* group);
    ~ComputerGroupDialog() final;

    bool saveChanges() final;

private:
    const Mode mode_;
    proto::address_book::ComputerGroup* group_;
    QTabWidget* tab_widget_;
    QLineEdit* edit_name_;
    QLineEdit* edit_parent_name_;
    QPlainTextEdit* edit_comment_;
};

} // namespace console

#endif // CONSOLE_COMPUTER_GROUP_DIALOG_H
