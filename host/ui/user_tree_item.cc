#include "host/ui/user_tree_item.h"

#include <QCollator>
#include <QIcon>
#include <QTreeWidget>

namespace host {

namespace {

// Compares names as people read them: letters without regard to case, runs of digits by their
// value ("user2" before "user10"). Done here because not every collator backend honours its
// numeric and case-insensitive modes.
int compareNames(const QString& first, const QString& second)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);

    qsizetype i = 0;
    qsizetype j = 0;
    while (i < first.size() && j < second.size())
    {
        const bool first_digit = first[i].isDigit();
        const bool second_digit = second[j].isDigit();
        qsizetype i_end = i;
        qsizetype j_end = j;
        while (i_end < first.size() && first[i_end].isDigit() == first_digit)
            ++i_end;
        while (j_end < second.size() && second[j_end].isDigit() == second_digit)
            ++j_end;
        const QStringView first_run = QStringView(first).mid(i, i_end - i);
        const QStringView second_run = QStringView(second).mid(j, j_end - j);

        int result = 0;
        if (first_digit && second_digit)
        {
            // By value: without leading zeros the longer run is the larger number.
            qsizetype a = 0;
            qsizetype b = 0;
            while (a + 1 < first_run.size() && first_run[a] == QLatin1Char('0'))
                ++a;
            while (b + 1 < second_run.size() && second_run[b] == QLatin1Char('0'))
                ++b;
            const QStringView a_digits = first_run.mid(a);
            const QStringView b_digits = second_run.mid(b);
            if (a_digits.size() != b_digits.size())
                result = a_digits.size() < b_digits.size() ? -1 : 1;
            else
                result = a_digits.compare(b_digits);
        }
        else
        {
            result = collator.compare(first_run.toString().toCaseFolded(), second_run.toString().toCaseFolded());
        }
        if (result != 0)
            return result;
        i = i_end;
        j = j_end;
    }
    if (i < first.size())
        return 1;
    if (j < second.size())
        return -1;
    return 0;
}

} // namespace

UserTreeItem::UserTreeItem(const base::User& user)
    : user_(user)
{
    updateItem();
}

UserTreeItem::~UserTreeItem() = default;

void UserTreeItem::updateItem()
{
    if (user_.flags & base::User::FLAG_ENABLED)
        setIcon(0, QIcon(QStringLiteral(":/img/user.svg")));
    else
        setIcon(0, QIcon(QStringLiteral(":/img/locked-user.svg")));
    setText(0, user_.name);
}

bool UserTreeItem::operator<(const QTreeWidgetItem& other) const
{
    const QTreeWidget* tree = treeWidget();
    if (!tree || tree->sortColumn() != 0)
        return QTreeWidgetItem::operator<(other);

    return compareNames(text(0), other.text(0)) < 0;
}

} // namespace host
