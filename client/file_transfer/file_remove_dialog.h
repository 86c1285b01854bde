// The progress dialog of a running deletion: the entry being removed and the share done,
// mirrored on the session window's taskbar progress. Errors become a question with the
// remover's available actions; closing the dialog (or Escape) asks the remover to stop, and the
// dialog goes only when the remover reports its end through stop(). GUI thread.

#ifndef CLIENT_FILE_TRANSFER_FILE_REMOVE_DIALOG_H
#define CLIENT_FILE_TRANSFER_FILE_REMOVE_DIALOG_H

#include "client/file_transfer/file_remover.h"

#include <QDialog>
#include <QFontMetrics>

#include <memory>

class QDialogButtonBox;
class QLabel;
class QProgressBar;

namespace common {
class TaskbarProgress;
} // namespace common

namespace client {

class FileRemoveDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit FileRemoveDialog(QWidget* parent = nullptr);
    ~FileRemoveDialog() final;

    common::TaskbarProgress* taskbarProgress() const { return taskbar_progress_; }

public Q_SLOTS:
    void start();
    void stop();
    void setCurrentProgress(const QString& name, int percentage);
    void errorOccurred(const QString& path, proto::file_transfer::ErrorCode error_code,
                       uint available_actions);

Q_SIGNALS:
    void sig_stop();
    void sig_action(client::FileRemover::Action action);

protected:
    void closeEvent(QCloseEvent* event) final;
    // Escape goes through closeEvent(): the base's rejection would hide the dialog while the
    // remover keeps deleting.
    void reject() final;

private:
    QLabel* label_current_item_;
    QProgressBar* progress_;
    QDialogButtonBox* button_box_;

    std::unique_ptr<QFontMetrics> metrics_;
    bool finished_ = false;
    common::TaskbarProgress* taskbar_progress_ = nullptr;

    Q_DISABLE_COPY_MOVE(FileRemoveDialog)
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_FILE_REMOVE_DIALOG_H
