// The context menus of the router manager's lists, each built from a table of rows, and the
// helpers every list shares: the header menu that shows and hides columns, "Copy Value" of the
// column under the pointer, and the confirmation and warning boxes of their actions.
// GUI thread only.

#ifndef CLIENT_ROUTER_TREE_CONTEXT_MENU_H
#define CLIENT_ROUTER_TREE_CONTEXT_MENU_H

#include <QIcon>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QObject;
class QPoint;
class QTreeWidget;
class QWidget;

namespace client {

// One entry of a context menu; a row without text is a separator.
struct TreeMenuRow
{
    QString text;
    std::function<void()> run;
    bool enabled = true;
    QIcon icon;
};

inline TreeMenuRow menuSeparator() { return TreeMenuRow(); }

// Shows |rows| at |pos| of |tree|'s viewport and runs the chosen row.
void execTreeMenu(QTreeWidget* tree, const QPoint& pos, const std::vector<TreeMenuRow>& rows);

// The menus' modal loop: takes the filled menu and the global position and returns the chosen
// action or null. QMenu::exec unless a test sets its own; an empty function restores it.
using TreeMenuExec = std::function<QAction*(QMenu* menu, const QPoint& global_pos)>;
void setTreeMenuExecForTesting(TreeMenuExec exec);

// Gives |tree| a header menu with one check per column but the first, and keeps in
// |*value_column| the column under the pointer (for copyValue). |context| ends the connections.
void watchTreeColumns(QTreeWidget* tree, int* value_column, QObject* context);

// Puts the current row's text in |column| on the clipboard; nothing for no row or no text.
void copyValue(QTreeWidget* tree, int column);

// A Yes/No question; true for Yes. Logs the answer.
bool askYesNo(QWidget* parent, const QString& text);

void warn(QWidget* parent, const QString& text);

} // namespace client

#endif // CLIENT_ROUTER_TREE_CONTEXT_MENU_H
