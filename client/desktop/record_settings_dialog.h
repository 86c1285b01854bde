// Edits the two settings of session recording: whether every desktop session records from its
// first frame, and the folder that receives the recordings. Writes them to the client settings
// store on OK only; callers read the store afterwards. GUI thread.

#ifndef CLIENT_DESKTOP_RECORD_SETTINGS_DIALOG_H
#define CLIENT_DESKTOP_RECORD_SETTINGS_DIALOG_H

#include <QDialog>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;

namespace client {

class RecordSettingsDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit RecordSettingsDialog(QWidget* parent = nullptr);
    ~RecordSettingsDialog() final;

    // The folder chooser; replaceable so that tests need no native dialog. Returns the chosen
    // folder, empty when the user cancelled.
    using DirectoryChooser = std::function<QString(QWidget* parent, const QString& caption,
                                                   const QString& start)>;
    static void setDirectoryChooserForTesting(DirectoryChooser chooser);

    QCheckBox* autostartBox() const { return checkbox_autostart_; }
    QLineEdit* dirEdit() const { return edit_dir_; }
    QPushButton* selectDirButton() const { return button_select_dir_; }
    QDialogButtonBox* buttonBox() const { return buttonbox_; }

private Q_SLOTS:
    void onButtonBoxClicked(QAbstractButton* button);

private:
    void onSelectDirectory();

    QCheckBox* checkbox_autostart_;
    QLineEdit* edit_dir_;
    QPushButton* button_select_dir_;
    QDialogButtonBox* buttonbox_;

    Q_DISABLE_COPY_MOVE(RecordSettingsDialog)
};

} // namespace client

#endif // CLIENT_DESKTOP_RECORD_SETTINGS_DIALOG_H
