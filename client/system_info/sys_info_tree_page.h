// The form and wiring that the category pages share: one tree filling the page, the copy
// actions, the context menu and the double-click copy. Three wirings exist:
// - COMMON: "Copy Row", "Copy Name" (column 0), "Copy Value" (column 1);
// - HOVERED_COLUMN: "Copy Row", "Copy Value" of the column the pointer last entered;
// - WEB_SEARCH: as HOVERED_COLUMN plus "Search in Google" for the text of a fixed column.
// Also the row helpers of the pages: createItem() for a parameter row and Item for a group
// row. GUI thread.

#ifndef CLIENT_SYSTEM_INFO_SYS_INFO_TREE_PAGE_H
#define CLIENT_SYSTEM_INFO_SYS_INFO_TREE_PAGE_H

#include "client/system_info/sys_info_widget.h"

#include <QList>
#include <QTreeWidgetItem>

#include <functional>
#include <string>

class QAction;
class QMenu;
class QVBoxLayout;

namespace client {

// A parameter row: |name| in column 0, |value| in column 1.
QTreeWidgetItem* createItem(const QString& name, const QString& value);
// The same with a UTF-8 value.
QTreeWidgetItem* createItem(const QString& name, const std::string& value);

// A group row: its icon also marks its children and their children (two levels).
class Item : public QTreeWidgetItem
{
public:
    Item(const char* icon_path, const QString& text, const QList<QTreeWidgetItem*>& params);
    ~Item() override;

private:
    Q_DISABLE_COPY_MOVE(Item)
};

class SysInfoTreePage : public SysInfoWidget
{
    Q_OBJECT

public:
    enum class Wiring
    {
        COMMON,
        HOVERED_COLUMN,
        WEB_SEARCH
    };

    ~SysInfoTreePage() override;

    QTreeWidget* treeWidget() final { return tree_; }
    // The column of the last cell the pointer entered; 0 before any.
    int hoveredColumn() const { return hovered_column_; }

    // Runs each context menu instead of QMenu::exec (tests).
    using MenuRunner = std::function<void(QMenu* menu, const QPoint& global_pos)>;
    static void setMenuRunnerForTesting(MenuRunner runner);

public Q_SLOTS:
    void onContextMenu(const QPoint& point);

protected:
    // |form_name|: object name of the page and translation context of its form texts.
    // |search_column| and |search_action|: the WEB_SEARCH wiring's column and action name.
    SysInfoTreePage(const char* form_name, Wiring wiring, QWidget* parent,
                    int search_column = 0, const char* search_action = nullptr);

    // The flat-list form: indentation 0, sorting with its indicator, these header texts (form
    // texts, translated in the form's context).
    void setFlatList(const QList<const char*>& headers);
    // Header texts of the tree, translated in the form's context.
    void setHeaderTexts(const QList<const char*>& headers);
    // Expands every top-level row and fits column 0 to its contents.
    void expandTopLevel();

    QTreeWidget* tree_;

private:
    QString formText(const char* text) const;
    void copyCell(int column);

    const char* const form_name_;
    const Wiring wiring_;
    const int search_column_;
    QVBoxLayout* layout_;
    QAction* action_copy_row_;
    QAction* action_copy_name_ = nullptr;
    QAction* action_copy_value_;
    QAction* action_search_ = nullptr;
    int hovered_column_ = 0;

    Q_DISABLE_COPY_MOVE(SysInfoTreePage)
};

// Runs |menu| at |global_pos|, modally, or through the test's runner.
void runPageMenu(QMenu* menu, const QPoint& global_pos);

} // namespace client

#endif // CLIENT_SYSTEM_INFO_SYS_INFO_TREE_PAGE_H
