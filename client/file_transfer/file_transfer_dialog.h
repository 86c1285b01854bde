// The progress dialog of a running copy: current task, source and target, speed, total and
// per-item progress, mirrored on the session window's taskbar progress. It turns each error of
// the engine into a question whose buttons are the error type's available actions, and every
// attempt to close it (Cancel, Escape, the window's close button) into one sig_stop; it stays
// open until the engine reports its end through stop(). GUI thread.

#ifndef CLIENT_FILE_TRANSFER_FILE_TRANSFER_DIALOG_H
#define CLIENT_FILE_TRANSFER_FILE_TRANSFER_DIALOG_H

#include "client/file_transfer/file_transfer.h"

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

class FileTransferDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit FileTransferDialog(QWidget* parent = nullptr);
    ~FileTransferDialog() final;

    common::TaskbarProgress* taskbarProgress() const { return taskbar_progress_; }

    static QString errorToString(const FileTransfer::Error& error);

public Q_SLOTS:
    void start();
    void stop();
    void setCurrentItem(const QString& source_path, const QString& target_path);
    void setCurrentProgress(int total, int current);
    void setCurrentSpeed(qint64 speed);
    void errorOccurred(const client::FileTransfer::Error& error);

Q_SIGNALS:
    void sig_action(client::FileTransfer::Error::Type error_type,
                    client::FileTransfer::Error::Action action);
    void sig_stop();

protected:
    void keyPressEvent(QKeyEvent* event) final;
    void closeEvent(QCloseEvent* event) final;

private:
    QLabel* label_task_;
    QLabel* label_source_;
    QLabel* label_target_;
    QLabel* label_speed_;
    QProgressBar* progress_total_;
    QProgressBar* progress_current_;
    QDialogButtonBox* button_box_;

    std::unique_ptr<QFontMetrics> metrics_;
    common::TaskbarProgress* taskbar_progress_ = nullptr;
    bool task_queue_building_ = true;
    bool closing_ = false;
    bool finished_ = false;

    Q_DISABLE_COPY_MOVE(FileTransferDialog)
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_FILE_TRANSFER_DIALOG_H
