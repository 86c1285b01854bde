// The page bases of the property dialogs and their placeholder pages. A page's kind equals the
// type of the category-tree item that shows it: 0 placeholder ("Sessions"), 1 general,
// 2 desktop manage, 3 desktop view, 4 port forwarding.

#ifndef CONSOLE_DIALOG_TABS_H
#define CONSOLE_DIALOG_TABS_H

#include <QWidget>

#include <cstdint>

namespace console {

enum PageKind
{
    PAGE_PARENT = 0,
    PAGE_GENERAL = 1,
    PAGE_DESKTOP_MANAGE = 2,
    PAGE_DESKTOP_VIEW = 3,
    PAGE_PORT_FORWARDING = 4
};

// The kind of the page of |session_type|'s own settings: the types whose row of the session-type
// table has a property page follow the general page in the table's order, which the values above
// follow. PAGE_PARENT for a type without a page of its own.
int sessionPageKind(uint32_t session_type);

// Lays |form| out over the whole of |page|, edge to edge.
void fillPage(QWidget* page, QWidget* form);

// Pages of the group and address-book dialogs; is-root only in the address-book dialog.
class ComputerGroupDialogTab : public QWidget
{
    Q_OBJECT

public:
    ComputerGroupDialogTab(int type, bool is_root_group, QWidget* parent);
    bool isRootGroup() const { return is_root_group_; }
    int tabType() const { return type_; }

private:
    const int type_;
    const bool is_root_group_;
};

// Pages of the computer dialog.
class ComputerDialogTab : public QWidget
{
    Q_OBJECT

public:
    ComputerDialogTab(int type, QWidget* parent);
    int tabType() const { return type_; }

private:
    const int type_;
};

class ComputerGroupDialogParent final : public ComputerGroupDialogTab
{
    Q_OBJECT

public:
    ComputerGroupDialogParent(bool is_root_group, QWidget* parent);
};

class ComputerDialogParent final : public ComputerDialogTab
{
    Q_OBJECT

public:
    explicit ComputerDialogParent(QWidget* parent);
};

} // namespace console

#endif // CONSOLE_DIALOG_TABS_H
