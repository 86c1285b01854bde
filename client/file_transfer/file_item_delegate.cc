#include "client/file_transfer/file_item_delegate.h"

#include "client/file_transfer/file_name_validator.h"
#include "common/file_name.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QStringList>
#include <QToolTip>

namespace client {

namespace {

// A line edit that draws the edited item's icon at its left.
class Editor final : public QLineEdit
{
public:
    explicit Editor(QWidget* parent)
        : QLineEdit(parent)
    {
    }

    void setPixmap(const QPixmap& pixmap) { pixmap_ = pixmap; }

protected:
    void paintEvent(QPaintEvent* event) final
    {
        QLineEdit::paintEvent(event);
        if (pixmap_.isNull())
            return;
        QPainter painter(this);
        painter.drawPixmap(2, height() / 2 - pixmap_.height() / 2, pixmap_);
    }

private:
    QPixmap pixmap_;
};

} // namespace

FileItemDelegate::FileItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

FileItemDelegate::~FileItemDelegate() = default;

// static
QString FileItemDelegate::invalidNameText()
{
    QStringList characters;
    for (const QChar& character : common::invalidFileNameCharacters())
        characters.append(QString(character));
    return QCoreApplication::translate("FileNameEditor", "The name can not contain characters %1.")
        .arg(characters.join(QStringLiteral(", ")));
}

QWidget* FileItemDelegate::createEditor(QWidget* parent,
                                        const QStyleOptionViewItem& /* option */,
                                        const QModelIndex& index) const
{
    auto* editor = new Editor(parent);
    auto* validator = new FileNameValidator(editor);
    editor->setValidator(validator);

    connect(validator, &FileNameValidator::sig_invalidNameEntered, editor, [editor]() {
        QToolTip::showText(editor->mapToGlobal(QPoint(0, 0)), invalidNameText(), editor);
    });

    QIcon icon;
    if (index.model())
        icon = index.data(Qt::DecorationRole).value<QIcon>();
    const QPixmap pixmap = icon.pixmap(16, 16);
    editor->setPixmap(pixmap);
    if (!pixmap.isNull())
        editor->setTextMargins(kIconTextMargin, 2, 2, 2);
    return editor;
}

void FileItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* line_edit = dynamic_cast<Editor*>(editor);
    if (!line_edit)
        return;
    line_edit->setText(index.data(Qt::EditRole).toString());
}

void FileItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const
{
    auto* line_edit = dynamic_cast<Editor*>(editor);
    if (!line_edit)
        return;
    model->setData(index, line_edit->text(), Qt::EditRole);
}

void FileItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& /* index */) const
{
    if (!dynamic_cast<Editor*>(editor))
        return;
    editor->setGeometry(option.rect);
}

} // namespace client
