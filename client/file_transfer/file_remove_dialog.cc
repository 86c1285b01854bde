#include "client/file_transfer/file_remove_dialog.h"

#include "base/logging.h"
#include "client/file_transfer/file_error_string.h"
#include "common/file_name.h"
#include "common/ui/taskbar_button.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace client {

FileRemoveDialog::FileRemoveDialog(QWidget* parent)
    : QDialog(parent)
{
    LOG(INFO) << "Ctor";

    setObjectName(QStringLiteral("FileRemoveDialog"));
    setWindowTitle(QCoreApplication::translate("FileRemoveDialog", "Deleting Items"));
    resize(455, 94);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    label_current_item_ = new QLabel(
        QCoreApplication::translate("FileRemoveDialog", "Creating a list of files to delete..."),
        this);
    label_current_item_->setObjectName(QStringLiteral("label_current_item"));
    // Paths may come from the other computer: shown as they are, never as markup.
    label_current_item_->setTextFormat(Qt::PlainText);
    layout->addWidget(label_current_item_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setValue(0);
    layout->addWidget(progress_);
    button_box_ = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    button_box_->setObjectName(QStringLiteral("button_box"));
    layout->addWidget(button_box_);

    setFixedHeight(sizeHint().height());
    button_box_->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(button_box_, &QDialogButtonBox::clicked, this, &FileRemoveDialog::close);

    auto* button = new common::TaskbarButton(this);
    button->setWindow(parentWidget() ? parentWidget()->window()->windowHandle() : nullptr);
    taskbar_progress_ = button->progress();
    taskbar_progress_->show();

    metrics_ = std::make_unique<QFontMetrics>(label_current_item_->font());
}

FileRemoveDialog::~FileRemoveDialog()
{
    LOG(INFO) << "Dtor";
    if (taskbar_progress_ && taskbar_progress_->isVisible())
        taskbar_progress_->hide();
}

void FileRemoveDialog::start()
{
    show();
    activateWindow();
}

void FileRemoveDialog::stop()
{
    // The remover may report its end twice (a late reply after a stop); close once.
    if (finished_)
        return;
    finished_ = true;
    close();
}

void FileRemoveDialog::setCurrentProgress(const QString& name, int percentage)
{
    label_current_item_->setText(metrics_->elidedText(tr("Deleting: %1").arg(common::visibleFileName(name)),
                                                      Qt::ElideMiddle,
                                                      label_current_item_->width()));
    progress_->setValue(percentage);
    taskbar_progress_->setValue(percentage);
}

void FileRemoveDialog::errorOccurred(const QString& path,
                                     proto::file_transfer::ErrorCode error_code,
                                     uint available_actions)
{
    if (!taskbar_progress_->isPaused() && !taskbar_progress_->isStopped())
        taskbar_progress_->pause();

    QString message;
    if (!path.isEmpty())
        message = tr("Failed to delete \"%1\": %2.").arg(common::visibleFileName(path), fileErrorToString(error_code));
    else
        message = tr("An error occurred while retrieving the list of files: %1")
                      .arg(fileErrorToString(error_code));

    QMessageBox message_box(this);
    message_box.setWindowTitle(tr("Warning"));
    message_box.setIcon(QMessageBox::Warning);
    message_box.setTextFormat(Qt::PlainText);
    message_box.setText(message);

    QAbstractButton* skip_button = nullptr;
    QAbstractButton* skip_all_button = nullptr;
    if (available_actions & FileRemover::ACTION_SKIP)
        skip_button = message_box.addButton(tr("Skip"), QMessageBox::ActionRole);
    if (available_actions & FileRemover::ACTION_SKIP_ALL)
        skip_all_button = message_box.addButton(tr("Skip All"), QMessageBox::ActionRole);
    if (available_actions & FileRemover::ACTION_ABORT)
        message_box.addButton(tr("Abort"), QMessageBox::ActionRole);

    message_box.exec();

    // Anything but Skip and Skip All, closing the box included, aborts.
    const QAbstractButton* button = message_box.clickedButton();
    FileRemover::Action action = FileRemover::ACTION_ABORT;
    if (button && button == skip_button)
        action = FileRemover::ACTION_SKIP;
    else if (button && button == skip_all_button)
        action = FileRemover::ACTION_SKIP_ALL;
    Q_EMIT sig_action(action);

    taskbar_progress_->resume();
}

void FileRemoveDialog::closeEvent(QCloseEvent* event)
{
    if (finished_)
    {
        event->accept();
        accept();
        return;
    }
    Q_EMIT sig_stop();
    event->ignore();
}

void FileRemoveDialog::reject()
{
    close();
}

} // namespace client
