// Creates, copies and edits one computer. Works on a copy, so nothing reaches the book before
// the user confirms; the caller takes computer() after an accepted run. The copy's texts are
// wiped when the dialog goes.

#ifndef CONSOLE_COMPUTER_DIALOG_H
#define CONSOLE_COMPUTER_DIALOG_H

#include "console/property_dialog.h"
#include "proto/address_book.pb.h"

#include <optional>

namespace console {

class ComputerDialog final : public PropertyDialog
{
    Q_OBJECT

public:
    enum class Mode { CREATE = 0, COPY = 1, MODIFY = 2 };

    ComputerDialog(QWidget* parent, Mode mode, const QString& parent_name,
                   const std::optional<proto::address_book::Computer>& computer = std::nullopt);
    ~ComputerDialog() final;

    const proto::address_book::Computer& computer() const { return computer_; }
    bool saveChanges() final;

    // The computer a new row starts from: port 8050, desktop manage, both desktop defaults,
    // inheriting the desktop settings but not the credentials.
    static proto::address_book::Computer defaultComputer();

protected:
    void closeEvent(QCloseEvent* event) final;

private:
    const Mode mode_;
    proto::address_book::Computer computer_;
};

} // namespace console

#endif // CONSOLE_COMPUTER_DIALOG_H
