// The rows of the task manager's lists (processes, services, users) and the reading of the
// host's process figures: each row keeps what it shows and sorts by its column's meaning
// (ids, percentages and amounts as numbers). GUI thread only.

#ifndef CLIENT_SYSTEM_INFO_TASK_MANAGER_ITEMS_H
#define CLIENT_SYSTEM_INFO_TASK_MANAGER_ITEMS_H

#include "proto/task_manager.pb.h"

#include <QCoreApplication>
#include <QTreeWidget>

#include <cstdint>
#include <functional>

namespace client {

// The host's figures held to what they mean: percentages 0..100, amounts not below 0. The
// working-set change is a difference and keeps its sign.
void clampToMeaning(proto::task_manager::ProcessList* list);

// "%1 K": bytes in whole kilobytes, truncated toward zero.
QString memoryToString(int64_t size);

// A process row is the same process while both its id and its session are.
struct ProcessKey
{
    uint64_t process_id;
    uint64_t session_id;
    bool operator==(const ProcessKey&) const = default;
};

struct ProcessKeyHash
{
    size_t operator()(const ProcessKey& key) const
    {
        const size_t session = std::hash<uint64_t>()(key.session_id) * 0x9E3779B97F4A7C15ull;
        return std::hash<uint64_t>()(key.process_id) ^ session;
    }
};

class ProcessItem final : public QTreeWidgetItem
{
    Q_DECLARE_TR_FUNCTIONS(ProcessItem)

public:
    explicit ProcessItem(const proto::task_manager::Process& process)
        : process_(process)
    {
        setIcon(0, QIcon(QStringLiteral(":/img/browse-page.svg")));
        for (int column = 5; column <= 9; ++column)
            setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);

        if (process.process_name().empty())
        {
            setText(0, process.process_id() != 0 ? tr("Unknown Process") : tr("System Idle Process"));
        }
        else
        {
            setText(0, QString::fromStdString(process.process_name()));
        }
        setText(1, QString::number(process.process_id()));
        setText(2, QString::number(process.session_id()));
        setText(3, process.process_id() != 0 ? QString::fromStdString(process.user_name())
                                             : QStringLiteral("SYSTEM"));
        setText(10, QString::fromStdString(process.file_path()));
        writeVolatileColumns();
    }

    // Only the figures that change while a process runs are rewritten.
    void updateItem(const proto::task_manager::Process& process)
    {
        process_ = process;
        writeVolatileColumns();
    }

    uint64_t processId() const { return process_.process_id(); }
    ProcessKey key() const { return { process_.process_id(), process_.session_id() }; }

    bool operator<(const QTreeWidgetItem& other) const final
    {
        const QTreeWidget* tree = treeWidget();
        const int column = tree ? tree->sortColumn() : 0;
        const proto::task_manager::Process& theirs = static_cast<const ProcessItem&>(other).process_;

        switch (column)
        {
            case 1: return process_.process_id() < theirs.process_id();
            case 2: return process_.session_id() < theirs.session_id();
            case 4: return process_.cpu_usage() < theirs.cpu_usage();
            case 5: return process_.mem_private_working_set() < theirs.mem_private_working_set();
            case 6: return process_.mem_working_set() < theirs.mem_working_set();
            case 7: return process_.mem_peak_working_set() < theirs.mem_peak_working_set();
            case 8: return process_.mem_working_set_delta() < theirs.mem_working_set_delta();
            case 9: return process_.thread_count() < theirs.thread_count();
            default: return QTreeWidgetItem::operator<(other);
        }
    }

private:
    void writeVolatileColumns()
    {
        setText(4, QStringLiteral("%1%").arg(process_.cpu_usage()));
        setText(5, memoryToString(process_.mem_private_working_set()));
        setText(6, memoryToString(process_.mem_working_set()));
        setText(7, memoryToString(process_.mem_peak_working_set()));
        setText(8, memoryToString(process_.mem_working_set_delta()));
        setText(9, QString::number(process_.thread_count()));
    }

    proto::task_manager::Process process_;
};

class ServiceItem final : public QTreeWidgetItem
{
    Q_DECLARE_TR_FUNCTIONS(ServiceItem)

public:
    explicit ServiceItem(const proto::task_manager::Service& service)
        : name_(QByteArray::fromStdString(service.name())),
          status_(service.status()),
          startup_type_(service.startup_type())
    {
        setIcon(0, QIcon(QStringLiteral(":/img/gear.svg")));
        setText(0, QString::fromStdString(service.display_name()));
        setText(1, statusToString(status_));
        setText(2, startupTypeToString(startup_type_));
        setText(3, QString::fromStdString(service.description()));
    }

    const QByteArray& name() const { return name_; }
    proto::task_manager::Service::Status status() const { return status_; }
    proto::task_manager::Service::StartupType startupType() const { return startup_type_; }

private:
    static QString statusToString(proto::task_manager::Service::Status status)
    {
        switch (status)
        {
            case proto::task_manager::Service::STATUS_CONTINUE_PENDING: return tr("Continue Pending");
            case proto::task_manager::Service::STATUS_PAUSE_PENDING: return tr("Pause Pending");
            case proto::task_manager::Service::STATUS_PAUSED: return tr("Paused");
            case proto::task_manager::Service::STATUS_RUNNING: return tr("Running");
            case proto::task_manager::Service::STATUS_START_PENDING: return tr("Start Pending");
            case proto::task_manager::Service::STATUS_STOP_PENDING: return tr("Stop Pending");
            case proto::task_manager::Service::STATUS_STOPPED: return tr("Stopped");
            default: return tr("Unknown");
        }
    }

    static QString startupTypeToString(proto::task_manager::Service::StartupType startup_type)
    {
        switch (startup_type)
        {
            case proto::task_manager::Service::STARTUP_TYPE_AUTO_START: return tr("Auto Start");
            case proto::task_manager::Service::STARTUP_TYPE_DEMAND_START: return tr("Demand Start");
            case proto::task_manager::Service::STARTUP_TYPE_DISABLED: return tr("Disabled");
            case proto::task_manager::Service::STARTUP_TYPE_BOOT_START: return tr("Boot Start");
            case proto::task_manager::Service::STARTUP_TYPE_SYSTEM_START: return tr("System Start");
            default: return tr("Unknown");
        }
    }

    const QByteArray name_;
    const proto::task_manager::Service::Status status_;
    const proto::task_manager::Service::StartupType startup_type_;
};

class UserItem final : public QTreeWidgetItem
{
    Q_DECLARE_TR_FUNCTIONS(UserItem)

public:
    explicit UserItem(uint32_t session_id)
        : session_id_(session_id)
    {
        setIcon(0, QIcon(QStringLiteral(":/img/user.svg")));
        setText(1, QString::number(session_id));
    }

    void updateItem(const proto::task_manager::User& user)
    {
        setText(0, user.user_name().empty() ? tr("<no user>") : QString::fromStdString(user.user_name()));
        setText(2, connectStateToString(user.connect_state()));
        setText(3, QString::fromStdString(user.client_name()));
        setText(4, QString::fromStdString(user.session_name()));
    }

    uint32_t sessionId() const { return session_id_; }

    bool operator<(const QTreeWidgetItem& other) const final
    {
        const QTreeWidget* tree = treeWidget();
        if (tree && tree->sortColumn() == 1)
            return session_id_ < static_cast<const UserItem&>(other).session_id_;
        return QTreeWidgetItem::operator<(other);
    }

private:
    static QString connectStateToString(proto::task_manager::User::ConnectState state)
    {
        switch (state)
        {
            case proto::task_manager::User::CONNECT_STATE_ACTIVE: return tr("Active");
            case proto::task_manager::User::CONNECT_STATE_CONNECTED: return tr("Connected");
            case proto::task_manager::User::CONNECT_STATE_CONNECT_QUERY: return tr("Connect Query");
            case proto::task_manager::User::CONNECT_STATE_SHADOW: return tr("Shadow");
            case proto::task_manager::User::CONNECT_STATE_DISCONNECTED: return tr("Disconnected");
            case proto::task_manager::User::CONNECT_STATE_IDLE: return tr("Idle");
            case proto::task_manager::User::CONNECT_STATE_LISTEN: return tr("Listen");
            case proto::task_manager::User::CONNECT_STATE_RESET: return tr("Reset");
            case proto::task_manager::User::CONNECT_STATE_DOWN: return tr("Down");
            case proto::task_manager::User::CONNECT_STATE_INIT: return tr("Init");
            default: return tr("Unknown");
        }
    }

    const uint32_t session_id_;
};

} // namespace client

#endif // CLIENT_SYSTEM_INFO_TASK_MANAGER_ITEMS_H
