#include "client/system_info/task_manager_window.h"

#include "base/logging.h"
#include "client/system_info/task_manager_items.h"
#include "client/system_info/task_manager_settings.h"
#include "common/ui/tree_columns.h"
#include "common/ui/tree_rows.h"
#include "common/visible_text.h"
#include "common/ui/visible_text_delegate.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace client {

namespace {

TaskManagerWindow::MenuRunner g_menu_runner;

constexpr int kHighSpeedMs = 500;
constexpr int kMediumSpeedMs = 1000;
constexpr int kLowSpeedMs = 3000;

QString formText(const char* text)
{
    return QCoreApplication::translate("TaskManagerWindow", text);
}

QAction* runMenu(QMenu* menu, const QPoint& global_pos)
{
    if (g_menu_runner)
        return g_menu_runner(menu, global_pos);
    return menu->exec(global_pos);
}

// A header column offered in a header's menu.
class ColumnAction final : public QAction
{
public:
    ColumnAction(const QString& text, int index, QObject* parent)
        : QAction(text, parent),
          index_(index)
    {
        setCheckable(true);
    }

    int columnIndex() const { return index_; }

private:
    const int index_;
};

QAction* makeAction(QObject* parent, const char* name, const char* text, bool checkable = false)
{
    QAction* action = new QAction(formText(text), parent);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(checkable);
    return action;
}

QTreeWidget* makeTree(QWidget* parent, const char* name, const QList<const char*>& headers)
{
    QTreeWidget* tree = new QTreeWidget(parent);
    tree->setObjectName(QString::fromLatin1(name));
    // Every row is a name the host chose.
    common::VisibleTextDelegate::install(tree);
    tree->setIndentation(0);
    tree->setSortingEnabled(true);
    // The header's own first order is descending; a list starts in name order, A first.
    tree->sortByColumn(0, Qt::AscendingOrder);
    QStringList texts;
    for (const char* header : headers)
        texts << formText(header);
    tree->setColumnCount(static_cast<int>(texts.size()));
    tree->setHeaderLabels(texts);
    return tree;
}

} // namespace

TaskManagerWindow::TaskManagerWindow(QWidget* parent)
    : QMainWindow(parent)
{
    LOG(INFO) << "Ctor";
    buildForm();

    for (QTreeWidget* tree : { tree_processes_, tree_services_, tree_users_ })
    {
        tree->header()->setContextMenuPolicy(Qt::CustomContextMenu);
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    connect(tree_processes_->header(), &QHeaderView::customContextMenuRequested, this,
            &TaskManagerWindow::onProcessHeaderContextMenu);
    connect(tree_services_->header(), &QHeaderView::customContextMenuRequested, this,
            &TaskManagerWindow::onServiceHeaderContextMenu);
    connect(tree_users_->header(), &QHeaderView::customContextMenuRequested, this,
            &TaskManagerWindow::onUserHeaderContextMenu);
    connect(tree_processes_, &QTreeWidget::customContextMenuRequested, this,
            &TaskManagerWindow::onProcessContextMenu);
    connect(tree_services_, &QTreeWidget::customContextMenuRequested, this,
            &TaskManagerWindow::onServiceContextMenu);
    connect(tree_users_, &QTreeWidget::customContextMenuRequested, this,
            &TaskManagerWindow::onUserContextMenu);

    connect(tree_processes_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) {
                button_end_task_->setEnabled(current != nullptr);
                action_end_task_->setEnabled(current != nullptr);
            });
    connect(tree_users_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        const bool enable = current != nullptr;
        button_disconnect_user_->setEnabled(enable);
        action_disconnect_user_->setEnabled(enable);
        button_logoff_->setEnabled(enable);
        action_logoff_user_->setEnabled(enable);
    });

    label_process_ = new QLabel(this);
    label_cpu_ = new QLabel(this);
    label_memory_ = new QLabel(this);
    for (QLabel* label : { label_process_, label_cpu_, label_memory_ })
    {
        label->setStyleSheet(QStringLiteral("padding:3px;"));
        statusBar()->addWidget(label);
    }

    TaskManagerSettings settings;
    const bool geometry_restored = restoreGeometry(settings.windowState());

    const QByteArray process_state = settings.processColumnState();
    if (!process_state.isEmpty())
    {
        tree_processes_->header()->restoreState(process_state);
    }
    else
    {
        for (int column : { 2, 6, 7, 8, 9, 10 })
            tree_processes_->setColumnHidden(column, true);
        tree_processes_->setColumnWidth(0, 160);
        tree_processes_->setColumnWidth(1, 80);
        tree_processes_->setColumnWidth(3, 120);
        tree_processes_->setColumnWidth(4, 30);
        tree_processes_->setColumnWidth(5, 110);
        // The header words need more than these widths in most fonts ("CPU" in 30 pixels): the
        // columns take what their header needs, and a window of the default size the width they
        // take then.
        const int before = tree_processes_->header()->length();
        common::widenColumnsToContents(tree_processes_);
        if (!geometry_restored)
            resize(width() + tree_processes_->header()->length() - before, height());
    }

    const QByteArray service_state = settings.serviceColumnState();
    if (!service_state.isEmpty())
    {
        tree_services_->header()->restoreState(service_state);
    }
    else
    {
        tree_services_->setColumnHidden(3, true);
        tree_services_->setColumnWidth(0, 270);
    }

    const QByteArray user_state = settings.userColumnState();
    if (!user_state.isEmpty())
        tree_users_->header()->restoreState(user_state);

    for (QTreeWidget* tree : { tree_processes_, tree_services_, tree_users_ })
    {
        tree->setSortingEnabled(true);
        tree->header()->setSortIndicatorShown(true);
    }

    connect(button_end_task_, &QPushButton::clicked, this, &TaskManagerWindow::onEndProcess);
    connect(action_end_task_, &QAction::triggered, this, &TaskManagerWindow::onEndProcess);
    connect(button_disconnect_user_, &QPushButton::clicked, this, &TaskManagerWindow::onDisconnectUser);
    connect(action_disconnect_user_, &QAction::triggered, this, &TaskManagerWindow::onDisconnectUser);
    connect(button_logoff_, &QPushButton::clicked, this, &TaskManagerWindow::onLogoffUser);
    connect(action_logoff_user_, &QAction::triggered, this, &TaskManagerWindow::onLogoffUser);
    connect(action_start_service_, &QAction::triggered, this, &TaskManagerWindow::onStartService);
    connect(action_stop_service_, &QAction::triggered, this, &TaskManagerWindow::onStopService);
    connect(action_update_, &QAction::triggered, this, [this]() {
        LOG(INFO) << "[ACTION] Update";
        update(true);
    });

    connect(action_high_speed_, &QAction::triggered, this, [this]() { setUpdateSpeed(kHighSpeedMs); });
    connect(action_medium_speed_, &QAction::triggered, this,
            [this]() { setUpdateSpeed(kMediumSpeedMs); });
    connect(action_low_speed_, &QAction::triggered, this, [this]() { setUpdateSpeed(kLowSpeedMs); });
    connect(action_disable_update_, &QAction::triggered, this, [this]() { setUpdateSpeed(0); });

    update_timer_ = new QTimer(this);
    connect(update_timer_, &QTimer::timeout, this, &TaskManagerWindow::onPeriodicUpdate);

    const int update_speed = settings.updateSpeed();
    switch (update_speed)
    {
        case kHighSpeedMs: action_high_speed_->setChecked(true); break;
        case kMediumSpeedMs: action_medium_speed_->setChecked(true); break;
        case kLowSpeedMs: action_low_speed_->setChecked(true); break;
        case 0: action_disable_update_->setChecked(true); break;
        default: break;
    }
    if (update_speed != 0)
        update_timer_->start(update_speed);

    QTimer::singleShot(0, this, [this]() { update(true); });
}

TaskManagerWindow::~TaskManagerWindow()
{
    LOG(INFO) << "Dtor";

    TaskManagerSettings settings;
    settings.setWindowState(saveGeometry());
    settings.setProcessColumnState(tree_processes_->header()->saveState());
    settings.setServiceColumnState(tree_services_->header()->saveState());
    settings.setUserColumnState(tree_users_->header()->saveState());
    settings.setUpdateSpeed(update_timer_->isActive() ? update_timer_->interval() : 0);
}

// static
void TaskManagerWindow::setMenuRunnerForTesting(MenuRunner runner)
{
    g_menu_runner = std::move(runner);
}

QAction* TaskManagerWindow::action(const char* name) const
{
    return findChild<QAction*>(QString::fromLatin1(name));
}

QLabel* TaskManagerWindow::statusLabel(int index) const
{
    QLabel* const labels[] = { label_process_, label_cpu_, label_memory_ };
    return labels[index];
}

void TaskManagerWindow::readMessage(const proto::task_manager::HostToClient& message)
{
    if (message.has_process_list())
    {
        proto::task_manager::ProcessList process_list = message.process_list();
        clampToMeaning(&process_list);
        readProcessList(process_list);
    }
    else if (message.has_service_list())
        readServiceList(message.service_list());
    else if (message.has_user_list())
        readUserList(message.user_list());
    else
        LOG(ERROR) << "Unhandled task manager message";
}

void TaskManagerWindow::onProcessHeaderContextMenu(const QPoint& pos)
{
    headerContextMenu(tree_processes_, pos);
}

void TaskManagerWindow::onServiceHeaderContextMenu(const QPoint& pos)
{
    headerContextMenu(tree_services_, pos);
}

void TaskManagerWindow::onUserHeaderContextMenu(const QPoint& pos)
{
    headerContextMenu(tree_users_, pos);
}

void TaskManagerWindow::onProcessContextMenu(const QPoint& pos)
{
    if (QTreeWidgetItem* item = tree_processes_->itemAt(pos))
        tree_processes_->setCurrentItem(item);

    QMenu menu;
    menu.addAction(action_end_task_);
    menu.addSeparator();
    addUpdateSpeedMenu(&menu);
    runMenu(&menu, tree_processes_->viewport()->mapToGlobal(pos));
}

void TaskManagerWindow::onServiceContextMenu(const QPoint& pos)
{
    ServiceItem* item = static_cast<ServiceItem*>(tree_services_->itemAt(pos));
    if (item)
    {
        tree_services_->setCurrentItem(item);
        const bool disabled =
            item->startupType() == proto::task_manager::Service::STARTUP_TYPE_DISABLED;
        action_start_service_->setEnabled(
            item->status() == proto::task_manager::Service::STATUS_STOPPED && !disabled);
        action_stop_service_->setEnabled(
            item->status() == proto::task_manager::Service::STATUS_RUNNING && !disabled);
    }
    else
    {
        action_start_service_->setEnabled(false);
        action_stop_service_->setEnabled(false);
    }

    QMenu menu;
    menu.addAction(action_start_service_);
    menu.addAction(action_stop_service_);
    menu.addSeparator();
    addUpdateSpeedMenu(&menu);
    runMenu(&menu, tree_services_->viewport()->mapToGlobal(pos));
}

void TaskManagerWindow::onUserContextMenu(const QPoint& pos)
{
    if (QTreeWidgetItem* item = tree_users_->itemAt(pos))
        tree_users_->setCurrentItem(item);

    QMenu menu;
    menu.addAction(action_disconnect_user_);
    menu.addAction(action_logoff_user_);
    menu.addSeparator();
    addUpdateSpeedMenu(&menu);
    runMenu(&menu, tree_users_->viewport()->mapToGlobal(pos));
}

void TaskManagerWindow::onEndProcess()
{
    LOG(INFO) << "[ACTION] End process";

    ProcessItem* item = static_cast<ProcessItem*>(tree_processes_->currentItem());
    if (!item)
    {
        LOG(INFO) << "No selected item";
        return;
    }

    if (!confirm(tr("Are you really want to end \"%1\" process?").arg(common::visibleText(item->text(0)))))
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        return;
    }
    LOG(INFO) << "[ACTION] Accepted by user";

    proto::task_manager::ClientToHost message;
    message.mutable_end_process_request()->set_pid(item->processId());
    Q_EMIT sig_sendMessage(message);
}

void TaskManagerWindow::onStartService()
{
    LOG(INFO) << "[ACTION] Start service";
    sendServiceRequest(proto::task_manager::ServiceRequest::COMMAND_START);
}

void TaskManagerWindow::onStopService()
{
    LOG(INFO) << "[ACTION] Stop service";
    sendServiceRequest(proto::task_manager::ServiceRequest::COMMAND_STOP);
}

void TaskManagerWindow::onDisconnectUser()
{
    LOG(INFO) << "[ACTION] Disconnect user";

    UserItem* item = static_cast<UserItem*>(tree_users_->currentItem());
    if (!item)
        return;

    if (!confirm(tr("Are you really want to disconnect user \"%1\" session?").arg(common::visibleText(item->text(0)))))
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        return;
    }
    LOG(INFO) << "[ACTION] Accepted by user";
    sendUserRequest(item->sessionId(), proto::task_manager::UserRequest::COMMAND_DISCONNECT);
}

void TaskManagerWindow::onLogoffUser()
{
    LOG(INFO) << "[ACTION] Logoff user";

    UserItem* item = static_cast<UserItem*>(tree_users_->currentItem());
    if (!item)
        return;

    if (!confirm(tr("Are you really want to end user \"%1\" session?").arg(common::visibleText(item->text(0)))))
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        return;
    }
    LOG(INFO) << "[ACTION] Accepted by user";
    sendUserRequest(item->sessionId(), proto::task_manager::UserRequest::COMMAND_LOGOFF);
}

void TaskManagerWindow::buildForm()
{
    setObjectName(QStringLiteral("TaskManagerWindow"));
    resize(569, 600);
    setWindowTitle(formText("Task Manager"));

    action_end_task_ = makeAction(this, "action_end_task", "End Task");
    action_start_service_ = makeAction(this, "action_start_service", "Start");
    action_stop_service_ = makeAction(this, "action_stop_service", "Stop");
    action_disconnect_user_ = makeAction(this, "action_disconnect_user", "Disconnect");
    action_logoff_user_ = makeAction(this, "action_logoff_user", "Logoff");
    action_high_speed_ = makeAction(this, "action_high_speed", "High", true);
    action_medium_speed_ = makeAction(this, "action_medium_speed", "Medium", true);
    action_low_speed_ = makeAction(this, "action_low_speed", "Low", true);
    action_update_ = makeAction(this, "action_update", "Update");
    action_disable_update_ = makeAction(this, "action_disable_update", "Disabled", true);

    speed_group_ = new QActionGroup(this);
    speed_group_->setExclusive(true);
    for (QAction* action :
         { action_high_speed_, action_medium_speed_, action_low_speed_, action_disable_update_ })
    {
        speed_group_->addAction(action);
    }

    QWidget* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    QVBoxLayout* layout = new QVBoxLayout(central);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(6, 6, 6, 0);

    tab_ = new QTabWidget(central);
    tab_->setObjectName(QStringLiteral("tab"));
    layout->addWidget(tab_);

    QWidget* tab_processes = new QWidget();
    tab_processes->setObjectName(QStringLiteral("tab_processes"));
    QVBoxLayout* processes_layout = new QVBoxLayout(tab_processes);
    processes_layout->setObjectName(QStringLiteral("verticalLayout_2"));
    tree_processes_ = makeTree(tab_processes, "tree_processes",
                               { "Name", "Process ID", "Session ID", "User Name", "CPU",
                                 "Memory (private working set)", "Memory (working set)",
                                 "Memory (peak working set)", "Memory (working set delta)",
                                 "Threads", "Image Path" });
    tree_processes_->header()->setStretchLastSection(false);
    for (int column = 5; column <= 8; ++column)
        tree_processes_->headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    processes_layout->addWidget(tree_processes_);
    QHBoxLayout* end_task_layout = new QHBoxLayout();
    end_task_layout->setObjectName(QStringLiteral("horizontalLayout_3"));
    end_task_layout->addItem(new QSpacerItem(227, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button_end_task_ = new QPushButton(formText("End Task"), tab_processes);
    button_end_task_->setObjectName(QStringLiteral("button_end_task"));
    button_end_task_->setEnabled(false);
    end_task_layout->addWidget(button_end_task_);
    processes_layout->addLayout(end_task_layout);
    tab_->addTab(tab_processes, formText("Processes"));

    QWidget* tab_services = new QWidget();
    tab_services->setObjectName(QStringLiteral("tab_services"));
    QVBoxLayout* services_layout = new QVBoxLayout(tab_services);
    services_layout->setObjectName(QStringLiteral("verticalLayout_4"));
    tree_services_ = makeTree(tab_services, "tree_services",
                              { "Name", "Status", "Startup type", "Description" });
    services_layout->addWidget(tree_services_);
    tab_->addTab(tab_services, formText("Services"));

    QWidget* tab_users = new QWidget();
    tab_users->setObjectName(QStringLiteral("tab_users"));
    QVBoxLayout* users_layout = new QVBoxLayout(tab_users);
    users_layout->setObjectName(QStringLiteral("verticalLayout_3"));
    tree_users_ = makeTree(tab_users, "tree_users",
                           { "Name", "ID", "Status", "Client name", "Session name" });
    users_layout->addWidget(tree_users_);
    QHBoxLayout* user_buttons = new QHBoxLayout();
    user_buttons->setObjectName(QStringLiteral("horizontalLayout"));
    user_buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button_disconnect_user_ = new QPushButton(formText("Disconnect"), tab_users);
    button_disconnect_user_->setObjectName(QStringLiteral("button_disconnect_user"));
    button_disconnect_user_->setEnabled(false);
    button_logoff_ = new QPushButton(formText("Logoff"), tab_users);
    button_logoff_->setObjectName(QStringLiteral("button_logoff"));
    button_logoff_->setEnabled(false);
    user_buttons->addWidget(button_disconnect_user_);
    user_buttons->addWidget(button_logoff_);
    users_layout->addLayout(user_buttons);
    tab_->addTab(tab_users, formText("Users"));

    tab_->setCurrentIndex(0);
    setCentralWidget(central);

    QStatusBar* status_bar = new QStatusBar(this);
    status_bar->setObjectName(QStringLiteral("statusbar"));
    setStatusBar(status_bar);
}

void TaskManagerWindow::readProcessList(const proto::task_manager::ProcessList& process_list)
{
    // One pass over the rows and one over the list: a busy host has thousands of processes.
    std::unordered_map<ProcessKey, ProcessItem*, ProcessKeyHash> rows;
    rows.reserve(static_cast<size_t>(tree_processes_->topLevelItemCount()));
    for (int i = 0; i < tree_processes_->topLevelItemCount(); ++i)
    {
        ProcessItem* item = static_cast<ProcessItem*>(tree_processes_->topLevelItem(i));
        rows.emplace(item->key(), item);
    }

    // Sorting as each row changes would move rows one by one; the tree sorts once at the end.
    const bool sorting = tree_processes_->isSortingEnabled();
    tree_processes_->setSortingEnabled(false);
    tree_processes_->setUpdatesEnabled(false);

    std::unordered_set<ProcessKey, ProcessKeyHash> listed;
    listed.reserve(static_cast<size_t>(process_list.process_size()));
    QList<QTreeWidgetItem*> added;
    int repeated = 0;
    for (const proto::task_manager::Process& process : process_list.process())
    {
        const ProcessKey key{ process.process_id(), process.session_id() };
        if (!listed.insert(key).second)
        {
            ++repeated;
            continue;
        }
        const auto row = rows.find(key);
        if (row != rows.end())
            row->second->updateItem(process);
        else
            added.append(new ProcessItem(process));
    }
    if (repeated > 0)
        LOG(ERROR) << "Processes listed more than once:" << repeated;

    // Rows of processes that ended.
    std::vector<QTreeWidgetItem*> ended;
    for (const auto& [key, item] : rows)
    {
        if (!listed.contains(key))
            ended.push_back(item);
    }
    common::deleteTopLevelItems(tree_processes_, ended);
    tree_processes_->addTopLevelItems(added);

    tree_processes_->setSortingEnabled(sorting);
    tree_processes_->setUpdatesEnabled(true);

    const int count = tree_processes_->topLevelItemCount();
    if (process_list.process_size() != count)
    {
        LOG(ERROR) << "Number of processes mismatch (expected:" << process_list.process_size()
                   << "actual:" << count << ")";
    }

    label_process_->setText(tr("Processes: %1").arg(process_list.process_size()));
    label_cpu_->setText(tr("CPU loading: %1%").arg(process_list.cpu_usage()));
    label_memory_->setText(tr("Physical memory: %1%").arg(process_list.memory_usage()));
}

void TaskManagerWindow::readServiceList(const proto::task_manager::ServiceList& service_list)
{
    tree_services_->clear();
    for (const proto::task_manager::Service& service : service_list.service())
        tree_services_->addTopLevelItem(new ServiceItem(service));
}

void TaskManagerWindow::readUserList(const proto::task_manager::UserList& user_list)
{
    std::unordered_map<uint32_t, UserItem*> rows;
    for (int i = 0; i < tree_users_->topLevelItemCount(); ++i)
    {
        UserItem* item = static_cast<UserItem*>(tree_users_->topLevelItem(i));
        rows.emplace(item->sessionId(), item);
    }

    std::unordered_set<uint32_t> listed;
    for (const proto::task_manager::User& user : user_list.user())
    {
        if (!listed.insert(user.session_id()).second)
            continue;
        const auto row = rows.find(user.session_id());
        if (row != rows.end())
        {
            row->second->updateItem(user);
        }
        else
        {
            UserItem* item = new UserItem(user.session_id());
            item->updateItem(user);
            tree_users_->addTopLevelItem(item);
        }
    }

    for (const auto& [session_id, item] : rows)
    {
        if (!listed.contains(session_id))
            delete item;
    }
}

void TaskManagerWindow::sendProcessListRequest(uint32_t flags)
{
    proto::task_manager::ClientToHost message;
    message.mutable_process_list_request()->set_flags(flags);
    Q_EMIT sig_sendMessage(message);
}

void TaskManagerWindow::sendServiceListRequest()
{
    proto::task_manager::ClientToHost message;
    message.mutable_service_list_request()->set_dummy(1);
    Q_EMIT sig_sendMessage(message);
}

void TaskManagerWindow::sendUserListRequest()
{
    proto::task_manager::ClientToHost message;
    message.mutable_user_list_request()->set_dummy(1);
    Q_EMIT sig_sendMessage(message);
}

void TaskManagerWindow::sendServiceRequest(proto::task_manager::ServiceRequest::Command command)
{
    ServiceItem* item = static_cast<ServiceItem*>(tree_services_->currentItem());
    if (!item)
    {
        LOG(INFO) << "No selected item";
        return;
    }

    proto::task_manager::ClientToHost message;
    proto::task_manager::ServiceRequest* request = message.mutable_service_request();
    request->set_name(item->name().toStdString());
    request->set_command(command);
    Q_EMIT sig_sendMessage(message);
}

void TaskManagerWindow::sendUserRequest(uint32_t session_id,
                                        proto::task_manager::UserRequest::Command command)
{
    proto::task_manager::ClientToHost message;
    proto::task_manager::UserRequest* request = message.mutable_user_request();
    request->set_session_id(session_id);
    request->set_command(command);
    Q_EMIT sig_sendMessage(message);
}

void TaskManagerWindow::update(bool reset_cache)
{
    sendProcessListRequest(reset_cache ? proto::task_manager::ProcessListRequest::RESET_CACHE
                                       : proto::task_manager::ProcessListRequest::NONE);
    sendServiceListRequest();
    sendUserListRequest();
}

void TaskManagerWindow::onPeriodicUpdate()
{
    sendProcessListRequest(proto::task_manager::ProcessListRequest::NONE);
    sendUserListRequest();
}

void TaskManagerWindow::setUpdateSpeed(int milliseconds)
{
    if (milliseconds == 0)
        update_timer_->stop();
    else
        update_timer_->start(milliseconds);
}

void TaskManagerWindow::addUpdateSpeedMenu(QMenu* menu)
{
    QMenu* speed_menu = menu->addMenu(tr("Update Speed"));
    speed_menu->addAction(action_high_speed_);
    speed_menu->addAction(action_medium_speed_);
    speed_menu->addAction(action_low_speed_);
    speed_menu->addAction(action_disable_update_);
    menu->addAction(action_update_);
}

void TaskManagerWindow::headerContextMenu(QTreeWidget* tree, const QPoint& pos)
{
    QHeaderView* header = tree->header();
    QTreeWidgetItem* header_item = tree->headerItem();

    QMenu menu;
    for (int column = 1; column < tree->columnCount(); ++column)
    {
        ColumnAction* action = new ColumnAction(header_item->text(column), column, &menu);
        action->setChecked(!tree->isColumnHidden(column));
        menu.addAction(action);
    }

    ColumnAction* chosen = dynamic_cast<ColumnAction*>(runMenu(&menu, header->viewport()->mapToGlobal(pos)));
    if (!chosen)
        return;
    tree->setColumnHidden(chosen->columnIndex(), !chosen->isChecked());
}

bool TaskManagerWindow::confirm(const QString& text)
{
    QMessageBox box(QMessageBox::Question, tr("Confirmation"), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    // The text names a process or a user as the host reports it.
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(tr("Yes"));
    box.button(QMessageBox::No)->setText(tr("No"));
    return box.exec() == QMessageBox::Yes;
}

} // namespace client
