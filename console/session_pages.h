// The credentials and port-forwarding pages of the property dialogs. The group classes read
// and write a ComputerGroupConfig, the computer class a Computer; the credentials page is the
// only one that can refuse to write (an invalid user name), and then stores nothing.

#ifndef CONSOLE_SESSION_PAGES_H
#define CONSOLE_SESSION_PAGES_H

#include "common/ui/session_type_box.h"
#include "console/dialog_tabs.h"
#include "proto/address_book.pb.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace console {

// Switches a password field between shown text and hidden input.
void setPasswordShown(QLineEdit* edit, bool shown);

// Shows the modal "Warning" box over |parent|.
void showWarningBox(QWidget* parent, const QString& text);

// Writes every page of a group's dialog (a ComputerGroupDialog or the address book's) into
// |config|, in their order; false, with |config| written only in part, when the credentials
// page refuses.
bool writeGroupPages(const QList<QWidget*>& pages, proto::address_book::ComputerGroupConfig* config);

// Fills |box| with one item per session type (icon, long name, the type's bit as user data).
using common::addSessionTypeItems;

class PortForwardingForm final : public QWidget
{
    Q_OBJECT

public:
    explicit PortForwardingForm(QWidget* parent);

    // The form's values from the port-forwarding part of |holder| (a ComputerGroupConfig or a
    // Computer) and its inherit flag, and back.
    template <typename Holder>
    void readFrom(const Holder& holder)
    {
        read(holder.inherit().port_forwarding(), holder.session_config().port_forwarding());
    }
    template <typename Holder>
    void writeTo(Holder* holder) const
    {
        const bool inherit = write(holder->mutable_session_config()->mutable_port_forwarding());
        holder->mutable_inherit()->set_port_forwarding(inherit);
    }

private:
    void read(bool inherit, const proto::port_forwarding::Config& config);
    bool write(proto::port_forwarding::Config* config) const;  // Returns the inherit box.

    QCheckBox* checkbox_inherit_config_;
    QSpinBox* spinbox_local_port_;
    QPlainTextEdit* edit_command_line_;
    QSpinBox* spinbox_remote_port_;
};

class ComputerGroupDialogPortForwarding final : public ComputerGroupDialogTab
{
    Q_OBJECT

public:
    ComputerGroupDialogPortForwarding(bool is_root_group, QWidget* parent);
    void readConfig(const proto::address_book::ComputerGroupConfig& config);
    void writeConfig(proto::address_book::ComputerGroupConfig* config);

private:
    PortForwardingForm* form_;
};

class ComputerDialogPortForwarding final : public ComputerDialogTab
{
    Q_OBJECT

public:
    explicit ComputerDialogPortForwarding(QWidget* parent);
    void readConfig(const proto::address_book::Computer& computer);
    void writeConfig(proto::address_book::Computer* computer);

private:
    PortForwardingForm* form_;
};

// Credentials of a group: for the root group a plain "Credentials" box, otherwise a checkable
// "Inherit from parent" box whose check disables the fields inside it.
class ComputerGroupDialogGeneral final : public ComputerGroupDialogTab
{
    Q_OBJECT

public:
    ComputerGroupDialogGeneral(bool is_root_group, QWidget* parent);
    void readConfig(const proto::address_book::ComputerGroupConfig& config);
    bool writeConfig(proto::address_book::ComputerGroupConfig* config);

public Q_SLOTS:
    void showPasswordButtonToggled(bool checked);

private:
    void applyCredentialsRule();

    QGroupBox* groupbox_inherit_creds_;
    QLineEdit* edit_username_;
    QLineEdit* edit_password_;
    QPushButton* button_show_password_;
};

// Name, parent, address, session type, credentials and comment of a computer. The session type
// decides which session window "Connect" opens for the computer.
class ComputerDialogGeneral final : public ComputerDialogTab
{
    Q_OBJECT

public:
    explicit ComputerDialogGeneral(QWidget* parent);
    void readConfig(const QString& parent_name, const proto::address_book::Computer& computer);
    bool writeConfig(proto::address_book::Computer* computer);

public Q_SLOTS:
    void showPasswordButtonToggled(bool checked);

private:
    void applyCredentialsRule();

    bool name_edited_ = false;
    QLineEdit* edit_name_;
    QLineEdit* edit_parent_name_;
    QLineEdit* edit_address_;
    QComboBox* combo_session_type_;
    QGroupBox* groupbox_inherit_creds_;
    QLineEdit* edit_username_;
    QLineEdit* edit_password_;
    QPushButton* button_show_password_;
    QPlainTextEdit* edit_comment_;
};

} // namespace console

#endif // CONSOLE_SESSION_PAGES_H
