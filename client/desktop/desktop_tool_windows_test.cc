#include "client/desktop/desktop_session_window.h"
#include "client/desktop/desktop_toolbar.h"
#include "client/system_info/sys_info_categories.h"
#include "client/system_info/sys_info_widget.h"
#include "client/system_info/system_info_session_window.h"
#include "client/system_info/task_manager_window.h"

#include <QAction>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace client {
namespace {

TEST(DesktopToolWindowsTest, ToolBarOffersTheLaunchersTheHostListed)
{
    QWidget parent;
    DesktopToolBar toolbar(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, &parent);
    QAction* system_info = toolbar.action("action_system_info");
    QAction* task_manager = toolbar.action("action_task_manager");
    ASSERT_NE(system_info, nullptr);
    ASSERT_NE(task_manager, nullptr);
    EXPECT_FALSE(system_info->isVisible());
    EXPECT_FALSE(task_manager->isVisible());

    const QList<QAction*> strip = toolbar.strip()->actions();
    const qsizetype file_transfer = strip.indexOf(toolbar.action("action_file_transfer"));
    EXPECT_EQ(strip.indexOf(toolbar.action("action_text_chat")), file_transfer + 1);
    EXPECT_EQ(strip.indexOf(task_manager), file_transfer + 2);
    EXPECT_EQ(strip.indexOf(system_info), file_transfer + 3);
    EXPECT_EQ(strip.indexOf(toolbar.action("action_port_forwarding")), file_transfer + 4);

    toolbar.enableSystemInfo(true);
    toolbar.enableTaskManager(true);
    EXPECT_TRUE(system_info->isVisible() && system_info->isEnabled());
    EXPECT_TRUE(task_manager->isVisible() && task_manager->isEnabled());

    QSignalSpy system_info_asked(&toolbar, &DesktopToolBar::sig_startSystemInfo);
    QSignalSpy task_manager_asked(&toolbar, &DesktopToolBar::sig_startTaskManager);
    system_info->trigger();
    task_manager->trigger();
    EXPECT_EQ(system_info_asked.size(), 1);
    EXPECT_EQ(task_manager_asked.size(), 1);

    toolbar.enableTaskManager(false);
    EXPECT_FALSE(task_manager->isVisible() || task_manager->isEnabled());
}

TEST(DesktopToolWindowsTest, DesktopWindowCarriesTheToolWindowsOverItsSession)
{
    QSettings(QSettings::IniFormat, QSettings::UserScope, "kelto", "client").clear();
    DesktopSessionWindow window(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, proto::desktop::Config());
    QSignalSpy info_requests(&window, &DesktopSessionWindow::sig_systemInfoRequested);
    QSignalSpy task_requests(&window, &DesktopSessionWindow::sig_taskManager);

    // Replies before a window is open are dropped.
    proto::system_info::SystemInfo reply;
    reply.mutable_footer()->set_category(kSystemInfoServices);
    reply.mutable_services()->add_service()->set_display_name("cron");
    window.onSystemInfoChanged(reply);
    window.onTaskManagerChanged(proto::task_manager::HostToClient());

    window.toolBar()->action("action_system_info")->trigger();
    SystemInfoSessionWindow* system_info = window.systemInfoWindow();
    ASSERT_NE(system_info, nullptr);
    EXPECT_TRUE(system_info->isVisible());
    EXPECT_EQ(info_requests.size(), 20);

    window.toolBar()->action("action_system_info")->trigger();
    EXPECT_EQ(window.systemInfoWindow(), system_info);
    EXPECT_EQ(info_requests.size(), 40);

    window.onSystemInfoChanged(reply);
    EXPECT_EQ(system_info->pages()[9]->treeWidget()->topLevelItemCount(), 1);

    window.toolBar()->action("action_task_manager")->trigger();
    TaskManagerWindow* task_manager = window.taskManagerWindow();
    ASSERT_NE(task_manager, nullptr);
    EXPECT_TRUE(task_manager->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&]() { return task_requests.size() >= 3; }, 5000));

    proto::task_manager::HostToClient processes;
    processes.mutable_process_list()->add_process()->set_process_id(77);
    window.onTaskManagerChanged(processes);
    EXPECT_EQ(task_manager->processTree()->topLevelItemCount(), 1);

    // Closing the desktop window closes both; they delete themselves.
    window.close();
    ASSERT_TRUE(QTest::qWaitFor([&]() {
        return window.systemInfoWindow() == nullptr && window.taskManagerWindow() == nullptr;
    }, 5000));
}

} // namespace
} // namespace client
