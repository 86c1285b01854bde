#include "client/file_transfer/address_bar.h"

#include "client/file_transfer/address_bar_model.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeView>

namespace client {

AddressBar::AddressBar(QWidget* parent)
    : QComboBox(parent),
      edit_(new QLineEdit(this)),
      view_(new QTreeView(this)),
      model_(new AddressBarModel(this))
{
    view_->header()->hide();
    view_->setRootIsDecorated(false);
    view_->setAllColumnsShowFocus(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setFrameShape(QFrame::NoFrame);

    setLineEdit(edit_);
    setView(view_);
    setModel(model_);

    // Queued: the combo box finishes its own handling of the typed text before the entry moves.
    // That handling selects the row it believes it inserted and reports it as activated; the
    // typed path, not that row, is what the bar goes to.
    connect(model_, &AddressBarModel::sig_pathIndexChanged, this,
            [this]() { typed_path_pending_ = true; });
    connect(model_, &AddressBarModel::sig_pathIndexChanged, this,
            &AddressBar::onPathIndexChanged, Qt::QueuedConnection);
    connect(model_, &AddressBarModel::sig_invalidPathEntered, this, [this]() {
        QMessageBox::warning(this, tr("Warning"),
                             tr("An incorrect path to the folder was entered."),
                             QMessageBox::Ok);
    });
    connect(this, &QComboBox::activated, this, &AddressBar::onActivated);
}

AddressBar::~AddressBar() = default;

void AddressBar::onActivated(int /* index */)
{
    if (typed_path_pending_)
        return;
    const QModelIndex current = model_->index(currentIndex(), 0, rootModelIndex());
    onPathIndexChanged(model_->setCurrentPath(current.data(Qt::UserRole).toString()));
}

void AddressBar::onPathIndexChanged(const QModelIndex& index)
{
    typed_path_pending_ = false;
    if (!index.isValid())
    {
        // Nothing to select: announce the unchanged current path so the panel lists it again.
        Q_EMIT sig_pathChanged(model_->currentPath());
        return;
    }
    setRootModelIndex(index.parent());
    setCurrentIndex(index.row());
    const QModelIndex current = model_->index(currentIndex(), 0, rootModelIndex());
    Q_EMIT sig_pathChanged(current.data(Qt::UserRole).toString());
}

void AddressBar::showPopup()
{
    setRootModelIndex(QModelIndex());
    view_->hideColumn(1);
    view_->expandAll();
    view_->setItemsExpandable(false);
    QComboBox::showPopup();
}

} // namespace client
