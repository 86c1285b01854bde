#include "client/system_info/task_manager_window.h"

#include "client/system_info/task_manager_settings.h"
#include "client/testing/modal_helpers.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace client {
namespace {

using proto::task_manager::ClientToHost;
using proto::task_manager::HostToClient;

ClientToHost request(const QSignalSpy& spy, int index)
{
    return spy.at(index).at(0).value<ClientToHost>();
}

proto::task_manager::Process* addProcess(HostToClient* message, uint64_t pid, const char* name)
{
    proto::task_manager::Process* process = message->mutable_process_list()->add_process();
    process->set_process_id(pid);
    process->set_session_id(1);
    process->set_process_name(name);
    process->set_user_name("alice");
    return process;
}

QStringList column(QTreeWidget* tree, int index)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(index);
    return texts;
}

class TaskManagerWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { clearSettings(); }
    void TearDown() override
    {
        TaskManagerWindow::setMenuRunnerForTesting(nullptr);
        clearSettings();
    }

    static void clearSettings()
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "kelto", "client");
        settings.clear();
        settings.sync();
    }
};

TEST_F(TaskManagerWindowTest, FreshWindowShowsDefaultColumnsAndAsksForAllLists)
{
    auto window = std::make_unique<TaskManagerWindow>();
    QSignalSpy sent(window.get(), &TaskManagerWindow::sig_sendMessage);

    QTreeWidget* processes = window->processTree();
    QStringList shown;
    for (int i = 0; i < processes->columnCount(); ++i)
    {
        if (!processes->isColumnHidden(i))
            shown << processes->headerItem()->text(i);
    }
    EXPECT_EQ(shown, (QStringList{ "Name", "Process ID", "User Name", "CPU",
                                   "Memory (private working set)" }));
    // No header word is cut, and the window is wide enough for the columns.
    int columns = 0;
    for (int i = 0; i < processes->columnCount(); ++i)
    {
        if (processes->isColumnHidden(i))
            continue;
        SCOPED_TRACE(processes->headerItem()->text(i).toStdString());
        EXPECT_GE(processes->columnWidth(i), processes->header()->sectionSizeHint(i));
        columns += processes->columnWidth(i);
    }
    EXPECT_GE(window->width(), columns);
    EXPECT_TRUE(window->serviceTree()->isColumnHidden(3));
    // Every list starts in ascending name order.
    for (QTreeWidget* tree : { processes, window->serviceTree(), window->userTree() })
    {
        EXPECT_EQ(tree->header()->sortIndicatorSection(), 0);
        EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    }
    EXPECT_TRUE(window->updateTimer()->isActive());
    EXPECT_EQ(window->updateTimer()->interval(), 1000);
    EXPECT_TRUE(window->action("action_medium_speed")->isChecked());

    ASSERT_TRUE(QTest::qWaitFor([&]() { return sent.size() >= 3; }, 5000));
    EXPECT_EQ(request(sent, 0).process_list_request().flags(),
              proto::task_manager::ProcessListRequest::RESET_CACHE);
    EXPECT_TRUE(request(sent, 1).has_service_list_request());
    EXPECT_TRUE(request(sent, 2).has_user_list_request());

    // The timer asks for processes and users only.
    sent.clear();
    QMetaObject::invokeMethod(window->updateTimer(), "timeout");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(request(sent, 0).process_list_request().flags(), 0u);
    EXPECT_TRUE(request(sent, 0).has_process_list_request());
    EXPECT_TRUE(request(sent, 1).has_user_list_request());
}

TEST_F(TaskManagerWindowTest, UpdateSpeedIsKeptAcrossWindows)
{
    {
        TaskManagerSettings settings;
        settings.setUpdateSpeed(0);
    }
    {
        TaskManagerWindow window;
        EXPECT_TRUE(window.action("action_disable_update")->isChecked());
        EXPECT_FALSE(window.updateTimer()->isActive());
    }
    EXPECT_EQ(TaskManagerSettings().updateSpeed(), 0);

    {
        TaskManagerWindow window;
        window.action("action_high_speed")->trigger();
        EXPECT_TRUE(window.updateTimer()->isActive());
        EXPECT_EQ(window.updateTimer()->interval(), 500);
    }
    EXPECT_EQ(TaskManagerSettings().updateSpeed(), 500);

    TaskManagerWindow window;
    EXPECT_TRUE(window.action("action_high_speed")->isChecked());
    window.action("action_disable_update")->trigger();
    EXPECT_FALSE(window.updateTimer()->isActive());
}

TEST_F(TaskManagerWindowTest, ProcessListsMergeByProcessId)
{
    TaskManagerWindow window;
    QTreeWidget* tree = window.processTree();

    HostToClient first;
    addProcess(&first, 10, "editor")->set_mem_private_working_set(1536);
    addProcess(&first, 9, "shell")->set_cpu_usage(5);
    addProcess(&first, 0, "");
    addProcess(&first, 4, "")->set_user_name("");
    first.mutable_process_list()->set_cpu_usage(12);
    first.mutable_process_list()->set_memory_usage(40);
    window.readMessage(first);

    tree->sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(column(tree, 1), (QStringList{ "0", "4", "9", "10" }));
    EXPECT_EQ(column(tree, 0), (QStringList{ "System Idle Process", "Unknown Process", "shell", "editor" }));
    EXPECT_EQ(column(tree, 3), (QStringList{ "SYSTEM", "", "alice", "alice" }));
    EXPECT_EQ(column(tree, 4), (QStringList{ "0%", "0%", "5%", "0%" }));
    EXPECT_EQ(tree->topLevelItem(3)->text(5), "1 K");
    EXPECT_EQ(window.statusLabel(0)->text(), "Processes: 4");
    EXPECT_EQ(window.statusLabel(1)->text(), "CPU loading: 12%");
    EXPECT_EQ(window.statusLabel(2)->text(), "Physical memory: 40%");

    QTreeWidgetItem* editor = tree->topLevelItem(3);
    tree->setCurrentItem(editor);

    HostToClient second;
    auto* renamed = addProcess(&second, 10, "renamed");
    renamed->set_mem_private_working_set(-1500);
    renamed->set_thread_count(7);
    addProcess(&second, 9, "shell");
    window.readMessage(second);

    EXPECT_EQ(column(tree, 1), (QStringList{ "9", "10" }));
    EXPECT_EQ(tree->currentItem(), editor);
    EXPECT_EQ(editor->text(0), "editor");
    // A negative amount of memory from the host shows as none.
    EXPECT_EQ(editor->text(5), "0 K");
    EXPECT_EQ(editor->text(9), "7");
    EXPECT_EQ(window.statusLabel(0)->text(), "Processes: 2");

    tree->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(column(tree, 0), (QStringList{ "editor", "shell" }));
}

TEST_F(TaskManagerWindowTest, EightThousandProcessesMergeInFewTreeChanges)
{
    TaskManagerWindow window;
    window.show();
    QTreeWidget* tree = window.processTree();
    tree->sortByColumn(1, Qt::AscendingOrder);

    auto list = [](uint64_t first_pid, int count) {
        HostToClient message;
        for (int i = 0; i < count; ++i)
        {
            // Listed in descending order, so every row is out of place while it comes in.
            const uint64_t pid = first_pid + uint64_t(count - 1 - i);
            addProcess(&message, pid, "worker")->set_cpu_usage(int(pid % 7));
        }
        return message;
    };
    constexpr int kCount = 8000;
    window.readMessage(list(1, kCount));
    ASSERT_EQ(tree->topLevelItemCount(), kCount);
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "1");
    EXPECT_EQ(tree->topLevelItem(kCount - 1)->text(1), QString::number(kCount));
    QTreeWidgetItem* kept = tree->topLevelItem(kCount - 1);
    tree->setCurrentItem(kept);

    // Every process but the last ends and 7,999 others start: counted in the tree's changes,
    // each of which the view pays for in full.
    QAbstractItemModel* model = tree->model();
    int removals = 0;
    int insertions = 0;
    int relayouts = 0;
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, tree, [&]() { ++removals; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, tree, [&]() { ++insertions; });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, tree, [&]() { ++relayouts; });
    HostToClient next = list(kCount, kCount);
    window.readMessage(next);

    ASSERT_EQ(tree->topLevelItemCount(), kCount);
    EXPECT_EQ(tree->topLevelItem(0)->text(1), QString::number(kCount));
    EXPECT_EQ(tree->topLevelItem(kCount - 1)->text(1), QString::number(2 * kCount - 1));
    EXPECT_EQ(tree->currentItem(), kept);
    EXPECT_LE(removals, 2);
    EXPECT_LE(insertions, 3);
    EXPECT_LE(relayouts, 3);
    EXPECT_EQ(window.statusLabel(0)->text(), "Processes: 8000");
}

TEST_F(TaskManagerWindowTest, AProcessIsItsIdInItsSessionAndIsListedOnce)
{
    TaskManagerWindow window;
    QTreeWidget* tree = window.processTree();
    HostToClient message;
    addProcess(&message, 7, "first");
    addProcess(&message, 7, "again");  // The same process twice: one row.
    addProcess(&message, 7, "other session")->set_session_id(2);
    window.readMessage(message);
    window.readMessage(message);

    tree->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(column(tree, 0), (QStringList{ "first", "other session" }));
    EXPECT_EQ(column(tree, 2), (QStringList{ "1", "2" }));
}

// A hostile host's figures: shown within their meaning, never as "-5%" or "2147483647%".
TEST_F(TaskManagerWindowTest, FiguresFromTheHostAreClampedToTheirMeaning)
{
    TaskManagerWindow window;
    HostToClient message;
    message.mutable_process_list()->set_cpu_usage(-5);
    message.mutable_process_list()->set_memory_usage(2147483647);
    proto::task_manager::Process* busy = addProcess(&message, 1, "busy");
    busy->set_cpu_usage(1000);
    busy->set_mem_working_set(-4096);
    busy->set_mem_peak_working_set(INT64_MIN);
    busy->set_mem_private_working_set(-1);
    busy->set_mem_working_set_delta(-2048);
    addProcess(&message, 2, "idle")->set_cpu_usage(-1);
    window.readMessage(message);

    EXPECT_EQ(window.statusLabel(1)->text(), "CPU loading: 0%");
    EXPECT_EQ(window.statusLabel(2)->text(), "Physical memory: 100%");
    QTreeWidget* tree = window.processTree();
    tree->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(column(tree, 4), (QStringList{ "100%", "0%" }));
    EXPECT_EQ(tree->topLevelItem(0)->text(5), "0 K");
    EXPECT_EQ(tree->topLevelItem(0)->text(6), "0 K");
    EXPECT_EQ(tree->topLevelItem(0)->text(7), "0 K");
    // A change of the working set may shrink it.
    EXPECT_EQ(tree->topLevelItem(0)->text(8), "-2 K");
}

TEST_F(TaskManagerWindowTest, TheConfirmationShowsAProcessNameAsItIs)
{
    TaskManagerWindow window;
    HostToClient list;
    addProcess(&list, 4242, "<a href='https://example.invalid'>Text Chat</a><!--");
    window.readMessage(list);
    window.processTree()->setCurrentItem(window.processTree()->topLevelItem(0));

    Qt::TextFormat format = Qt::AutoText;
    testing::handleNextModal<QMessageBox>([&](QMessageBox* box) {
        format = box->textFormat();
        box->reject();
    });
    window.onEndProcess();
    EXPECT_EQ(format, Qt::PlainText);
}

TEST_F(TaskManagerWindowTest, HeaderMenuOffersEveryColumnButTheNameAndKeepsTheChoice)
{
    QStringList offered;
    TaskManagerWindow::setMenuRunnerForTesting([&](QMenu* menu, const QPoint&) -> QAction* {
        offered.clear();
        QAction* threads = nullptr;
        for (QAction* action : menu->actions())
        {
            offered << action->text();
            if (action->text() == "Threads")
                threads = action;
        }
        if (threads)
            threads->toggle();
        return threads;
    });

    {
        TaskManagerWindow window;
        window.processTree()->setColumnHidden(9, false);
        window.onProcessHeaderContextMenu(QPoint(5, 5));
        EXPECT_EQ(offered.size(), 10);
        EXPECT_FALSE(offered.contains("Name"));
        EXPECT_TRUE(window.processTree()->isColumnHidden(9));

        window.onProcessHeaderContextMenu(QPoint(5, 5));
        EXPECT_FALSE(window.processTree()->isColumnHidden(9));
    }

    TaskManagerWindow reopened;
    EXPECT_FALSE(reopened.processTree()->isColumnHidden(9));
    EXPECT_TRUE(reopened.processTree()->isColumnHidden(10));
}

TEST_F(TaskManagerWindowTest, EndingAProcessNeedsAYes)
{
    TaskManagerWindow window;
    HostToClient list;
    addProcess(&list, 4242, "runaway");
    window.readMessage(list);
    QSignalSpy sent(&window, &TaskManagerWindow::sig_sendMessage);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return sent.size() == 3; }, 5000));
    sent.clear();

    auto* button = window.findChild<QPushButton*>("button_end_task");
    EXPECT_FALSE(button->isEnabled());
    window.onEndProcess();
    EXPECT_EQ(sent.size(), 0);

    window.processTree()->setCurrentItem(window.processTree()->topLevelItem(0));
    EXPECT_TRUE(window.action("action_end_task")->isEnabled());
    EXPECT_TRUE(button->isEnabled());

    auto no = std::make_shared<testing::AnsweredBox>();
    testing::answerNextMessageBox(QMessageBox::No, no);
    window.onEndProcess();
    *no->cancelled = true;
    EXPECT_TRUE(no->answered);
    EXPECT_EQ(no->title, "Confirmation");
    EXPECT_EQ(no->text, "Are you really want to end \"runaway\" process?");
    EXPECT_EQ(sent.size(), 0);

    auto yes = std::make_shared<testing::AnsweredBox>();
    testing::answerNextMessageBox(QMessageBox::Yes, yes);
    window.onEndProcess();
    *yes->cancelled = true;
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(request(sent, 0).end_process_request().pid(), 4242u);
}

TEST_F(TaskManagerWindowTest, UserSessionsMergeBySessionIdAndCommandsNeedAYes)
{
    TaskManagerWindow window;
    HostToClient users;
    auto* alice = users.mutable_user_list()->add_user();
    alice->set_session_id(3);
    alice->set_user_name("alice");
    alice->set_connect_state(proto::task_manager::User::CONNECT_STATE_ACTIVE);
    auto* idle = users.mutable_user_list()->add_user();
    idle->set_session_id(7);
    window.readMessage(users);

    QTreeWidget* tree = window.userTree();
    tree->sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(column(tree, 0), (QStringList{ "alice", "<no user>" }));
    EXPECT_EQ(column(tree, 2), (QStringList{ "Active", "Unknown" }));
    tree->setCurrentItem(tree->topLevelItem(0));

    users.mutable_user_list()->mutable_user(0)->set_connect_state(
        proto::task_manager::User::CONNECT_STATE_DISCONNECTED);
    users.mutable_user_list()->mutable_user()->RemoveLast();
    window.readMessage(users);
    EXPECT_EQ(column(tree, 2), QStringList{ "Disconnected" });
    EXPECT_TRUE(window.action("action_logoff_user")->isEnabled());

    QSignalSpy sent(&window, &TaskManagerWindow::sig_sendMessage);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return sent.size() == 3; }, 5000));
    sent.clear();
    auto box = std::make_shared<testing::AnsweredBox>();
    testing::answerNextMessageBox(QMessageBox::Yes, box);
    window.onLogoffUser();
    *box->cancelled = true;
    EXPECT_EQ(box->text, "Are you really want to end user \"alice\" session?");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(request(sent, 0).user_request().session_id(), 3u);
    EXPECT_EQ(request(sent, 0).user_request().command(), proto::task_manager::UserRequest::COMMAND_LOGOFF);

    auto refused = std::make_shared<testing::AnsweredBox>();
    testing::answerNextMessageBox(QMessageBox::No, refused);
    window.onDisconnectUser();
    *refused->cancelled = true;
    EXPECT_EQ(refused->text, "Are you really want to disconnect user \"alice\" session?");
    EXPECT_EQ(sent.size(), 1);
}

TEST_F(TaskManagerWindowTest, ServiceCommandsFollowTheServiceState)
{
    using proto::task_manager::Service;
    TaskManagerWindow window;
    window.show();
    HostToClient services;
    struct Row
    {
        const char* name;
        Service::Status status;
        Service::StartupType startup;
    } const rows[] = {
        { "a-stopped", Service::STATUS_STOPPED, Service::STARTUP_TYPE_DEMAND_START },
        { "b-disabled", Service::STATUS_STOPPED, Service::STARTUP_TYPE_DISABLED },
        { "c-paused", Service::STATUS_PAUSED, Service::STARTUP_TYPE_AUTO_START },
        { "d-running", Service::STATUS_RUNNING, Service::STARTUP_TYPE_AUTO_START },
    };
    for (const Row& row : rows)
    {
        Service* service = services.mutable_service_list()->add_service();
        service->set_name(row.name);
        service->set_display_name(row.name);
        service->set_status(row.status);
        service->set_startup_type(row.startup);
    }
    window.readMessage(services);
    QTreeWidget* tree = window.serviceTree();
    tree->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(column(tree, 1), (QStringList{ "Stopped", "Stopped", "Paused", "Running" }));
    EXPECT_EQ(column(tree, 2), (QStringList{ "Demand Start", "Disabled", "Auto Start", "Auto Start" }));

    struct Expect
    {
        bool start;
        bool stop;
    } const expected[] = { { true, false }, { false, false }, { false, false }, { false, true } };

    QList<QPair<bool, bool>> seen;
    TaskManagerWindow::setMenuRunnerForTesting([&](QMenu*, const QPoint&) -> QAction* {
        seen.append({ window.action("action_start_service")->isEnabled(),
                      window.action("action_stop_service")->isEnabled() });
        return nullptr;
    });
    window.findChild<QTabWidget*>("tab")->setCurrentIndex(1);
    QApplication::processEvents();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        window.onServiceContextMenu(tree->visualItemRect(tree->topLevelItem(i)).center());
    window.onServiceContextMenu(QPoint(5, tree->viewport()->height() - 2));

    ASSERT_EQ(seen.size(), 5);
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(seen[i].first, expected[i].start);
        EXPECT_EQ(seen[i].second, expected[i].stop);
    }
    EXPECT_EQ(seen[4], qMakePair(false, false));

    QSignalSpy sent(&window, &TaskManagerWindow::sig_sendMessage);
    tree->setCurrentItem(tree->topLevelItem(3));
    window.onStopService();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(request(sent, 0).service_request().name(), "d-running");
    EXPECT_EQ(request(sent, 0).service_request().command(),
              proto::task_manager::ServiceRequest::COMMAND_STOP);
}

} // namespace
} // namespace client
