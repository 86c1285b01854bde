// The task manager of a desktop session: the host's processes, services and user sessions in
// three tabs. It ends a process and disconnects or logs off a session after the user confirms,
// starts and stops services, and refreshes the process and user lists on a timer. Process and
// user rows are merged by process id and session id, so a row keeps its place and selection
// across refreshes. Requests leave only through sig_sendMessage; replies arrive through
// readMessage(). Geometry, column states and the update speed live in TaskManagerSettings.
// GUI thread.

#ifndef CLIENT_SYSTEM_INFO_TASK_MANAGER_WINDOW_H
#define CLIENT_SYSTEM_INFO_TASK_MANAGER_WINDOW_H

#include "proto/task_manager.pb.h"

#include <QMainWindow>

#include <functional>

class QAction;
class QActionGroup;
class QHeaderView;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;

namespace client {

class TaskManagerWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit TaskManagerWindow(QWidget* parent = nullptr);
    ~TaskManagerWindow() final;

    void readMessage(const proto::task_manager::HostToClient& message);

    // Runs each context menu instead of QMenu::exec and returns the chosen action (tests).
    using MenuRunner = std::function<QAction*(QMenu* menu, const QPoint& global_pos)>;
    static void setMenuRunnerForTesting(MenuRunner runner);

    // For tests.
    QTreeWidget* processTree() const { return tree_processes_; }
    QTreeWidget* serviceTree() const { return tree_services_; }
    QTreeWidget* userTree() const { return tree_users_; }
    QTimer* updateTimer() const { return update_timer_; }
    QAction* action(const char* name) const;
    QLabel* statusLabel(int index) const;

public Q_SLOTS:
    void onProcessHeaderContextMenu(const QPoint& pos);
    void onServiceHeaderContextMenu(const QPoint& pos);
    void onUserHeaderContextMenu(const QPoint& pos);
    void onProcessContextMenu(const QPoint& pos);
    void onServiceContextMenu(const QPoint& pos);
    void onUserContextMenu(const QPoint& pos);
    void onEndProcess();
    void onStartService();
    void onStopService();
    void onDisconnectUser();
    void onLogoffUser();

Q_SIGNALS:
    void sig_sendMessage(const proto::task_manager::ClientToHost& request);

private:
    void buildForm();
    void readProcessList(const proto::task_manager::ProcessList& process_list);
    void readServiceList(const proto::task_manager::ServiceList& service_list);
    void readUserList(const proto::task_manager::UserList& user_list);
    void sendProcessListRequest(uint32_t flags);
    void sendServiceListRequest();
    void sendUserListRequest();
    // Asks the host to start or stop the selected service; nothing without a selection.
    void sendServiceRequest(proto::task_manager::ServiceRequest::Command command);
    void sendUserRequest(uint32_t session_id, proto::task_manager::UserRequest::Command command);
    void update(bool reset_cache);
    void onPeriodicUpdate();
    void setUpdateSpeed(int milliseconds);
    void addUpdateSpeedMenu(QMenu* menu);
    void headerContextMenu(QTreeWidget* tree, const QPoint& pos);
    // Asks the user; true on Yes.
    bool confirm(const QString& text);

    QAction* action_end_task_;
    QAction* action_start_service_;
    QAction* action_stop_service_;
    QAction* action_disconnect_user_;
    QAction* action_logoff_user_;
    QAction* action_high_speed_;
    QAction* action_medium_speed_;
    QAction* action_low_speed_;
    QAction* action_update_;
    QAction* action_disable_update_;
    QActionGroup* speed_group_;
    QTabWidget* tab_;
    QTreeWidget* tree_processes_;
    QTreeWidget* tree_services_;
    QTreeWidget* tree_users_;
    QPushButton* button_end_task_;
    QPushButton* button_disconnect_user_;
    QPushButton* button_logoff_;

    QLabel* label_process_;
    QLabel* label_cpu_;
    QLabel* label_memory_;
    QTimer* update_timer_;

    Q_DISABLE_COPY_MOVE(TaskManagerWindow)
};

} // namespace client

#endif // CLIENT_SYSTEM_INFO_TASK_MANAGER_WINDOW_H
