// The item delegate of a file panel's list: it edits names in a line edit that shows the item's
// icon at its left and refuses forbidden characters (FileNameValidator), and stores the result
// in the model, which turns it into a rename or create-folder request. sig_editFinished follows
// every closed editor, committed or not. GUI thread.

#ifndef CLIENT_FILE_TRANSFER_FILE_ITEM_DELEGATE_H
#define CLIENT_FILE_TRANSFER_FILE_ITEM_DELEGATE_H

#include <QStyledItemDelegate>

namespace client {

class FileItemDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit FileItemDelegate(QObject* parent = nullptr);
    ~FileItemDelegate() final;

    // Left margin of the editor's text when the item has an icon: room for the 16-pixel icon.
    static constexpr int kIconTextMargin = 20;

    // "The name can not contain characters %1." with the forbidden characters.
    static QString invalidNameText();

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const final;
    void setEditorData(QWidget* editor, const QModelIndex& index) const final;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const final;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const final;

Q_SIGNALS:
    void sig_editFinished();

private:
    Q_DISABLE_COPY_MOVE(FileItemDelegate)
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_FILE_ITEM_DELEGATE_H
