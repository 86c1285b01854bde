// The item delegate of views whose texts a peer names (task manager, system information,
// router lists): every text shows through common::visibleText, while the items keep the peer's
// text as it is for sorting, copying and requests. GUI thread.

#ifndef COMMON_UI_VISIBLE_TEXT_DELEGATE_H
#define COMMON_UI_VISIBLE_TEXT_DELEGATE_H

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace common {

class VisibleTextDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Makes |view| draw its items through a delegate of this kind, owned by the view.
    static void install(QAbstractItemView* view);

    QString displayText(const QVariant& value, const QLocale& locale) const final;
};

} // namespace common

#endif // COMMON_UI_VISIBLE_TEXT_DELEGATE_H
