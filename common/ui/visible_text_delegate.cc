#include "common/ui/visible_text_delegate.h"

#include "common/visible_text.h"

#include <QAbstractItemView>

namespace common {

// static
void VisibleTextDelegate::install(QAbstractItemView* view)
{
    view->setItemDelegate(new VisibleTextDelegate(view));
}

QString VisibleTextDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    return visibleText(QStyledItemDelegate::displayText(value, locale));
}

} // namespace common
