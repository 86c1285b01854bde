// The address bar of a file panel: an editable combo box whose drop-down is a small tree of
// the current folder, the computer and its drives. Picking an entry or typing a path makes it
// current in the AddressBarModel and announces it with sig_pathChanged; the panel then lists
// it. A refused typed path is explained in a warning and the current path is announced again.
// GUI thread.

#ifndef CLIENT_FILE_TRANSFER_ADDRESS_BAR_H
#define CLIENT_FILE_TRANSFER_ADDRESS_BAR_H

#include <QComboBox>

class QLineEdit;
class QTreeView;

namespace client {

class AddressBarModel;

class AddressBar final : public QComboBox
{
    Q_OBJECT

public:
    explicit AddressBar(QWidget* parent = nullptr);
    ~AddressBar() final;

    AddressBarModel* addressModel() const { return model_; }
    QTreeView* treeView() const { return view_; }

    void showPopup() final;

    // Makes |index| the current entry and announces its path; the panel calls it as well.
    void onPathIndexChanged(const QModelIndex& index);

Q_SIGNALS:
    void sig_pathChanged(const QString& path);

private:
    void onActivated(int index);

    QLineEdit* edit_;
    QTreeView* view_;
    AddressBarModel* model_;
    // A typed path was taken and its entry is about to become current.
    bool typed_path_pending_ = false;

    Q_DISABLE_COPY_MOVE(AddressBar)
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_ADDRESS_BAR_H
