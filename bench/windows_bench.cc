// Two windows that take lists from a peer, against building the same rows once with plain Qt
// in the same run:
// - the task manager merging a refreshed process list (every process's figures changed, one in
//   a hundred ended and replaced by a new one) into the one it shows, and its first list;
// - the text chat appending incoming messages one by one, all in one burst before the event
//   loop runs, and with the event loop run after each message (each row laid out and scrolled
//   to before the next arrives); its floor is a plain list view given the same texts at once.
// - Router Management taking a hostile router's lists: 20,000 sessions (half hosts, half
//   relays), then the same number with half of them replaced, then 100,000 users; its floor is
//   the same rows built once into plain sorted trees. It also reports the process's resident
//   memory before the window, at its peak and after it closed.
// Each line reports the window's time over the time of building its rows once.

#include "bench/bench_memory.h"
#include "client/router/router_manager_window.h"
#include "client/system_info/task_manager_window.h"
#include "common/ui/text_chat_widget.h"

#include <QElapsedTimer>
#include <QListView>
#include <QStandardItemModel>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kProcessColumns = 11;

proto::task_manager::HostToClient processList(int count, int generation)
{
    proto::task_manager::HostToClient message;
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = i;
    std::mt19937 random(static_cast<unsigned>(count * 31 + generation));
    std::shuffle(order.begin(), order.end(), random);

    for (int i : order)
    {
        // One process in a hundred ends between two generations and another one starts.
        const bool replaced = generation > 0 && i % 100 == 0;
        const uint64_t pid = 1000 + static_cast<uint64_t>(i) + (replaced ? 1000000 : 0);
        proto::task_manager::Process* process = message.mutable_process_list()->add_process();
        process->set_process_id(pid);
        process->set_session_id(1 + pid % 3);
        process->set_process_name("process-" + std::to_string(pid));
        process->set_user_name("user" + std::to_string(pid % 5));
        process->set_file_path("/usr/lib/program/bin/process-" + std::to_string(pid));
        process->set_cpu_usage(static_cast<int>((pid + static_cast<uint64_t>(generation)) % 100));
        process->set_mem_working_set(static_cast<int64_t>(pid) * 4096 + generation);
        process->set_mem_peak_working_set(static_cast<int64_t>(pid) * 8192);
        process->set_mem_working_set_delta(generation);
        process->set_mem_private_working_set(static_cast<int64_t>(pid) * 2048 + generation);
        process->set_thread_count(static_cast<uint32_t>(1 + pid % 64));
    }
    message.mutable_process_list()->set_cpu_usage(10 + generation);
    message.mutable_process_list()->set_memory_usage(40);
    return message;
}

// The floor: the list's rows built once into a shown, sorted tree.
double buildProcessRowsOnce(const proto::task_manager::HostToClient& message)
{
    QTreeWidget tree;
    tree.setColumnCount(kProcessColumns);
    tree.setSortingEnabled(true);
    tree.sortByColumn(0, Qt::AscendingOrder);
    tree.resize(1000, 600);
    tree.show();
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    QList<QTreeWidgetItem*> items;
    items.reserve(message.process_list().process_size());
    for (const proto::task_manager::Process& process : message.process_list().process())
    {
        auto* item = new QTreeWidgetItem();
        item->setText(0, QString::fromStdString(process.process_name()));
        item->setText(1, QString::number(process.process_id()));
        item->setText(2, QString::number(process.session_id()));
        item->setText(3, QString::fromStdString(process.user_name()));
        item->setText(4, QString::asprintf("%02d", process.cpu_usage()));
        item->setText(5, QStringLiteral("%1 K").arg(process.mem_private_working_set() / 1024));
        item->setText(6, QStringLiteral("%1 K").arg(process.mem_working_set() / 1024));
        item->setText(7, QStringLiteral("%1 K").arg(process.mem_peak_working_set() / 1024));
        item->setText(8, QStringLiteral("%1 K").arg(process.mem_working_set_delta() / 1024));
        item->setText(9, QString::number(process.thread_count()));
        item->setText(10, QString::fromStdString(process.file_path()));
        items.append(item);
    }
    tree.addTopLevelItems(items);
    QCoreApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed());
}

void BM_TaskManagerMerge(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const proto::task_manager::HostToClient first = processList(count, 0);
    const proto::task_manager::HostToClient refreshed = processList(count, 1);

    double first_ns = 0;
    double merge_ns = 0;
    double build_ns = 0;
    for (auto _ : state)
    {
        client::TaskManagerWindow window;
        window.resize(1000, 600);
        window.show();
        QCoreApplication::processEvents();

        QElapsedTimer timer;
        timer.start();
        window.readMessage(first);
        QCoreApplication::processEvents();
        first_ns += static_cast<double>(timer.nsecsElapsed());

        timer.restart();
        window.readMessage(refreshed);
        QCoreApplication::processEvents();
        const double merge = static_cast<double>(timer.nsecsElapsed());
        merge_ns += merge;
        state.SetIterationTime(merge / 1e9);

        build_ns += buildProcessRowsOnce(refreshed);
    }
    state.counters["merge_over_build"] = merge_ns / build_ns;
    state.counters["first_list_over_build"] = first_ns / build_ns;
}
BENCHMARK(BM_TaskManagerMerge)->Arg(2000)->Arg(8000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

proto::text_chat::Message chatMessage(int index)
{
    proto::text_chat::Message message;
    message.set_source("peer");
    message.set_timestamp(1700000000 + index);
    message.set_text("message " + std::to_string(index) + " with a few words that the bubble wraps");
    return message;
}

// The floor: the same rows given at once to a plain list view that wraps their text, laid
// out once and scrolled to the newest.
double buildChatRowsOnce(int count)
{
    QStandardItemModel model;
    QListView list;
    list.resize(450, 400);
    list.setWordWrap(true);
    list.setUniformItemSizes(false);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setModel(&model);
    list.show();
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    QList<QStandardItem*> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i)
    {
        const proto::text_chat::Message message = chatMessage(i);
        auto* item = new QStandardItem(QString::fromStdString(message.source()) + QLatin1Char('\n') +
                                       QString::fromStdString(message.text()));
        item->setEditable(false);
        items.append(item);
    }
    model.appendColumn(items);
    list.scrollToBottom();
    QCoreApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed());
}

// Arg 0: rows; arg 1: 1 runs the event loop after each row, 0 only after the last.
void BM_ChatAppend(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool one_by_one = state.range(1) != 0;
    double append_ns = 0;
    double build_ns = 0;
    for (auto _ : state)
    {
        common::TextChatWidget widget;
        widget.show();
        QCoreApplication::processEvents();

        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i)
        {
            widget.readMessage(chatMessage(i));
            if (one_by_one)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        const double append = static_cast<double>(timer.nsecsElapsed());
        append_ns += append;
        state.SetIterationTime(append / 1e9);

        build_ns += buildChatRowsOnce(count);
    }
    state.counters["append_over_build"] = append_ns / build_ns;
    state.counters["build_ms"] = build_ns / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ChatAppend)
    ->Args({ 2000, 0 })
    ->Args({ 8000, 0 })
    ->Args({ 2000, 1 })
    ->Args({ 8000, 1 })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::shared_ptr<proto::router::SessionList> routerSessions(int first, int count)
{
    auto list = std::make_shared<proto::router::SessionList>();
    for (int id = first; id < first + count; ++id)
    {
        proto::router::Session* session = list->add_session();
        session->set_session_id(id);
        session->set_session_type(id % 2 ? proto::router::SESSION_TYPE_RELAY
                                         : proto::router::SESSION_TYPE_HOST);
        session->set_computer_name("computer " + std::to_string(id));
        session->set_ip_address("10.0." + std::to_string(id / 256 % 256) + "." +
                                std::to_string(id % 256));
        session->set_os_name("Linux");
        session->set_timepoint(1700000000 + static_cast<uint64_t>(id));
    }
    return list;
}

std::shared_ptr<proto::router::UserList> routerUsers(int count)
{
    auto list = std::make_shared<proto::router::UserList>();
    for (int i = 0; i < count; ++i)
    {
        proto::router::User* user = list->add_user();
        user->set_entry_id(i + 1);
        user->set_name("user" + std::to_string(i));
        user->set_sessions(1);
        user->set_flags(1);
    }
    return list;
}

// The floor: |count| rows of |columns| texts built once into a shown, sorted tree.
double buildRowsOnce(int count, int columns)
{
    QTreeWidget tree;
    tree.setColumnCount(columns);
    tree.setSortingEnabled(true);
    tree.sortByColumn(0, Qt::AscendingOrder);
    tree.show();
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    QList<QTreeWidgetItem*> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i)
    {
        auto* item = new QTreeWidgetItem();
        for (int column = 0; column < columns; ++column)
            item->setText(column, QStringLiteral("row %1 %2").arg(i).arg(column));
        items.append(item);
    }
    tree.addTopLevelItems(items);
    QCoreApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed());
}

void BM_RouterLists(benchmark::State& state)
{
    constexpr int kSessions = 20000;
    constexpr int kUsers = 100000;
    const auto first = routerSessions(0, kSessions);
    const auto replaced = routerSessions(kSessions / 2, kSessions);
    const auto users = routerUsers(kUsers);

    double sessions_ns = 0;
    double replaced_ns = 0;
    double users_ns = 0;
    double build_ns = 0;
    long before_kib = 0;
    long peak_kib = 0;
    long after_kib = 0;
    for (auto _ : state)
    {
        before_kib = residentKiB();
        auto window = std::make_unique<client::RouterManagerWindow>();
        window->show();
        QCoreApplication::processEvents();

        QElapsedTimer timer;
        timer.start();
        window->onSessionList(first);
        QCoreApplication::processEvents();
        sessions_ns += static_cast<double>(timer.nsecsElapsed());

        timer.restart();
        window->onSessionList(replaced);
        QCoreApplication::processEvents();
        replaced_ns += static_cast<double>(timer.nsecsElapsed());

        timer.restart();
        window->onUserList(users);
        QCoreApplication::processEvents();
        users_ns += static_cast<double>(timer.nsecsElapsed());
        state.SetIterationTime((sessions_ns + replaced_ns + users_ns) / 1e9);

        peak_kib = residentKiB();
        window.reset();
        QCoreApplication::processEvents();
        after_kib = residentKiB();

        // Hosts and relays, 9 columns each; users, 3.
        build_ns += buildRowsOnce(kSessions, 9) + buildRowsOnce(kUsers, 3);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["sessions_ms"] = sessions_ns / 1e6 / iterations;
    state.counters["replaced_ms"] = replaced_ns / 1e6 / iterations;
    state.counters["users_ms"] = users_ns / 1e6 / iterations;
    state.counters["lists_over_build"] = (sessions_ns + replaced_ns + users_ns) / build_ns;
    state.counters["rss_before_mb"] = static_cast<double>(before_kib) / 1024;
    state.counters["rss_peak_mb"] = static_cast<double>(peak_kib) / 1024;
    state.counters["rss_after_mb"] = static_cast<double>(after_kib) / 1024;
}
BENCHMARK(BM_RouterLists)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
