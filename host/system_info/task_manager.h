// The host's end of the remote task manager of a desktop session: lists of processes (with CPU
// and memory figures), services and login sessions, and the actions end process, start or stop
// a service, and disconnect or log off a session. The desktop session's "task_manager"
// extension creates one on the first request, passes every request to readMessage() and sends
// every sig_taskManagerMessage() to its client. Lives on the desktop session's thread; replies
// are emitted synchronously from readMessage().
//
// Lists are the service's to read; actions are taken for the user of the served login session:
// a process or session of that user's own, anything when that user is an administrator, and
// nothing while nobody is logged on there. Starting and stopping services is for administrators.

#ifndef HOST_SYSTEM_INFO_TASK_MANAGER_H
#define HOST_SYSTEM_INFO_TASK_MANAGER_H

#include "host/system_info/process_monitor.h"
#include "proto/task_manager.pb.h"

#include <QObject>

#include <memory>
#include <optional>

namespace host {

class TaskManager final : public QObject
{
    Q_OBJECT

public:
    // |proc_root| empty = the machine's proc tree.
    explicit TaskManager(QObject* parent = nullptr, const QString& proc_root = QString());
    ~TaskManager() final;

    // The login session whose user the remote person acts for.
    void setServedSession(uint32_t session_id) { served_session_ = session_id; }

public Q_SLOTS:
    void readMessage(const proto::task_manager::ClientToHost& message);

Q_SIGNALS:
    void sig_taskManagerMessage(const proto::task_manager::HostToClient& message);

private:
    void sendProcessList(uint32_t flags);
    void sendServiceList();
    void sendUserList();
    void readServiceRequest(const proto::task_manager::ServiceRequest& request);
    void readUserRequest(const proto::task_manager::UserRequest& request);

    // The uid of the served session's user; nullopt (logged) when nobody is logged on there.
    std::optional<uint32_t> servedUser() const;

    std::unique_ptr<ProcessMonitor> process_monitor_;
    uint32_t served_session_ = 0xFFFFFFFF;

    Q_DISABLE_COPY_MOVE(TaskManager)
};

} // namespace host

#endif // HOST_SYSTEM_INFO_TASK_MANAGER_H
