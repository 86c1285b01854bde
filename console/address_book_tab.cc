// Kept whole (about 940 lines): every job here acts on the one book and tree items it owns.
#include "console/address_book_tab.h"

#include "base/logging.h"
#include "common/ui/tree_columns.h"
#include "console/address_book_dialog.h"
#include "console/computer_dialog.h"
#include "console/computer_group_dialog.h"
#include "console/computer_group_item.h"
#include "console/computer_group_tree.h"
#include "console/computer_item.h"
#include "console/computer_tree.h"
#include "console/console_settings.h"
#include "console/desktop_defaults.h"
#include "console/open_address_book_dialog.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <string>

namespace console {

namespace {

constexpr int kStateStreamVersion = QDataStream::Qt_5_13;  // 19

QString rootGroupText()
{
    return QCoreApplication::translate("ComputerGroupItem", "Root Group");
}

// Runs |dialog| and logs the user's answer to |action|: "[ACTION] <action> accepted by user" or
// "... rejected by user". True when accepted.
bool acceptedByUser(QDialog* dialog, const char* action)
{
    const bool accepted = dialog->exec() == QDialog::Accepted;
    LOG(INFO) << (std::string("[ACTION] ") + action + (accepted ? " accepted by user" : " rejected by user"))
                     .c_str();
    return accepted;
}

} // namespace

AddressBookTab::AddressBookTab(const QString& file_path, const proto::address_book::File& file,
                               proto::address_book::Data&& data, const QByteArray& key, QWidget* parent)
    : QWidget(parent),
      file_path_(file_path),
      key_(key),
      file_(file),
      data_(std::move(data))
{
    LOG(INFO) << "Ctor";
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("splitter"));
    layout->addWidget(splitter_);

    tree_group_ = new ComputerGroupTree(splitter_);
    tree_group_->setObjectName(QStringLiteral("tree_group"));
    tree_group_->header()->hide();
    tree_group_->setHeaderLabels({ QString() });
    tree_group_->setAcceptDrops(true);
    tree_group_->invisibleRootItem()->setFlags(tree_group_->invisibleRootItem()->flags() & ~Qt::ItemIsDropEnabled);
    tree_group_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_group_->setDragEnabled(false);
    tree_group_->setDragDropMode(QAbstractItemView::DragDrop);
    tree_group_->setDefaultDropAction(Qt::MoveAction);
    tree_group_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_group_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    tree_computer_ = new ComputerTree(splitter_);
    tree_computer_->setObjectName(QStringLiteral("tree_computer"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(1);
    tree_computer_->setSizePolicy(policy);
    tree_computer_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_computer_->setDragEnabled(true);
    tree_computer_->setDragDropMode(QAbstractItemView::DragOnly);
    tree_computer_->setDefaultDropAction(Qt::MoveAction);
    tree_computer_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_computer_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_computer_->setIndentation(0);
    tree_computer_->setSortingEnabled(true);
    // Computers start in name order, A to Z (a view's own first order is the reverse); a
    // stored header state, the person's choice, replaces it.
    tree_computer_->sortByColumn(0, Qt::AscendingOrder);
    tree_computer_->setHeaderLabels({ tr("Computer Name"), tr("Address / ID"), tr("Comment"), tr("Created"),
                                      tr("Modified"), tr("Status") });
    splitter_->addWidget(tree_group_);
    splitter_->addWidget(tree_computer_);
    // Neither list may vanish: a pane dragged or restored to nothing looks like a lost book.
    splitter_->setChildrenCollapsible(false);

    tree_group_->setComputerMimeType(tree_computer_->mimeType());
    restoreState(consoleSettings()->value(QStringLiteral("AddressBookState")).toByteArray());
    reloadAll();

    connect(tree_group_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (tree_group_->isDragging())
            return;
        const QList<QTreeWidgetItem*> selected = tree_group_->selectedItems();
        if (!selected.isEmpty())
            onGroupItemClicked(selected.first(), 0);
    });
    connect(tree_group_, &QTreeWidget::itemClicked, this, &AddressBookTab::onGroupItemClicked);
    connect(tree_group_, &QTreeWidget::customContextMenuRequested, this, &AddressBookTab::onGroupContextMenu);
    connect(tree_group_, &QTreeWidget::itemCollapsed, this, &AddressBookTab::onGroupItemCollapsed);
    connect(tree_group_, &QTreeWidget::itemExpanded, this, &AddressBookTab::onGroupItemExpanded);
    connect(tree_group_, &ComputerGroupTree::sig_itemDropped, this, &AddressBookTab::onGroupItemDropped);
    connect(tree_computer_, &QTreeWidget::itemClicked, this, &AddressBookTab::onComputerItemClicked);
    connect(tree_computer_, &QTreeWidget::customContextMenuRequested, this,
            &AddressBookTab::onComputerContextMenu);
    connect(tree_computer_, &QTreeWidget::itemDoubleClicked, this, &AddressBookTab::onComputerItemDoubleClicked);
}

AddressBookTab::~AddressBookTab()
{
    LOG(INFO) << "Dtor";
    cleanupComputerGroup(data_.mutable_root_group());
    std::string* salt = file_.mutable_hashing_salt();
    wipe(salt);
    wipe(file_.mutable_data());
    wipe(&key_);
    consoleSettings()->setValue(QStringLiteral("AddressBookState"), saveState());
    online_checker_.reset();
}

// static
AddressBookTab* AddressBookTab::createNew(QWidget* parent, bool with_dialog)
{
    LOG(INFO) << (with_dialog ? "[ACTION] Create new" : "[ACTION] Create new (no dialog)");
    proto::address_book::File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
    proto::address_book::Data data;
    QByteArray key;
    if (with_dialog)
    {
        AddressBookDialog dialog(parent, QString(), &file, &data, &key);
        if (!acceptedByUser(&dialog, "Create new"))
            return nullptr;
    }
    auto* tab = new AddressBookTab(QString(), file, std::move(data), key, parent);
    wipe(&key);
    tab->setChanged(true);
    return tab;
}

// static
AddressBookTab* AddressBookTab::openFromFile(const QString& file_path, QWidget* parent)
{
    LoadedBook book;
    const BookReadError error = readAddressBook(
        file_path,
        [&]() -> std::optional<QString> {
            OpenAddressBookDialog dialog(parent, file_path, proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
            if (dialog.exec() != QDialog::Accepted)
                return std::nullopt;
            return dialog.password();
        },
        &book);
    if (error != BookReadError::NONE)
    {
        const QString message = readErrorMessage(error, file_path);
        if (!message.isEmpty())
        {
            QMessageBox box(QMessageBox::Warning, tr("Warning"), tr("Could not open address book"), QMessageBox::Ok,
                            parent);
            box.setInformativeText(message);
            box.exec();
        }
        return nullptr;
    }
    auto* tab = new AddressBookTab(file_path, book.file, std::move(book.data), book.key, parent);
    wipe(&book.key);
    return tab;
}

bool AddressBookTab::save()
{
    LOG(INFO) << "[ACTION] Save";
    return saveToFile(file_path_);
}

bool AddressBookTab::saveAs()
{
    LOG(INFO) << "[ACTION] Save as";
    return saveToFile(QString());
}

bool AddressBookTab::saveToFile(const QString& file_path_in)
{
    QString file_path = file_path_in;
    LOG(INFO) << "Save address book to file:" << file_path;

    proto::address_book::File file = file_;
    const BookWriteError seal_error = sealAddressBook(data_, key_, &file);
    if (seal_error == BookWriteError::UNKNOWN_ENCRYPTION)
        return false;
    if (seal_error != BookWriteError::NONE)
    {
        showSaveError(writeErrorMessage(seal_error));
        return false;
    }

    if (file_path.isEmpty())
    {
        LOG(INFO) << "File path is empty. Show dialog to save file";
        file_path = QFileDialog::getSaveFileName(this, tr("Save Address Book"), lastDirectory(),
                                                 tr("Kelto Address Book (*.kab)"));
        if (file_path.isEmpty())
        {
            LOG(INFO) << "File path not selected";
            return false;
        }
        // The dialog's only filter is "*.kab": a name typed without it gets it.
        if (!file_path.endsWith(QLatin1String(".kab"), Qt::CaseInsensitive))
            file_path += QLatin1String(".kab");
        LOG(INFO) << "Selected file path:" << file_path;
        setLastDirectory(QFileInfo(file_path).absoluteDir().absolutePath());
    }

    const BookWriteError write_error = writeAddressBookFile(file, file_path, nullptr);
    if (write_error != BookWriteError::NONE)
    {
        showSaveError(writeErrorMessage(write_error));
        return false;
    }

    file_ = std::move(file);
    file_path_ = file_path;
    LOG(INFO) << "Address book saved";
    is_changed_ = false;
    Q_EMIT sig_addressBookChanged(false);
    return true;
}

void AddressBookTab::showSaveError(const QString& message)
{
    QMessageBox box(QMessageBox::Warning, tr("Warning"), tr("Failed to save address book"), QMessageBox::Ok, this);
    box.setInformativeText(message);
    box.exec();
}

QString AddressBookTab::addressBookName() const
{
    return QString::fromStdString(data_.root_group().name());
}

proto::address_book::ComputerGroup* AddressBookTab::rootComputerGroup()
{
    return data_.mutable_root_group();
}

std::optional<client::RouterConfig> AddressBookTab::routerConfig() const
{
    if (!data_.enable_router())
        return std::nullopt;
    client::RouterConfig config;
    config.address = QString::fromStdString(data_.router().address());
    config.port = static_cast<uint16_t>(data_.router().port() & 0xFFFF);
    config.username = QString::fromStdString(data_.router().username());
    config.password = QString::fromStdString(data_.router().password());
    return config;
}

void AddressBookTab::setChanged(bool changed)
{
    is_changed_ = changed;
    Q_EMIT sig_addressBookChanged(changed);
}

void AddressBookTab::setOnlineCheckTimeoutsForTesting(std::chrono::milliseconds direct)
{
    direct_timeout_ = direct;
}

void AddressBookTab::updateComputerStatus(const QString& address, bool online)
{
    const QString text = online ? tr("Online") : tr("Offline");
    for (int i = 0; i < tree_computer_->topLevelItemCount(); ++i)
    {
        auto* item = dynamic_cast<ComputerItem*>(tree_computer_->topLevelItem(i));
        if (item && QString::fromStdString(item->computer()->address()) == address)
        {
            item->setText(ComputerItem::COLUMN_STATUS, text);
            LOG(INFO) << "Updated status for computer" << address << "to" << text;
            return;
        }
    }
    LOG(WARNING) << "Computer with address" << address << "not found in address book";
}

QList<ComputerItem*> AddressBookTab::selectedComputerItems() const
{
    QList<ComputerItem*> items;
    for (QTreeWidgetItem* item : tree_computer_->selectedItems())
    {
        if (auto* computer_item = dynamic_cast<ComputerItem*>(item))
            items.append(computer_item);
    }
    return items;
}

ComputerGroupItem* AddressBookTab::rootItem() const
{
    return dynamic_cast<ComputerGroupItem*>(tree_group_->topLevelItem(0));
}

ComputerGroupItem* AddressBookTab::currentGroupItem() const
{
    return dynamic_cast<ComputerGroupItem*>(tree_group_->currentItem());
}

ComputerItem* AddressBookTab::currentComputerItem() const
{
    return dynamic_cast<ComputerItem*>(tree_computer_->currentItem());
}

QString AddressBookTab::parentNameOf(ComputerGroupItem* item) const
{
    if (!item || item->isRoot())
        return rootGroupText();
    return QString::fromStdString(item->computerGroup()->name());
}

void AddressBookTab::reloadAll()
{
    LOG(INFO) << "Reload address book";
    tree_computer_->clear();
    tree_group_->clear();
    auto* root = new ComputerGroupItem(data_.mutable_root_group(), nullptr);
    tree_group_->addTopLevelItem(root);
    tree_group_->setCurrentItem(root);
    showGroupComputers(root);
    // Expanding restores the stored state; it is no edit.
    const QSignalBlocker blocker(tree_group_);
    if (data_.root_group().expanded())
        root->setExpanded(true);

    std::function<void(QTreeWidgetItem*)> expand = [&](QTreeWidgetItem* item) {
        for (int i = 0; i < item->childCount(); ++i)
        {
            auto* child = static_cast<ComputerGroupItem*>(item->child(i));
            if (child->computerGroup()->expanded())
                child->setExpanded(true);
            expand(child);
        }
    };
    expand(root);
    tree_group_->sortItems(0, Qt::AscendingOrder);
}

void AddressBookTab::showGroupComputers(ComputerGroupItem* item)
{
    if (online_checker_)
    {
        LOG(INFO) << "Destroy online checker";
        online_checker_.reset();
    }
    for (int i = tree_computer_->topLevelItemCount() - 1; i >= 0; --i)
        delete tree_computer_->takeTopLevelItem(i);
    if (item)
        tree_computer_->addTopLevelItems(item->computerItems());
    common::widenColumnsToContents(tree_computer_);
}

void AddressBookTab::restoreState(const QByteArray& state)
{
    QByteArray header_state;
    QByteArray splitter_state;
    if (!state.isEmpty())
    {
        QDataStream stream(state);
        stream.setVersion(kStateStreamVersion);
        stream >> header_state >> splitter_state;
    }
    if (!header_state.isEmpty())
        tree_computer_->header()->restoreState(header_state);
    if (!splitter_state.isEmpty())
        splitter_->restoreState(splitter_state);
    else
        splitter_->setSizes({ 200, 600 });
}

QByteArray AddressBookTab::saveState() const
{
    QByteArray state;
    QDataStream stream(&state, QIODevice::WriteOnly);
    stream.setVersion(kStateStreamVersion);
    stream << tree_computer_->header()->saveState() << splitter_->saveState();
    return state;
}

bool AddressBookTab::confirm(const QString& text)
{
    QMessageBox box(QMessageBox::Question, tr("Confirmation"), text, QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(tr("Yes"));
    box.button(QMessageBox::No)->setText(tr("No"));
    return box.exec() == QMessageBox::Yes;
}

// --- Editing --------------------------------------------------------------------------------

void AddressBookTab::addComputerGroup()
{
    LOG(INFO) << "[ACTION] Add computer group";
    stopOnlineChecker();
    ComputerGroupItem* parent_item = currentGroupItem();
    if (!parent_item)
    {
        LOG(ERROR) << "Unable to get parent item";
        return;
    }
    auto group = std::make_unique<proto::address_book::ComputerGroup>();
    fillNewGroupConfig(group->mutable_config());
    ComputerGroupDialog dialog(this, ComputerGroupDialog::Mode::CREATE, parentNameOf(parent_item), group.get());
    if (!acceptedByUser(&dialog, "Add computer group"))
        return;
    QTreeWidgetItem* item = parent_item->addChildComputerGroup(group.release());
    tree_group_->setCurrentItem(item);
    tree_group_->sortItems(0, Qt::AscendingOrder);
    setChanged(true);
}

void AddressBookTab::addComputer()
{
    LOG(INFO) << "[ACTION] Add computer";
    stopOnlineChecker();
    ComputerGroupItem* parent_item = currentGroupItem();
    if (!parent_item)
        return;
    ComputerDialog dialog(this, ComputerDialog::Mode::CREATE, parentNameOf(parent_item));
    addComputerFromDialog(&dialog, parent_item, "Add computer");
}

void AddressBookTab::copyComputer()
{
    LOG(INFO) << "[ACTION] Copy computer";
    stopOnlineChecker();
    ComputerItem* item = currentComputerItem();
    if (!item)
    {
        LOG(ERROR) << "Unable to get current item";
        return;
    }
    ComputerGroupItem* group_item = item->parentComputerGroupItem();
    if (!group_item)
    {
        LOG(ERROR) << "Unable to get parent group item";
        return;
    }
    ComputerDialog dialog(this, ComputerDialog::Mode::COPY, parentNameOf(group_item), *item->computer());
    addComputerFromDialog(&dialog, group_item, "Copy computer");
}

void AddressBookTab::addComputerFromDialog(ComputerDialog* dialog, ComputerGroupItem* group_item,
                                           const char* action)
{
    if (!acceptedByUser(dialog, action))
        return;
    auto* computer = new proto::address_book::Computer(dialog->computer());
    group_item->addChildComputer(computer);
    if (currentGroupItem() == group_item)
    {
        tree_computer_->addTopLevelItem(new ComputerItem(computer, group_item));
        common::widenColumnsToContents(tree_computer_);
    }
    setChanged(true);
}

void AddressBookTab::modifyAddressBook()
{
    LOG(INFO) << "[ACTION] Modify address book";
    stopOnlineChecker();
    ComputerGroupItem* root = rootItem();
    if (!root)
    {
        LOG(ERROR) << "Invalid root item";
        return;
    }
    AddressBookDialog dialog(this, file_path_, &file_, &data_, &key_);
    if (dialog.exec() != QDialog::Accepted)
    {
        LOG(INFO) << "[ACTION] Address book not modified";
        return;
    }
    LOG(INFO) << "[ACTION] Address book modified";
    root->updateItem();
    setChanged(true);
}

void AddressBookTab::modifyComputerGroup()
{
    LOG(INFO) << "[ACTION] Modify computer group";
    stopOnlineChecker();
    ComputerGroupItem* item = currentGroupItem();
    if (!item)
    {
        LOG(ERROR) << "Unable to get current item for group";
        return;
    }
    ComputerGroupItem* parent_item = item->parentGroupItem();
    if (!parent_item)
    {
        LOG(ERROR) << "Unable to get parent item for group";
        return;
    }
    proto::address_book::ComputerGroup* group = item->computerGroup();
    if (!group->has_config())
        fillNewGroupConfig(group->mutable_config());
    ComputerGroupDialog dialog(this, ComputerGroupDialog::Mode::MODIFY, parentNameOf(parent_item), group);
    if (dialog.exec() != QDialog::Accepted)
    {
        LOG(INFO) << "[ACTION] Computer group not modified";
        return;
    }
    LOG(INFO) << "[ACTION] Computer group modified";
    item->updateItem();
    setChanged(true);
}

void AddressBookTab::modifyComputer()
{
    LOG(INFO) << "[ACTION] Modify computer";
    stopOnlineChecker();
    ComputerItem* item = currentComputerItem();
    if (!item)
    {
        LOG(ERROR) << "Unable to get current item";
        return;
    }
    ComputerDialog dialog(this, ComputerDialog::Mode::MODIFY, parentNameOf(item->parentComputerGroupItem()),
                          *item->computer());
    if (dialog.exec() != QDialog::Accepted)
    {
        LOG(INFO) << "[ACTION] Computer not modified";
        return;
    }
    LOG(INFO) << "[ACTION] Computer modified";
    *item->computer() = dialog.computer();
    item->updateItem();
    common::widenColumnsToContents(tree_computer_);
    setChanged(true);
}

void AddressBookTab::removeComputerGroup()
{
    LOG(INFO) << "[ACTION] Remove computer group";
    stopOnlineChecker();
    ComputerGroupItem* item = currentGroupItem();
    if (!item)
    {
        LOG(ERROR) << "Unable to get current item for group";
        return;
    }
    ComputerGroupItem* parent_item = item->parentGroupItem();
    if (!parent_item)
    {
        LOG(ERROR) << "Unable to get parent item for group";
        return;
    }
    if (!confirm(tr("Are you sure you want to delete computer group \"%1\" and all child items?")
                     .arg(QString::fromStdString(item->computerGroup()->name()))))
    {
        LOG(INFO) << "[ACTION] Computer group removing rejected by user";
        return;
    }
    LOG(INFO) << "[ACTION] Computer group removing confirmed by user";

    proto::address_book::ComputerGroup* group = item->computerGroup();
    cleanupComputerGroup(group);
    auto* siblings = parent_item->computerGroup()->mutable_computer_group();
    for (int i = 0; i < siblings->size(); ++i)
    {
        if (siblings->Mutable(i) == group)
        {
            // The rows of the computer list may point into the group: drop them first.
            showGroupComputers(nullptr);
            parent_item->removeChild(item);
            delete item;
            siblings->DeleteSubrange(i, 1);
            break;
        }
    }
    tree_group_->setCurrentItem(parent_item);
    showGroupComputers(parent_item);
    setChanged(true);
}

void AddressBookTab::removeComputer()
{
    LOG(INFO) << "[ACTION] Remove computer";
    stopOnlineChecker();
    ComputerItem* item = currentComputerItem();
    if (!item)
    {
        LOG(ERROR) << "Unable to get current item";
        return;
    }
    if (!confirm(tr("Are you sure you want to delete computer \"%1\"?")
                     .arg(QString::fromStdString(item->computer()->name()))))
    {
        LOG(INFO) << "[ACTION] Computer removing rejected by user";
        return;
    }
    LOG(INFO) << "[ACTION] Computer removing confirmed by user";
    ComputerGroupItem* group_item = item->parentComputerGroupItem();
    cleanupComputer(item->computer());
    if (group_item && group_item->deleteChildComputer(item->computer()))
    {
        delete item;
        setChanged(true);
    }
}

void AddressBookTab::removeSelectedComputers()
{
    LOG(INFO) << "[ACTION] Remove selected computers";
    stopOnlineChecker();
    const QList<ComputerItem*> items = selectedComputerItems();
    if (items.isEmpty())
        return;
    if (!confirm(tr("Are you sure you want to delete %1 computer(s)?").arg(items.size())))
    {
        LOG(INFO) << "[ACTION] Batch computer removal rejected by user";
        return;
    }
    LOG(INFO) << "[ACTION] Batch computer removal confirmed: " << items.size() << " computers";
    for (ComputerItem* item : items)
    {
        ComputerGroupItem* group_item = item->parentComputerGroupItem();
        if (!group_item)
            continue;
        cleanupComputer(item->computer());
        group_item->deleteChildComputer(item->computer());
        delete item;
    }
    setChanged(true);
}

void AddressBookTab::selectAllComputers()
{
    tree_computer_->selectAll();
}

void AddressBookTab::invertComputerSelection()
{
    for (int i = 0; i < tree_computer_->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* item = tree_computer_->topLevelItem(i);
        item->setSelected(!item->isSelected());
    }
}

void AddressBookTab::clearComputerSelection()
{
    tree_computer_->clearSelection();
}

// --- Online check ---------------------------------------------------------------------------

void AddressBookTab::startOnlineChecker()
{
    stopOnlineChecker();
    client::OnlineChecker::ComputerList computers;
    for (int i = 0; i < tree_computer_->topLevelItemCount(); ++i)
    {
        auto* item = dynamic_cast<ComputerItem*>(tree_computer_->topLevelItem(i));
        if (!item)
        {
            LOG(ERROR) << "Unable to get computer item:" << i;
            continue;
        }
        const proto::address_book::Computer* computer = item->computer();
        if (!computer)
        {
            LOG(ERROR) << "Unable to get computer:" << i;
            continue;
        }
        client::OnlineChecker::Computer entry;
        entry.computer_id = item->computerId();
        entry.address = QString::fromStdString(computer->address());
        entry.port = static_cast<uint16_t>(computer->port() & 0xFFFF);
        computers.append(entry);
    }
    if (computers.isEmpty())
    {
        LOG(INFO) << "No computers to check";
        return;
    }

    Q_EMIT sig_updateStateForComputers(true);
    online_checker_ = std::make_unique<client::OnlineChecker>();
    if (direct_timeout_)
        online_checker_->setTimeoutsForTesting(*direct_timeout_, *direct_timeout_);
    connect(online_checker_.get(), &client::OnlineChecker::sig_checkerResult, this,
            &AddressBookTab::onOnlineCheckerResult, Qt::QueuedConnection);
    connect(online_checker_.get(), &client::OnlineChecker::sig_checkerFinished, this,
            &AddressBookTab::onOnlineCheckerFinished, Qt::QueuedConnection);
    online_checker_->start(routerConfig(), computers);
}

void AddressBookTab::stopOnlineChecker()
{
    if (online_checker_)
    {
        LOG(INFO) << "Destory online checker";
        online_checker_.reset();
    }
    for (int i = 0; i < tree_computer_->topLevelItemCount(); ++i)
        tree_computer_->topLevelItem(i)->setText(ComputerItem::COLUMN_STATUS, QString());
    Q_EMIT sig_updateStateForComputers(false);
}

void AddressBookTab::onOnlineCheckerResult(int computer_id, bool online)
{
    for (int i = 0; i < tree_computer_->topLevelItemCount(); ++i)
    {
        auto* item = dynamic_cast<ComputerItem*>(tree_computer_->topLevelItem(i));
        if (item && item->computerId() == computer_id)
        {
            item->setText(ComputerItem::COLUMN_STATUS, online ? tr("Online") : tr("Offline"));
            return;
        }
    }
    LOG(ERROR) << "Computer with id" << computer_id << "not found in list";
}

void AddressBookTab::onOnlineCheckerFinished()
{
    LOG(INFO) << "Online checked finished";
    // Not inside the checker's own signal.
    QTimer::singleShot(0, this, [this] {
        if (online_checker_)
        {
            LOG(INFO) << "Destory online checked";
            online_checker_.reset();
        }
        Q_EMIT sig_updateStateForComputers(false);
    });
}

void AddressBookTab::onComputerConnected(const QString& address)
{
    LOG(INFO) << "onComputerConnected called with address:" << address;
    updateComputerStatus(address, true);
}

// --- Tree slots -----------------------------------------------------------------------------

void AddressBookTab::onGroupItemClicked(QTreeWidgetItem* item, int /* column */)
{
    LOG(INFO) << "[ACTION] Group item clicked";
    auto* group_item = dynamic_cast<ComputerGroupItem*>(item);
    if (!group_item)
    {
        LOG(ERROR) << "Unable to get current item";
        return;
    }
    Q_EMIT sig_computerGroupActivated(true, group_item->isRoot());
    showGroupComputers(group_item);
}

void AddressBookTab::onGroupContextMenu(const QPoint& point)
{
    LOG(INFO) << "[ACTION] Group context menu";
    auto* item = dynamic_cast<ComputerGroupItem*>(tree_group_->itemAt(point));
    if (!item)
    {
        LOG(ERROR) << "Unable to get current item";
        return;
    }
    tree_group_->setCurrentItem(item);
    onGroupItemClicked(item, 0);
    Q_EMIT sig_computerGroupContextMenu(tree_group_->viewport()->mapToGlobal(point), item->isRoot());
}

void AddressBookTab::onGroupItemCollapsed(QTreeWidgetItem* item)
{
    LOG(INFO) << "[ACTION] Group item collapsed";
    auto* group_item = dynamic_cast<ComputerGroupItem*>(item);
    if (!group_item)
    {
        LOG(ERROR) << "Unable to get current item";
        return;
    }
    group_item->computerGroup()->set_expanded(false);
    setChanged(true);
}

void AddressBookTab::onGroupItemExpanded(QTreeWidgetItem* item)
{
    LOG(INFO) << "[ACTION] Group item expanded";
    auto* group_item = dynamic_cast<ComputerGroupItem*>(item);
    if (!group_item)
    {
        LOG(ERROR) << "Unable to get current item";
        return;
    }
    group_item->computerGroup()->set_expanded(true);
    setChanged(true);
}

void AddressBookTab::onGroupItemDropped()
{
    LOG(INFO) << "[ACTION] Group item dropped";
    tree_group_->sortItems(0, Qt::AscendingOrder);
    ComputerGroupItem* item = currentGroupItem();
    if (!item)
    {
        LOG(ERROR) << "Unable to get current item";
        return;
    }
    showGroupComputers(item);
    setChanged(true);
}

void AddressBookTab::onComputerItemClicked(QTreeWidgetItem* item, int /* column */)
{
    LOG(INFO) << "[ACTION] Computer item clicked";
    if (!dynamic_cast<ComputerItem*>(item))
    {
        LOG(ERROR) << "Unable to get current item";
        return;
    }
    Q_EMIT sig_computerActivated(true);
}

void AddressBookTab::onComputerContextMenu(const QPoint& point)
{
    LOG(INFO) << "[ACTION] Computer context menu";
    auto* item = dynamic_cast<ComputerItem*>(tree_computer_->itemAt(point));
    if (item)
    {
        tree_computer_->setCurrentItem(item);
        onComputerItemClicked(item, 0);
    }
    Q_EMIT sig_computerContextMenu(item, tree_computer_->viewport()->mapToGlobal(point));
}

void AddressBookTab::onComputerItemDoubleClicked(QTreeWidgetItem* item, int /* column */)
{
    LOG(INFO) << "[ACTION] Computer item double clicked";
    auto* computer_item = dynamic_cast<ComputerItem*>(item);
    if (!computer_item)
    {
        LOG(ERROR) << "Unable to get current item";
        return;
    }
    Q_EMIT sig_computerDoubleClicked(computer_item->computerToConnect());
}

void AddressBookTab::keyPressEvent(QKeyEvent* event)
{
    const bool on_computers = tree_computer_->hasFocus();
    const bool on_groups = tree_group_->hasFocus();
    switch (event->key())
    {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (on_computers)
            {
                LOG(INFO) << "[ACTION] Enter key pressed";
                if (ComputerItem* item = currentComputerItem())
                    Q_EMIT sig_computerDoubleClicked(item->computerToConnect());
            }
            break;
        case Qt::Key_Insert:
            LOG(INFO) << "[ACTION] Insert key pressed";
            if (on_groups)
                addComputerGroup();
            else if (on_computers)
                addComputer();
            break;
        case Qt::Key_Delete:
            LOG(INFO) << "[ACTION] Delete key pressed";
            if (on_groups)
                removeComputerGroup();
            else if (on_computers)
                removeComputer();
            break;
        case Qt::Key_F2:
            if (on_groups)
            {
                ComputerGroupItem* item = currentGroupItem();
                if (!item)
                {
                    LOG(ERROR) << "Unable to get current item";
                    break;
                }
                LOG(INFO) << "[ACTION] F2 key pressed";
                if (item->isRoot())
                    modifyAddressBook();
                else
                    modifyComputerGroup();
            }
            else if (on_computers)
            {
                LOG(INFO) << "[ACTION] F2 key pressed";
                modifyComputer();
            }
            break;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

void AddressBookTab::showEvent(QShowEvent* event)
{
    if (ComputerGroupItem* item = currentGroupItem())
        Q_EMIT sig_computerGroupActivated(true, item->isRoot());
    else
        Q_EMIT sig_computerGroupActivated(false, false);
    Q_EMIT sig_computerActivated(currentComputerItem() != nullptr);
    QWidget::showEvent(event);
}

} // namespace console
