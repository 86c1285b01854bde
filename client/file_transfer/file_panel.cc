#include "client/file_transfer/file_panel.h"

#include "base/logging.h"
#include "client/file_transfer/address_bar.h"
#include "client/file_transfer/address_bar_model.h"
#include "client/file_transfer/file_error_string.h"
#include "client/file_transfer/file_item_delegate.h"
#include "client/file_transfer/file_list.h"
#include "client/file_transfer/file_list_model.h"
#include "common/file_name.h"

#include <QAction>
#include <QDataStream>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace client {

namespace {

FilePanel::ErrorHandler& errorHandler()
{
    static FilePanel::ErrorHandler handler;
    return handler;
}

FilePanel::QuestionHandler& questionHandler()
{
    static FilePanel::QuestionHandler handler;
    return handler;
}

} // namespace

FilePanel::FilePanel(QWidget* parent)
    : QWidget(parent)
{
    LOG(INFO) << "Ctor";

    setObjectName(QStringLiteral("FilePanel"));
    setEnabled(false);
    resize(492, 553);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(1);
    layout->setContentsMargins(2, 2, 2, 2);

    label_name_ = new QLabel(tr("Panel Name"), this);
    label_name_->setTextFormat(Qt::PlainText);
    label_name_->setObjectName(QStringLiteral("label_name"));
    label_name_->setFrameShape(QFrame::StyledPanel);
    label_name_->setFrameShadow(QFrame::Plain);
    label_name_->setMargin(2);
    layout->addWidget(label_name_);

    address_bar_ = new AddressBar(this);
    address_bar_->setObjectName(QStringLiteral("address_bar"));
    layout->addWidget(address_bar_);

    auto* tool_layout = new QHBoxLayout();
    tool_layout->setObjectName(QStringLiteral("horizontalLayout"));
    tool_layout->setSpacing(0);
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setIconSize(QSize(24, 24));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* spacer = new QWidget(this);
    spacer->setObjectName(QStringLiteral("spacer_widget"));
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar2_ = new QToolBar(this);
    toolbar2_->setObjectName(QStringLiteral("toolbar2"));
    toolbar2_->setIconSize(QSize(24, 24));
    toolbar2_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tool_layout->addWidget(toolbar_);
    tool_layout->addWidget(spacer);
    tool_layout->addWidget(toolbar2_);
    layout->addLayout(tool_layout);

    auto make_action = [this](const char* name, const char* icon, const QString& text,
                              const QString& tool_tip, bool enabled) {
        auto* action = new QAction(QIcon(QString::fromLatin1(icon)), text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setToolTip(tool_tip);
        action->setEnabled(enabled);
        return action;
    };
    action_up_ = make_action("action_up", ":/img/arrow-up.svg", tr("Up"),
                             tr("Browse to parent folder (Backspace)"), false);
    action_refresh_ = make_action("action_refresh", ":/img/replay.svg", tr("Refresh"),
                                  tr("Refresh (F5)"), true);
    action_add_folder_ = make_action("action_add_folder", ":/img/add-folder.svg",
                                     tr("New Folder"), tr("Create a new folder"), false);
    action_delete_ = make_action("action_delete", ":/img/close.svg", tr("Delete"),
                                 tr("Delete selected object(s) (Delete)"), false);
    action_send_ = make_action("action_send", ":/img/send.svg", tr("Send"),
                               tr("Send selected object(s) (F11)"), false);
    toolbar_->addAction(action_up_);
    toolbar_->addAction(action_refresh_);
    toolbar_->addAction(action_add_folder_);
    toolbar_->addAction(action_delete_);
    toolbar2_->addAction(action_send_);

    list_ = new FileList(this);
    list_->setObjectName(QStringLiteral("list"));
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setAcceptDrops(true);
    list_->setEditTriggers(QAbstractItemView::SelectedClicked |
                           QAbstractItemView::EditKeyPressed);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragDrop);
    list_->setDefaultDropAction(Qt::CopyAction);
    list_->setAlternatingRowColors(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setIndentation(0);
    list_->setItemsExpandable(false);
    list_->setSortingEnabled(true);
    list_->setAllColumnsShowFocus(true);
    layout->addWidget(list_);

    label_status_ = new QLabel(this);
    label_status_->setObjectName(QStringLiteral("label_status"));
    label_status_->setMargin(2);
    layout->addWidget(label_status_);

    connect(list_->itemDelegateForNames(), &FileItemDelegate::sig_editFinished, this,
            &FilePanel::refresh);
    connect(address_bar_, &AddressBar::sig_pathChanged, this, &FilePanel::onPathChanged);
    connect(list_, &FileList::activated, this, &FilePanel::onListItemActivated);
    connect(list_, &FileList::customContextMenuRequested, this, &FilePanel::onListContextMenu);
    connect(list_, &FileList::sig_nameChangeRequest, this, &FilePanel::onNameChangeRequest);
    connect(list_, &FileList::sig_createFolderRequest, this, &FilePanel::onCreateFolderRequest);
    connect(action_up_, &QAction::triggered, this, &FilePanel::toParentFolder);
    connect(action_refresh_, &QAction::triggered, this, &FilePanel::refresh);
    connect(action_add_folder_, &QAction::triggered, this, &FilePanel::addFolder);
    connect(action_delete_, &QAction::triggered, this, &FilePanel::removeSelected);
    connect(action_send_, &QAction::triggered, this, &FilePanel::sendSelected);
    connect(list_, &FileList::sig_fileListDropped, this,
            [this](const QString& folder_name, const QList<FileTransfer::Item>& files) {
                QString folder = currentPath();
                if (!folder_name.isEmpty())
                    folder += folder_name;
                Q_EMIT sig_receiveItems(this, folder, files);
            });
    connectSelectionModel();

    list_->setFocus();
}

FilePanel::~FilePanel()
{
    LOG(INFO) << "Dtor";
}

// static
void FilePanel::setErrorHandlerForTesting(ErrorHandler handler)
{
    errorHandler() = std::move(handler);
}

// static
void FilePanel::setQuestionHandlerForTesting(QuestionHandler handler)
{
    questionHandler() = std::move(handler);
}

QAction* FilePanel::action(const QString& name) const
{
    for (QAction* action : { action_up_, action_refresh_, action_add_folder_, action_delete_,
                             action_send_ })
    {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

void FilePanel::setPanelName(const QString& name)
{
    label_name_->setText(name);
}

void FilePanel::setMimeType(const QString& mime_type)
{
    list_->setMimeType(mime_type);
}

void FilePanel::setTransferAllowed(bool allowed)
{
    transfer_allowed_ = allowed;
    action_send_->setEnabled(transfer_allowed_ && has_selection_);
}

QString FilePanel::currentPath() const
{
    return address_bar_->currentData(Qt::UserRole).toString();
}

QByteArray FilePanel::saveState() const
{
    QByteArray state;
    QDataStream stream(&state, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_13);
    list_->saveState(stream);
    return state;
}

void FilePanel::restoreState(const QByteArray& state)
{
    if (state.isEmpty())
        return;
    QDataStream stream(state);
    stream.setVersion(QDataStream::Qt_5_13);
    list_->restoreState(stream);
}

void FilePanel::refresh()
{
    Q_EMIT sig_driveList();
}

void FilePanel::connectSelectionModel()
{
    // Setting a model gives the list a new selection model.
    if (QItemSelectionModel* selection = list_->selectionModel())
    {
        connect(selection, &QItemSelectionModel::selectionChanged, this,
                &FilePanel::onListSelectionChanged, Qt::UniqueConnection);
    }
}

void FilePanel::onPathChanged(const QString& path)
{
    Q_EMIT sig_pathChanged(this, currentPath());

    action_up_->setEnabled(false);
    action_add_folder_->setEnabled(false);
    action_delete_->setEnabled(false);
    action_send_->setEnabled(false);
    has_selection_ = false;

    if (path != AddressBarModel::computerPath())
    {
        Q_EMIT sig_fileList(path);
        return;
    }

    AddressBarModel* model = address_bar_->addressModel();
    list_->showDriveView(model, model->computerIndex());
    label_status_->clear();
}

void FilePanel::onDriveList(proto::file_transfer::ErrorCode error_code,
                            const proto::file_transfer::DriveList& drive_list)
{
    if (error_code == proto::file_transfer::ERROR_CODE_SUCCESS)
    {
        address_bar_->addressModel()->setDriveList(drive_list);
        Q_EMIT address_bar_->sig_pathChanged(currentPath());
    }
    else
    {
        showError(tr("Failed to get list of drives: %1").arg(fileErrorToString(error_code)));
    }
    setEnabled(true);
}

void FilePanel::onFileList(proto::file_transfer::ErrorCode error_code,
                           const proto::file_transfer::List& file_list)
{
    if (error_code == proto::file_transfer::ERROR_CODE_SUCCESS)
    {
        action_up_->setEnabled(true);
        action_add_folder_->setEnabled(true);

        list_->showFileView();
        FileListModel* model = list_->fileModel();
        QHeaderView* header = list_->header();
        model->setSortState(header->sortIndicatorSection(), header->sortIndicatorOrder());
        model->setFileList(file_list);
        connectSelectionModel();
    }
    else
    {
        showError(tr("Failed to get list of files: %1").arg(fileErrorToString(error_code)));
        AddressBarModel* model = address_bar_->addressModel();
        address_bar_->onPathIndexChanged(model->setCurrentPath(model->previousPath()));
    }
    setEnabled(true);
}

void FilePanel::onCreateDirectory(proto::file_transfer::ErrorCode error_code)
{
    if (error_code != proto::file_transfer::ERROR_CODE_SUCCESS)
        showError(tr("Failed to create directory: %1").arg(fileErrorToString(error_code)));
    setEnabled(true);
}

void FilePanel::onRename(proto::file_transfer::ErrorCode error_code)
{
    if (error_code != proto::file_transfer::ERROR_CODE_SUCCESS)
        showError(tr("Failed to rename item: %1").arg(fileErrorToString(error_code)));
    setEnabled(true);
}

void FilePanel::showError(const QString& message)
{
    if (errorHandler())
    {
        errorHandler()(this, message);
        return;
    }
    QMessageBox message_box(QMessageBox::Warning, tr("Warning"), message, QMessageBox::Ok, this);
    message_box.setTextFormat(Qt::PlainText);
    message_box.exec();
}

void FilePanel::onListSelectionChanged()
{
    const int count = static_cast<int>(list_->selectionModel()->selectedRows().size());
    label_status_->setText(tr("%1 object(s) selected").arg(count));
    if (count > 0)
    {
        action_delete_->setEnabled(true);
        has_selection_ = true;
        action_send_->setEnabled(transfer_allowed_);
    }
    else
    {
        action_delete_->setEnabled(false);
        action_send_->setEnabled(false);
        has_selection_ = false;
    }
}

void FilePanel::goTo(const QString& path)
{
    address_bar_->onPathIndexChanged(address_bar_->addressModel()->setCurrentPath(path));
}

void FilePanel::onListItemActivated(const QModelIndex& index)
{
    if (list_->isFileView())
    {
        FileListModel* model = list_->fileModel();
        if (model->isFolder(index) && model->isValidName(index))
            toChildFolder(model->nameAt(index));
        return;
    }
    goTo(index.data(Qt::UserRole).toString());
}

void FilePanel::toChildFolder(const QString& child_name)
{
    LOG(INFO) << "toChildFolder called:" << child_name;
    goTo(currentPath() + child_name);
    action_up_->setEnabled(true);
}

void FilePanel::toParentFolder()
{
    LOG(INFO) << "toParentFolder called";
    if (!action_up_->isEnabled())
        return;

    const QString path = currentPath();
    qsizetype from = path.size() - 1;
    if (path.endsWith(QLatin1Char('/')))
        --from;
    const qsizetype slash = from >= 0 ? path.lastIndexOf(QLatin1Char('/'), from) : -1;
    goTo(slash < 0 ? AddressBarModel::computerPath() : path.left(slash + 1));
}

void FilePanel::addFolder()
{
    if (!action_add_folder_->isEnabled())
        return;
    list_->addFolder();
}

void FilePanel::onCreateFolderRequest(const QString& name)
{
    if (name.isEmpty())
    {
        showError(tr("Folder name can not be empty."));
        return;
    }
    if (!common::isValidFileName(name))
    {
        showError(tr("Name contains invalid characters."));
        return;
    }
    Q_EMIT sig_createDirectory(currentPath() + name);
}

void FilePanel::onNameChangeRequest(const QString& old_name, const QString& new_name)
{
    if (new_name.isEmpty())
    {
        showError(tr("Folder name can not be empty."));
        return;
    }
    // Names on this system differ by letter case, so a rename that changes only the case is
    // a real rename; only the very same name is not sent.
    if (old_name == new_name)
        return;
    if (!common::isValidFileName(new_name))
    {
        showError(tr("Name contains invalid characters."));
        return;
    }
    Q_EMIT sig_rename(currentPath() + old_name, currentPath() + new_name);
}

void FilePanel::removeSelected()
{
    if (!action_delete_->isEnabled() || !list_->isFileView())
        return;

    FileListModel* model = list_->fileModel();
    FileRemover::TaskList items;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        items.append(FileRemover::Task(currentPath() + model->nameAt(index), model->isFolder(index)));
    if (items.isEmpty())
        return;

    const QString question = tr("Are you sure you want to delete the selected items?");
    bool confirmed;
    if (questionHandler())
    {
        confirmed = questionHandler()(this, question);
    }
    else
    {
        QMessageBox message_box(QMessageBox::Question, tr("Confirmation"), question,
                                QMessageBox::Yes | QMessageBox::No, this);
        message_box.button(QMessageBox::Yes)->setText(tr("Yes"));
        message_box.button(QMessageBox::No)->setText(tr("No"));
        confirmed = message_box.exec() == QMessageBox::Yes;
    }
    if (confirmed)
        Q_EMIT sig_removeItems(this, items);
}

void FilePanel::sendSelected()
{
    if (!action_send_->isEnabled() || !list_->isFileView())
        return;

    FileListModel* model = list_->fileModel();
    QList<FileTransfer::Item> items;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        items.append(FileTransfer::Item(model->nameAt(index), model->isFolder(index),
                                        model->sizeAt(index)));
    if (!items.isEmpty())
        Q_EMIT sig_sendItems(this, items);
}

std::unique_ptr<QMenu> FilePanel::makeContextMenu()
{
    if (currentPath() == AddressBarModel::computerPath())
        return nullptr;

    auto menu = std::make_unique<QMenu>();
    if (list_->selectionModel() && list_->selectionModel()->hasSelection())
    {
        QAction* send = menu->addAction(QIcon(QStringLiteral(":/img/send.svg")),
                                        tr("&Send\tF11"), this, &FilePanel::sendSelected);
        send->setEnabled(transfer_allowed_ && has_selection_);
        menu->addAction(QIcon(QStringLiteral(":/img/close.svg")), tr("&Delete\tDelete"), this,
                        &FilePanel::removeSelected);
        menu->addSeparator();
    }
    menu->addAction(QIcon(QStringLiteral(":/img/add-folder.svg")), tr("&Create Folder"), this,
                    &FilePanel::addFolder);
    return menu;
}

void FilePanel::onListContextMenu(const QPoint& point)
{
    std::unique_ptr<QMenu> menu = makeContextMenu();
    if (!menu)
        return;
    menu->exec(list_->viewport()->mapToGlobal(point));
}

void FilePanel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key())
    {
        case Qt::Key_Backspace:
            toParentFolder();
            break;
        case Qt::Key_Delete:
            removeSelected();
            break;
        case Qt::Key_F4:
            address_bar_->showPopup();
            break;
        case Qt::Key_F5:
            refresh();
            break;
        case Qt::Key_F11:
            sendSelected();
            break;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

} // namespace client
