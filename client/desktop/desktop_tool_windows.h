// The windows a desktop session opens beside itself. Over its own connection: the statistics
// dialog, system information and the task manager, each made on first use, at most one of a
// kind, gone when its person closes it; the host's answers reach the one that is open. Over a
// connection of their own: the sessions of other types the tool bar starts. The desktop session
// window owns one and relays the requests of the tool windows to its client.
// GUI thread.

#ifndef CLIENT_DESKTOP_DESKTOP_TOOL_WINDOWS_H
#define CLIENT_DESKTOP_DESKTOP_TOOL_WINDOWS_H

#include "client/desktop/client_desktop.h"
#include "proto/peer.pb.h"
#include "proto/system_info.pb.h"
#include "proto/task_manager.pb.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace client {

class SessionState;
class StatisticsDialog;
class SystemInfoSessionWindow;
class TaskManagerWindow;

class DesktopToolWindows final : public QObject
{
    Q_OBJECT

public:
    // |owner| is the session's window: the statistics dialog's parent and the place the other
    // windows open over; it outlives this object.
    explicit DesktopToolWindows(QWidget* owner);
    ~DesktopToolWindows() final;

    StatisticsDialog* statisticsDialog() const;
    SystemInfoSessionWindow* systemInfoWindow() const;
    TaskManagerWindow* taskManagerWindow() const;

    // Shows |metrics| in the statistics dialog, opening it first when none is open.
    void showMetrics(const ClientDesktop::Metrics& metrics);
    void startSystemInfo(std::shared_ptr<SessionState> session_state);
    void startTaskManager();
    // Opens a session of |session_type| to the same host with the credentials of
    // |session_state|, independent of the desktop session once it runs.
    void startSession(std::shared_ptr<SessionState> session_state,
                      proto::peer::SessionType session_type);
    void onSystemInfoChanged(const proto::system_info::SystemInfo& system_info);
    void onTaskManagerChanged(const proto::task_manager::HostToClient& message);

    // System information and the task manager: they end with the session's window.
    void closeToolWindows();
    void closeStatistics();

Q_SIGNALS:
    void sig_metricsRequested();
    void sig_systemInfoRequested(const proto::system_info::SystemInfoRequest& request);
    void sig_taskManager(const proto::task_manager::ClientToHost& message);

private:
    QWidget* const owner_;
    QPointer<StatisticsDialog> statistics_dialog_;
    QPointer<SystemInfoSessionWindow> system_info_window_;
    QPointer<TaskManagerWindow> task_manager_window_;

    Q_DISABLE_COPY_MOVE(DesktopToolWindows)
};

} // namespace client

#endif // CLIENT_DESKTOP_DESKTOP_TOOL_WINDOWS_H
