#include "client/desktop/desktop_tool_windows.h"

#include "base/logging.h"
#include "client/desktop/session_windows.h"
#include "client/session_state.h"
#include "client/desktop/statistics_dialog.h"
#include "client/system_info/system_info_session_window.h"
#include "client/system_info/task_manager_window.h"
#include "common/ui/window_place.h"

#include <QWidget>

namespace client {

DesktopToolWindows::DesktopToolWindows(QWidget* owner)
    : QObject(owner),
      owner_(owner)
{
}

DesktopToolWindows::~DesktopToolWindows() = default;

StatisticsDialog* DesktopToolWindows::statisticsDialog() const
{
    return statistics_dialog_;
}

SystemInfoSessionWindow* DesktopToolWindows::systemInfoWindow() const
{
    return system_info_window_;
}

TaskManagerWindow* DesktopToolWindows::taskManagerWindow() const
{
    return task_manager_window_;
}

void DesktopToolWindows::showMetrics(const ClientDesktop::Metrics& metrics)
{
    if (!statistics_dialog_)
    {
        LOG(INFO) << "Statistics dialog not created yet";
        statistics_dialog_ = new StatisticsDialog(owner_);
        statistics_dialog_->setAttribute(Qt::WA_DeleteOnClose);
        connect(statistics_dialog_, &StatisticsDialog::sig_metricsRequired, this,
                &DesktopToolWindows::sig_metricsRequested);
        statistics_dialog_->show();
        statistics_dialog_->activateWindow();
    }
    statistics_dialog_->setMetrics(metrics);
}

void DesktopToolWindows::startSystemInfo(std::shared_ptr<SessionState> session_state)
{
    if (!system_info_window_)
    {
        system_info_window_ = new SystemInfoSessionWindow(std::move(session_state), nullptr);
        system_info_window_->setAttribute(Qt::WA_DeleteOnClose);
        connect(system_info_window_, &SystemInfoSessionWindow::sig_systemInfoRequired, this,
                &DesktopToolWindows::sig_systemInfoRequested);
        common::placeOver(system_info_window_, owner_);
    }
    system_info_window_->onShowWindow();
}

void DesktopToolWindows::startTaskManager()
{
    if (!task_manager_window_)
    {
        task_manager_window_ = new TaskManagerWindow(nullptr);
        task_manager_window_->setAttribute(Qt::WA_DeleteOnClose);
        connect(task_manager_window_, &TaskManagerWindow::sig_sendMessage, this,
                &DesktopToolWindows::sig_taskManager);
        common::placeOver(task_manager_window_, owner_);
    }
    task_manager_window_->show();
    task_manager_window_->activateWindow();
}

void DesktopToolWindows::startSession(std::shared_ptr<SessionState> session_state,
                                      proto::peer::SessionType session_type)
{
    if (!session_state)
        return;
    Config config = session_state->config();
    config.session_type = session_type;

    const SessionWindowType* entry = findSessionWindowType(session_type);
    if (!entry || !entry->beside_desktop)
    {
        LOG(ERROR) << "Session window not created";
        return;
    }
    // No computer's settings are at hand here: the window takes the defaults.
    if (session_type == proto::peer::SESSION_TYPE_PORT_FORWARDING)
        LOG(ERROR) << "Fix me! Use real config";
    SessionWindow* window = entry->create(proto::address_book::SessionConfig());

    // Independent of the desktop window: its own session state, thread and connection.
    window->setAttribute(Qt::WA_DeleteOnClose);
    common::placeOver(window, owner_);
    if (!window->connectToHost(config))
    {
        LOG(ERROR) << "Unable to connect to host";
        window->close();
    }
}

void DesktopToolWindows::onSystemInfoChanged(const proto::system_info::SystemInfo& system_info)
{
    if (system_info_window_)
        system_info_window_->onSystemInfoChanged(system_info);
}

void DesktopToolWindows::onTaskManagerChanged(const proto::task_manager::HostToClient& message)
{
    if (task_manager_window_)
        task_manager_window_->readMessage(message);
}

void DesktopToolWindows::closeToolWindows()
{
    if (system_info_window_)
    {
        LOG(INFO) << "Close System Info window";
        system_info_window_->close();
    }
    if (task_manager_window_)
    {
        LOG(INFO) << "Close Task Manager window";
        task_manager_window_->close();
    }
}

void DesktopToolWindows::closeStatistics()
{
    if (statistics_dialog_)
    {
        LOG(INFO) << "Close Statistics window";
        statistics_dialog_->close();
    }
}

} // namespace client
