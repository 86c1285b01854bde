#include "host/desktop/desktop_extension_handler.h"

#include "base/logging.h"
#include "base/win/power_controller.h"
#include "host/client_session.h"
#include "host/desktop/desktop_extensions.h"
#include "host/safe_mode_service.h"
#include "host/system_info/system_info.h"
#include "host/system_info/task_manager.h"
#include "host/update/remote_update.h"

#include <utility>

namespace host {

DesktopExtensionHandler::DesktopExtensionHandler(ClientSession* session, SendExtension send_extension,
                                                 Control control)
    : session_(session),
      send_extension_(std::move(send_extension)),
      control_(std::move(control))
{
    // Nothing
}

void DesktopExtensionHandler::onPowerControl(proto::desktop::PowerControl::Action action)
{
    switch (action)
    {
        case proto::desktop::PowerControl::ACTION_SHUTDOWN:
            LOG(INFO) << "SHUTDOWN command";
            if (!base::PowerController::shutdown())
                LOG(ERROR) << "Unable to shutdown";
            break;

        case proto::desktop::PowerControl::ACTION_REBOOT:
            LOG(INFO) << "REBOOT command";
            if (!base::PowerController::reboot())
                LOG(ERROR) << "Unable to reboot";
            break;

        case proto::desktop::PowerControl::ACTION_LOGOFF:
            LOG(INFO) << "LOGOFF command";
            control_(proto::internal::DesktopControl::LOGOFF);
            break;

        case proto::desktop::PowerControl::ACTION_LOCK:
            LOG(INFO) << "LOCK command";
            control_(proto::internal::DesktopControl::LOCK);
            break;

        case proto::desktop::PowerControl::ACTION_REBOOT_SAFE_MODE:
            LOG(INFO) << "REBOOT_SAFE_MODE command";
            rebootToSafeMode();
            break;

        default:
        {
            const std::string& name = proto::desktop::PowerControl::Action_Name(action);
            LOG(ERROR) << "Unhandled power control action:"
                       << (name.empty() ? std::string("proto::desktop::PowerControl::Action(UNKNOWN)")
                                        : name);
            break;
        }
    }
}

void DesktopExtensionHandler::onRemoteUpdate()
{
    launchUpdaterInSession(session_->sessionId());
}

void DesktopExtensionHandler::onSystemInfoRequest(const proto::system_info::SystemInfoRequest& request)
{
    proto::system_info::SystemInfo system_info;
    fillSystemInfo(request, &system_info);
    send_extension_(desktopExtensionName(DesktopExtension::SYSTEM_INFO), system_info.SerializeAsString());
}

void DesktopExtensionHandler::onTaskManagerRequest(const proto::task_manager::ClientToHost& request)
{
    if (!task_manager_)
    {
        task_manager_ = new TaskManager(session_);
        task_manager_->setServedSession(session_->sessionId());
        QObject::connect(task_manager_, &TaskManager::sig_taskManagerMessage, session_,
                         [this](const proto::task_manager::HostToClient& message) { onTaskManagerMessage(message); });
    }
    task_manager_->readMessage(request);
}

void DesktopExtensionHandler::onTaskManagerMessage(const proto::task_manager::HostToClient& message)
{
    send_extension_(desktopExtensionName(DesktopExtension::TASK_MANAGER), message.SerializeAsString());
}

} // namespace host
