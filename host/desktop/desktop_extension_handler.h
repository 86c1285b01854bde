// The extensions of a desktop session that act on the computer rather than on its picture:
// power control, the remote update, the system information and the task manager. Owned by its
// desktop client session, which hands it the requests its message reader checked and sends the
// answers on as extension messages.
//
// Threading: the session's thread.

#ifndef HOST_DESKTOP_DESKTOP_EXTENSION_HANDLER_H
#define HOST_DESKTOP_DESKTOP_EXTENSION_HANDLER_H

#include "proto/desktop.pb.h"
#include "proto/internal_desktop.pb.h"
#include "proto/system_info.pb.h"
#include "proto/task_manager.pb.h"

#include <QPointer>

#include <functional>
#include <string>

namespace host {

class ClientSession;
class TaskManager;

class DesktopExtensionHandler
{
public:
    // Sends the extension |name| with |data| to the client.
    using SendExtension = std::function<void(const char* name, const std::string& data)>;
    // Asks the desktop agent to log the user off or to lock the session.
    using Control = std::function<void(proto::internal::DesktopControl::Action action)>;

    // |session| outlives this: it names the login session served and holds the task manager.
    DesktopExtensionHandler(ClientSession* session, SendExtension send_extension, Control control);

    void onPowerControl(proto::desktop::PowerControl::Action action);
    void onRemoteUpdate();
    void onSystemInfoRequest(const proto::system_info::SystemInfoRequest& request);
    // The task manager is made on the first request.
    void onTaskManagerRequest(const proto::task_manager::ClientToHost& request);
    void onTaskManagerMessage(const proto::task_manager::HostToClient& message);

private:
    ClientSession* const session_;
    const SendExtension send_extension_;
    const Control control_;
    QPointer<TaskManager> task_manager_;

    Q_DISABLE_COPY_MOVE(DesktopExtensionHandler)
};

} // namespace host

#endif // HOST_DESKTOP_DESKTOP_EXTENSION_HANDLER_H
