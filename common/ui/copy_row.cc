#include "common/ui/copy_row.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTreeWidgetItem>

namespace common {

QString rowText(const QTreeWidgetItem* item)
{
    if (!item)
        return QString();

    const int count = item->columnCount();
    if (count < 3)
        return item->text(0) + QStringLiteral(": ") + item->text(1);

    QString text;
    for (int column = 0; column < count; ++column)
    {
        const QString cell = item->text(column);
        if (!cell.isEmpty())
            text += cell + QLatin1Char(' ');
    }
    text.chop(1);
    return text;
}

void copyRowToClipboard(const QTreeWidgetItem* item)
{
    const QString text = rowText(item);
    if (text.isEmpty())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace common
