#include "client/file_transfer/file_transfer_dialog.h"

#include "base/logging.h"
#include "client/byte_units.h"
#include "client/file_transfer/file_error_string.h"
#include "common/file_name.h"
#include "common/ui/taskbar_button.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace client {

namespace {

QString trForm(const char* text)
{
    return QCoreApplication::translate("FileTransferDialog", text);
}

} // namespace

FileTransferDialog::FileTransferDialog(QWidget* parent)
    : QDialog(parent)
{
    LOG(INFO) << "Ctor";

    setObjectName(QStringLiteral("FileTransferDialog"));
    setWindowTitle(trForm("File Transfer"));
    resize(681, 299);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_3"));

    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* group_layout = new QVBoxLayout(group);
    group_layout->setObjectName(QStringLiteral("verticalLayout"));
    auto make_label = [group, group_layout](const char* name, const char* text) {
        auto* label = new QLabel(trForm(text), group);
        label->setObjectName(QString::fromLatin1(name));
        // Paths come from the other computer: shown as they are, never as markup.
        label->setTextFormat(Qt::PlainText);
        group_layout->addWidget(label);
        return label;
    };
    label_task_ = make_label("label_task", "Current Task: Creating a list of files to copy...");
    label_source_ = make_label("label_source", "From: ...");
    label_target_ = make_label("label_target", "To: ...");
    label_speed_ = make_label("label_speed", "Speed: ...");
    layout->addWidget(group);

    auto* progress_group = new QGroupBox(trForm("Progress"), this);
    progress_group->setObjectName(QStringLiteral("groupBox_2"));
    auto* progress_layout = new QHBoxLayout(progress_group);
    progress_layout->setObjectName(QStringLiteral("horizontalLayout"));
    auto* labels = new QVBoxLayout();
    labels->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* label_total = new QLabel(trForm("Total:"), progress_group);
    label_total->setObjectName(QStringLiteral("label_progress_total"));
    auto* label_current = new QLabel(trForm("Item:"), progress_group);
    label_current->setObjectName(QStringLiteral("label_progress_current"));
    labels->addWidget(label_total);
    labels->addWidget(label_current);
    auto* bars = new QVBoxLayout();
    bars->setObjectName(QStringLiteral("verticalLayout_4"));
    progress_total_ = new QProgressBar(progress_group);
    progress_total_->setObjectName(QStringLiteral("progress_total"));
    progress_total_->setValue(0);
    progress_current_ = new QProgressBar(progress_group);
    progress_current_->setObjectName(QStringLiteral("progress_current"));
    progress_current_->setValue(0);
    bars->addWidget(progress_total_);
    bars->addWidget(progress_current_);
    progress_layout->addLayout(labels);
    progress_layout->addLayout(bars);
    layout->addWidget(progress_group);

    button_box_ = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    button_box_->setObjectName(QStringLiteral("button_box"));
    layout->addWidget(button_box_);

    setFixedHeight(sizeHint().height());
    button_box_->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(button_box_, &QDialogButtonBox::clicked, this, &FileTransferDialog::close);

    auto* button = new common::TaskbarButton(this);
    button->setWindow(parentWidget() ? parentWidget()->window()->windowHandle() : nullptr);
    taskbar_progress_ = button->progress();
    taskbar_progress_->show();

    metrics_ = std::make_unique<QFontMetrics>(label_source_->font());

    // Nothing is known while the queue is built.
    progress_total_->setRange(0, 0);
    progress_current_->setRange(0, 0);
    taskbar_progress_->setRange(0, 0);
}

FileTransferDialog::~FileTransferDialog()
{
    LOG(INFO) << "Dtor";
    if (taskbar_progress_ && taskbar_progress_->isVisible())
        taskbar_progress_->hide();
}

void FileTransferDialog::start()
{
    show();
    activateWindow();
}

void FileTransferDialog::stop()
{
    finished_ = true;
    close();
}

void FileTransferDialog::setCurrentItem(const QString& source_path, const QString& target_path)
{
    if (task_queue_building_)
    {
        task_queue_building_ = false;
        label_task_->setText(tr("Current Task: Copying items."));
        progress_total_->setRange(0, 100);
        progress_current_->setRange(0, 100);
        taskbar_progress_->setRange(0, 100);
    }

    label_source_->setText(metrics_->elidedText(tr("From: %1").arg(common::visibleFileName(source_path)), Qt::ElideMiddle,
                                                label_source_->width()));
    label_target_->setText(metrics_->elidedText(tr("To: %1").arg(common::visibleFileName(target_path)), Qt::ElideMiddle,
                                                label_target_->width()));
}

void FileTransferDialog::setCurrentProgress(int total, int current)
{
    progress_total_->setValue(total);
    progress_current_->setValue(current);
    taskbar_progress_->setValue(total);
}

void FileTransferDialog::setCurrentSpeed(qint64 speed)
{
    label_speed_->setText(tr("Speed: %1").arg(speedText(speed)));
}

// static
QString FileTransferDialog::errorToString(const FileTransfer::Error& error)
{
    QString message;
    switch (error.type)
    {
        case FileTransfer::Error::TYPE_QUEUE:
            return tr("An error occurred while building the file queue for copying");
        case FileTransfer::Error::TYPE_CREATE_DIRECTORY:
            message = tr("Failed to create directory \"%1\": %2");
            break;
        case FileTransfer::Error::TYPE_CREATE_FILE:
        case FileTransfer::Error::TYPE_ALREADY_EXISTS:
            message = tr("Failed to create file \"%1\": %2");
            break;
        case FileTransfer::Error::TYPE_OPEN_FILE:
            if (error.code == proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME)
            {
                return tr("\"%1\" is a link to a folder and is not copied: links to folders "
                          "are not followed.").arg(common::visibleFileName(error.path));
            }
            message = tr("Failed to open file \"%1\": %2");
            break;
        case FileTransfer::Error::TYPE_INVALID_NAME:
            return tr("The name \"%1\" in the list of files is not a valid file name; the item "
                      "is not copied.").arg(common::visibleFileName(error.path));
        case FileTransfer::Error::TYPE_LISTING_LIMIT:
            return tr("The folder \"%1\" is nested too deeply or the selection holds too many "
                      "items; its contents are not copied.").arg(common::visibleFileName(error.path));
        case FileTransfer::Error::TYPE_WRITE_FILE:
            message = tr("Failed to write file \"%1\": %2");
            break;
        case FileTransfer::Error::TYPE_READ_FILE:
            message = tr("Failed to read file \"%1\": %2");
            break;
        case FileTransfer::Error::TYPE_SIZE_EXCEEDED:
            return tr("The host sent more data for the file \"%1\" than the size it announced; "
                      "the file is not kept.").arg(common::visibleFileName(error.path));
        default:
            return tr("Unknown error type while copying files");
    }
    return message.arg(common::visibleFileName(error.path), fileErrorToString(error.code));
}

void FileTransferDialog::errorOccurred(const FileTransfer::Error& error)
{
    if (!taskbar_progress_->isPaused() && !taskbar_progress_->isStopped())
        taskbar_progress_->pause();

    auto* message_box = new QMessageBox(this);
    message_box->setWindowTitle(tr("Warning"));
    message_box->setIcon(QMessageBox::Warning);
    // The path comes from the other computer: plain text, never markup.
    message_box->setTextFormat(Qt::PlainText);
    message_box->setText(errorToString(error));

    const uint32_t actions = error.availableActions();
    QAbstractButton* skip_button = nullptr;
    QAbstractButton* skip_all_button = nullptr;
    QAbstractButton* replace_button = nullptr;
    QAbstractButton* replace_all_button = nullptr;
    if (actions & FileTransfer::Error::ACTION_SKIP)
        skip_button = message_box->addButton(tr("Skip"), QMessageBox::ActionRole);
    if (actions & FileTransfer::Error::ACTION_SKIP_ALL)
        skip_all_button = message_box->addButton(tr("Skip All"), QMessageBox::ActionRole);
    if (actions & FileTransfer::Error::ACTION_REPLACE)
        replace_button = message_box->addButton(tr("Replace"), QMessageBox::ActionRole);
    if (actions & FileTransfer::Error::ACTION_REPLACE_ALL)
        replace_all_button = message_box->addButton(tr("Replace All"), QMessageBox::ActionRole);
    if (actions & FileTransfer::Error::ACTION_ABORT)
        message_box->addButton(tr("Abort"), QMessageBox::ActionRole);

    message_box->exec();

    // Any other answer, closing the box without a button included, aborts: the engine waits
    // for exactly one answer.
    const QAbstractButton* button = message_box->clickedButton();
    FileTransfer::Error::Action action = FileTransfer::Error::ACTION_ABORT;
    if (button && button == skip_button)
        action = FileTransfer::Error::ACTION_SKIP;
    else if (button && button == skip_all_button)
        action = FileTransfer::Error::ACTION_SKIP_ALL;
    else if (button && button == replace_button)
        action = FileTransfer::Error::ACTION_REPLACE;
    else if (button && button == replace_all_button)
        action = FileTransfer::Error::ACTION_REPLACE_ALL;
    message_box->deleteLater();
    Q_EMIT sig_action(error.type, action);

    taskbar_progress_->resume();
}

void FileTransferDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
    {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FileTransferDialog::closeEvent(QCloseEvent* event)
{
    if (finished_)
    {
        event->accept();
        accept();
        return;
    }

    event->ignore();
    if (closing_)
        return;
    closing_ = true;
    label_task_->setText(tr("Current Task: Cancel transfer of files."));
    button_box_->setDisabled(true);
    Q_EMIT sig_stop();
}

} // namespace client
