#include "client/file_transfer/file_transfer_session_window.h"

#include "base/gui/gui_application.h"
#include "base/logging.h"
#include "client/file_transfer/address_bar_model.h"
#include "client/file_transfer/client_file_transfer.h"
#include "client/client_settings.h"
#include "client/file_transfer/file_error_string.h"
#include "client/file_transfer/file_panel.h"
#include "client/file_transfer/file_remove_dialog.h"
#include "client/file_transfer/file_transfer_dialog.h"

#include <QCloseEvent>
#include <QDataStream>
#include <QMessageBox>
#include <QSplitter>
#include <QThread>
#include <QUuid>
#include <QVBoxLayout>

namespace client {

namespace {

FileTransferSessionWindow::ErrorHandler& errorHandler()
{
    static FileTransferSessionWindow::ErrorHandler handler;
    return handler;
}

// Engines run on the session client's thread, so that a step and its reply pass between them
// without a hand-over; before the client exists, on the application's I/O thread; without one
// (a core application) they stay on the calling thread.
void moveToEngineThread(QObject* engine, QThread* client_thread)
{
    if (client_thread)
        engine->moveToThread(client_thread);
    else if (QThread* io_thread = base::GuiApplication::ioThread())
        engine->moveToThread(io_thread);
}

void registerMetaTypes()
{
    qRegisterMetaType<common::FileTask>();
    qRegisterMetaType<common::FileTask::Target>();
    qRegisterMetaType<proto::file_transfer::ErrorCode>();
    qRegisterMetaType<proto::file_transfer::DriveList>();
    qRegisterMetaType<proto::file_transfer::List>();
    qRegisterMetaType<FileTransfer::Item>();
    qRegisterMetaType<QList<FileTransfer::Item>>();
    qRegisterMetaType<FileTransfer::Error>();
    qRegisterMetaType<FileTransfer::Error::Type>();
    qRegisterMetaType<FileTransfer::Error::Action>();
    qRegisterMetaType<FileTransfer*>();
    qRegisterMetaType<FileRemover::Action>();
    qRegisterMetaType<FileRemover::TaskList>();
    qRegisterMetaType<FileRemover*>();
}

} // namespace

FileTransferSessionWindow::FileTransferSessionWindow(QWidget* parent)
    : SessionWindow(nullptr, parent)
{
    LOG(INFO) << "Ctor";
    registerMetaTypes();

    setObjectName(QStringLiteral("FileTransferSessionWindow"));
    resize(1009, 709);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_7"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("splitter"));
    splitter_->setHandleWidth(3);
    local_panel_ = new FilePanel(splitter_);
    local_panel_->setObjectName(QStringLiteral("local_panel"));
    remote_panel_ = new FilePanel(splitter_);
    remote_panel_->setObjectName(QStringLiteral("remote_panel"));
    splitter_->addWidget(local_panel_);
    splitter_->addWidget(remote_panel_);
    layout->addWidget(splitter_);

    ClientSettings settings;
    restoreGeometry(settings.fileManagerWindowGeometry());
    restoreState(settings.fileManagerWindowState());

    mime_type_ = QStringLiteral("application/%1").arg(QUuid::createUuid().toString());

    initPanel(common::FileTask::Target::LOCAL, tr("Local Computer"), mime_type_, local_panel_);
    initPanel(common::FileTask::Target::REMOTE, tr("Remote Computer"), mime_type_,
              remote_panel_);

    local_panel_->setFocus();
}

FileTransferSessionWindow::~FileTransferSessionWindow()
{
    LOG(INFO) << "Dtor";
}

// static
void FileTransferSessionWindow::setErrorHandlerForTesting(ErrorHandler handler)
{
    errorHandler() = std::move(handler);
}

void FileTransferSessionWindow::restoreState(const QByteArray& state)
{
    if (state.isEmpty())
        return;
    QDataStream stream(state);
    stream.setVersion(QDataStream::Qt_5_13);

    QByteArray splitter_state;
    QByteArray local_state;
    QByteArray remote_state;
    stream >> splitter_state >> local_state >> remote_state;
    if (stream.status() != QDataStream::Ok)
        return;
    splitter_->restoreState(splitter_state);
    local_panel_->restoreState(local_state);
    remote_panel_->restoreState(remote_state);
}

void FileTransferSessionWindow::initPanel(common::FileTask::Target target, const QString& title,
                                          const QString& mime_type, FilePanel* panel)
{
    LOG(INFO) << "Init file manager panel (target=" << static_cast<int>(target) << ")";
    panel->setPanelName(title);
    panel->setMimeType(mime_type);

    connect(panel, &FilePanel::sig_driveList, this,
            [this, target]() { Q_EMIT sig_driveListRequest(target); });
    connect(panel, &FilePanel::sig_fileList, this,
            [this, target](const QString& path) { Q_EMIT sig_fileListRequest(target, path); });
    connect(panel, &FilePanel::sig_rename, this,
            [this, target](const QString& old_name, const QString& new_name) {
                Q_EMIT sig_renameRequest(target, old_name, new_name);
            });
    connect(panel, &FilePanel::sig_createDirectory, this, [this, target](const QString& path) {
        Q_EMIT sig_createDirectoryRequest(target, path);
    });
    connect(panel, &FilePanel::sig_removeItems, this, &FileTransferSessionWindow::removeItems);
    connect(panel, &FilePanel::sig_sendItems, this, &FileTransferSessionWindow::sendItems);
    connect(panel, &FilePanel::sig_receiveItems, this, &FileTransferSessionWindow::receiveItems);
    connect(panel, &FilePanel::sig_pathChanged, this, &FileTransferSessionWindow::onPathChanged);
}

Client* FileTransferSessionWindow::createClient()
{
    LOG(INFO) << "Create client";
    auto* client = new ClientFileTransfer();
    // Called on the session thread, where the client stays.
    client_thread_.storeRelease(QThread::currentThread());

    constexpr auto kQueued = Qt::QueuedConnection;
    connect(client, &ClientFileTransfer::sig_showSessionWindow, this,
            &FileTransferSessionWindow::onShowWindow, kQueued);
    connect(client, &ClientFileTransfer::sig_errorOccurred, this,
            &FileTransferSessionWindow::onErrorOccurred, kQueued);
    connect(client, &ClientFileTransfer::sig_driveListReply, this,
            &FileTransferSessionWindow::onDriveList, kQueued);
    connect(client, &ClientFileTransfer::sig_fileListReply, this,
            &FileTransferSessionWindow::onFileList, kQueued);
    connect(client, &ClientFileTransfer::sig_createDirectoryReply, this,
            &FileTransferSessionWindow::onCreateDirectory, kQueued);
    connect(client, &ClientFileTransfer::sig_renameReply, this,
            &FileTransferSessionWindow::onRename, kQueued);

    connect(this, &FileTransferSessionWindow::sig_driveListRequest, client,
            &ClientFileTransfer::onDriveListRequest, kQueued);
    connect(this, &FileTransferSessionWindow::sig_fileListRequest, client,
            &ClientFileTransfer::onFileListRequest, kQueued);
    connect(this, &FileTransferSessionWindow::sig_createDirectoryRequest, client,
            &ClientFileTransfer::onCreateDirectoryRequest, kQueued);
    connect(this, &FileTransferSessionWindow::sig_renameRequest, client,
            &ClientFileTransfer::onRenameRequest, kQueued);
    connect(this, &FileTransferSessionWindow::sig_removeRequest, client,
            &ClientFileTransfer::onRemoveRequest, kQueued);
    connect(this, &FileTransferSessionWindow::sig_transferRequest, client,
            &ClientFileTransfer::onTransferRequest, kQueued);

    return client;
}

void FileTransferSessionWindow::onInternalReset()
{
}

void FileTransferSessionWindow::onShowWindow()
{
    LOG(INFO) << "Show window";
    show();
    activateWindow();
    refresh();
}

void FileTransferSessionWindow::refresh()
{
    local_panel_->refresh();
    remote_panel_->refresh();
}

FilePanel* FileTransferSessionWindow::panelFor(common::FileTask::Target target) const
{
    return target == common::FileTask::Target::LOCAL ? local_panel_ : remote_panel_;
}

void FileTransferSessionWindow::onDriveList(common::FileTask::Target target,
                                            proto::file_transfer::ErrorCode error_code,
                                            const proto::file_transfer::DriveList& drive_list)
{
    panelFor(target)->onDriveList(error_code, drive_list);
}

void FileTransferSessionWindow::onFileList(common::FileTask::Target target,
                                           proto::file_transfer::ErrorCode error_code,
                                           const proto::file_transfer::List& file_list)
{
    panelFor(target)->onFileList(error_code, file_list);
}

void FileTransferSessionWindow::onCreateDirectory(common::FileTask::Target target,
                                                  proto::file_transfer::ErrorCode error_code)
{
    panelFor(target)->onCreateDirectory(error_code);
}

void FileTransferSessionWindow::onRename(common::FileTask::Target target,
                                         proto::file_transfer::ErrorCode error_code)
{
    panelFor(target)->onRename(error_code);
}

void FileTransferSessionWindow::onPathChanged(FilePanel* sender, const QString& path)
{
    FilePanel* other = sender == local_panel_ ? remote_panel_ : local_panel_;
    other->setTransferAllowed(path != AddressBarModel::computerPath());
}

void FileTransferSessionWindow::sendItems(FilePanel* sender,
                                          const QList<FileTransfer::Item>& items)
{
    if (sender == local_panel_)
    {
        startTransfer(FileTransfer::Type::UPLOADER, local_panel_->currentPath(),
                      remote_panel_->currentPath(), items);
    }
    else
    {
        startTransfer(FileTransfer::Type::DOWNLOADER, remote_panel_->currentPath(),
                      local_panel_->currentPath(), items);
    }
}

void FileTransferSessionWindow::receiveItems(FilePanel* sender, const QString& target_folder,
                                             const QList<FileTransfer::Item>& items)
{
    if (sender == local_panel_)
    {
        startTransfer(FileTransfer::Type::DOWNLOADER, remote_panel_->currentPath(),
                      target_folder, items);
    }
    else
    {
        startTransfer(FileTransfer::Type::UPLOADER, local_panel_->currentPath(), target_folder,
                      items);
    }
}

void FileTransferSessionWindow::startTransfer(FileTransfer::Type type, const QString& source_path,
                                              const QString& target_path,
                                              const QList<FileTransfer::Item>& items)
{
    auto* dialog = new FileTransferDialog(this);
    transfer_dialog_ = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, &FileTransferSessionWindow::onDialogFinished);

    local_panel_->setEnabled(false);
    remote_panel_->setEnabled(false);

    auto* transfer = new FileTransfer(type, source_path, target_path, items);
    moveToEngineThread(transfer, client_thread_.loadAcquire());

    connect(transfer, &FileTransfer::sig_started, dialog, &FileTransferDialog::start);
    connect(transfer, &FileTransfer::sig_finished, dialog, &FileTransferDialog::stop);
    connect(transfer, &FileTransfer::sig_errorOccurred, dialog,
            &FileTransferDialog::errorOccurred);
    connect(transfer, &FileTransfer::sig_progressChanged, dialog,
            &FileTransferDialog::setCurrentProgress);
    connect(transfer, &FileTransfer::sig_currentItemChanged, dialog,
            &FileTransferDialog::setCurrentItem);
    connect(transfer, &FileTransfer::sig_currentSpeedChanged, dialog,
            &FileTransferDialog::setCurrentSpeed);

    connect(dialog, &FileTransferDialog::sig_action, transfer, &FileTransfer::setAction,
            Qt::QueuedConnection);
    connect(dialog, &FileTransferDialog::sig_stop, transfer, &FileTransfer::stop,
            Qt::QueuedConnection);
    // The dialog can go without the engine having finished (the window closes): the engine
    // must not copy on with nobody to answer its questions.
    connect(dialog, &QObject::destroyed, transfer, &FileTransfer::stop, Qt::QueuedConnection);

    Q_EMIT sig_transferRequest(transfer);
}

void FileTransferSessionWindow::removeItems(FilePanel* sender,
                                            const FileRemover::TaskList& items)
{
    auto* dialog = new FileRemoveDialog(this);
    remove_dialog_ = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, &FileTransferSessionWindow::onDialogFinished);

    local_panel_->setEnabled(false);
    remote_panel_->setEnabled(false);

    const common::FileTask::Target target = sender == local_panel_
                                                ? common::FileTask::Target::LOCAL
                                                : common::FileTask::Target::REMOTE;
    auto* remover = new FileRemover(target, items);
    moveToEngineThread(remover, client_thread_.loadAcquire());

    constexpr auto kQueued = Qt::QueuedConnection;
    connect(remover, &FileRemover::sig_started, dialog, &FileRemoveDialog::start, kQueued);
    connect(remover, &FileRemover::sig_finished, dialog, &FileRemoveDialog::stop, kQueued);
    connect(remover, &FileRemover::sig_errorOccurred, dialog, &FileRemoveDialog::errorOccurred,
            kQueued);
    connect(remover, &FileRemover::sig_progressChanged, dialog,
            &FileRemoveDialog::setCurrentProgress, kQueued);
    connect(dialog, &FileRemoveDialog::sig_action, remover, &FileRemover::setAction, kQueued);
    connect(dialog, &FileRemoveDialog::sig_stop, remover, &FileRemover::stop, kQueued);
    connect(dialog, &QObject::destroyed, remover, &FileRemover::stop, kQueued);

    Q_EMIT sig_removeRequest(remover);
}

void FileTransferSessionWindow::onDialogFinished()
{
    refresh();
    activateWindow();
    setFocus();
    local_panel_->setEnabled(true);
    remote_panel_->setEnabled(true);
}

void FileTransferSessionWindow::onErrorOccurred(proto::file_transfer::ErrorCode error_code)
{
    LOG(ERROR) << "Session error:" << error_code;
    const QString message = tr("Session error: %1").arg(fileErrorToString(error_code));
    if (errorHandler())
        errorHandler()(this, message);
    else
        QMessageBox::warning(this, tr("Warning"), message, QMessageBox::Ok);
    close();
}

void FileTransferSessionWindow::closeEvent(QCloseEvent* event)
{
    LOG(INFO) << "Close event detected";

    if (transfer_dialog_)
    {
        LOG(INFO) << "Stopping transfer dialog";
        transfer_dialog_->stop();
    }
    if (remove_dialog_)
    {
        LOG(INFO) << "Stopping remove dialog";
        remove_dialog_->stop();
    }

    QByteArray state;
    {
        QDataStream stream(&state, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_5_13);
        stream << splitter_->saveState() << local_panel_->saveState()
               << remote_panel_->saveState();
    }
    ClientSettings settings;
    settings.setFileManagerWindowGeometry(saveGeometry());
    settings.setFileManagerWindowState(state);

    SessionWindow::closeEvent(event);
}

} // namespace client
