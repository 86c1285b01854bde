// The frame shared by the address-book, group and computer dialogs: a category tree beside a
// page area holding one page per category, OK and Cancel, Ctrl+Return as a second OK, the
// warning box, and the window geometry kept in the console settings under the dialog's key.
// Subclasses build their pages and implement saveChanges(), which stores nothing when it fails.

#ifndef CONSOLE_PROPERTY_DIALOG_H
#define CONSOLE_PROPERTY_DIALOG_H

#include <QDialog>
#include <QList>

class QAbstractButton;
class QDialogButtonBox;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace console {

class PropertyDialog : public QDialog
{
    Q_OBJECT

public:
    // |geometry_key|: console setting of the window geometry; |log_actions|: whether the
    // dialog logs its button and close events.
    PropertyDialog(const QString& geometry_key, bool log_actions, QWidget* parent);
    ~PropertyDialog() override;

    virtual bool saveChanges() = 0;
    void showWarning(const QString& text);

    // The category tree and the page area; built by buildFrame().
    QTreeWidget* categoryTree() const { return tree_; }
    QWidget* pageArea() const { return page_area_; }
    QSplitter* splitter() const { return splitter_; }
    QDialogButtonBox* buttonBox() const { return button_box_; }

public Q_SLOTS:
    void onTabChanged(QTreeWidgetItem* current);
    void buttonBoxClicked(QAbstractButton* button);

protected:
    // Builds the splitter with the tree (object name |tree_name|) and the page area inside
    // |container| and the button box at the bottom of |outer|.
    void buildFrame(QWidget* container, const QString& tree_name);
    // Adds the category items; call after the pages exist.
    void buildTree(const QString& context);
    void registerPages(const QList<QWidget*>& pages);

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QList<QWidget*> pages_;  // Order: general, manage, view, ports, placeholder.

private:
    int pageKind(QWidget* page) const;

    const QString geometry_key_;
    const bool log_actions_;
    QSplitter* splitter_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QWidget* page_area_ = nullptr;
    QDialogButtonBox* button_box_ = nullptr;
};

} // namespace console

#endif // CONSOLE_PROPERTY_DIALOG_H
