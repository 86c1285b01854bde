// The window of system information: a category tree on the left and the page of the current
// category on the right, with Save (an HTML report of the current page), Print and Refresh.
// It runs as a session of its own (createClient() makes a ClientSystemInfo) or inside a
// desktop session, which passes its own session state, forwards sig_systemInfoRequired to the
// host and hands every reply to onSystemInfoChanged(). A refresh asks for all twenty
// categories; each reply fills the pages of its footer's category. GUI thread.

#ifndef CLIENT_SYSTEM_INFO_SYSTEM_INFO_SESSION_WINDOW_H
#define CLIENT_SYSTEM_INFO_SYSTEM_INFO_SESSION_WINDOW_H

#include "client/session_window.h"
#include "proto/system_info.pb.h"

#include <QList>

#include <functional>
#include <memory>

class QAction;
class QHBoxLayout;
class QPrinter;
class QSplitter;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace client {

class SysInfoWidget;

class SystemInfoSessionWindow final : public SessionWindow
{
    Q_OBJECT

public:
    explicit SystemInfoSessionWindow(std::shared_ptr<SessionState> session_state = nullptr,
                                     QWidget* parent = nullptr);
    ~SystemInfoSessionWindow() final;

    // Seams for tests: the save-file question (returns the chosen path, empty to cancel) and
    // the print dialog (returns true to print on the given printer).
    using SaveFileChooser = std::function<QString(QWidget* parent)>;
    static void setSaveFileChooserForTesting(SaveFileChooser chooser);
    using PrintDialogRunner = std::function<bool(QPrinter* printer, QWidget* parent)>;
    static void setPrintDialogForTesting(PrintDialogRunner runner);

    // For tests: the pages in list order and the page shown.
    const QList<SysInfoWidget*>& pages() const { return pages_; }
    SysInfoWidget* currentPage() const { return pages_[current_index_]; }
    QTreeWidget* categoryTree() const { return tree_category_; }

public Q_SLOTS:
    void onShowWindow();
    void onSystemInfoChanged(const proto::system_info::SystemInfo& system_info);
    void onCategoryItemClicked(QTreeWidgetItem* item, int column);
    void onRefresh();

Q_SIGNALS:
    void sig_systemInfoRequired(const proto::system_info::SystemInfoRequest& request);

protected:
    Client* createClient() final;
    void onInternalReset() final;

private:
    void onSave();
    void onPrint();
    void updateActions();

    QAction* action_save_;
    QAction* action_print_;
    QAction* action_refresh_;
    QToolBar* toolbar_;
    QSplitter* splitter_;
    QTreeWidget* tree_category_;
    QWidget* widget_;

    QHBoxLayout* layout_;
    QList<SysInfoWidget*> pages_;
    int current_index_ = 0;

    Q_DISABLE_COPY_MOVE(SystemInfoSessionWindow)
};

} // namespace client

#endif // CLIENT_SYSTEM_INFO_SYSTEM_INFO_SESSION_WINDOW_H
