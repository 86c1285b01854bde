#include "all_in_one/service/host_role.h"

#include "base/logging.h"
#include "host/server/server.h"
#include "host/system_settings.h"

#include <exception>
#include <stdexcept>

namespace all_in_one {

namespace {

struct HostWireCode
{
    RoleState state;
    HostStatus code;
};

constexpr HostWireCode kHostWireCodes[] = {
    { RoleState::STOPPED, HOST_STATUS_STOPPED },   { RoleState::STARTING, HOST_STATUS_STARTING },
    { RoleState::RUNNING, HOST_STATUS_RUNNING },   { RoleState::STOPPING, HOST_STATUS_STOPPING },
    { RoleState::FAILED, HOST_STATUS_FAILED },
};

} // namespace

HostRole::HostRole(QObject* parent, std::function<void(host::Server*)> connect)
    : parent_(parent),
      connect_(std::move(connect))
{
}

HostRole::~HostRole() = default;

// static
HostStatus HostRole::wireCode(RoleState state)
{
    return wireCodeOf(kHostWireCodes, state);
}

bool HostRole::start(QString* error)
{
    if (server_)
        return false;

    LOG(INFO) << "Starting host server...";
    moveTo(RoleState::STARTING);
    try
    {
        server_ = new host::Server(parent_);
        connect_(server_);
        if (start_)
            start_(server_);
        else
            server_->start();
        if (!server_->startError().isEmpty())
            throw std::runtime_error(server_->startError().toStdString());
    }
    catch (const std::exception& exception)
    {
        LOG(ERROR) << "Failed to start host server: " << exception.what();
        // A server that failed half-way is not kept: the next start begins afresh.
        delete server_;
        server_ = nullptr;
        moveTo(RoleState::FAILED);
        if (error)
            *error = QString::fromLocal8Bit(exception.what());
        return false;
    }

    moveTo(RoleState::RUNNING);
    LOG(INFO) << "Host server started successfully";
    return true;
}

bool HostRole::stop()
{
    if (!server_)
        return false;

    LOG(INFO) << "Stopping host server...";
    end();
    LOG(INFO) << "Host server stopped";
    return true;
}

void HostRole::end()
{
    if (!server_)
        return;
    stopWith(server_);
}

bool HostRole::isPortHeld() const
{
    if (!server_ || server_->listeningPort() != 0)
        return false;
    return !isPortFree(QString(), host::SystemSettings().tcpPort());
}

bool HostRole::takePort()
{
    if (!server_)
        return false;
    LOG(INFO) << "The host's port is free again";
    server_->listenAgain();
    // Another program can take the port between the check and the bind: the listener is tried
    // again at the next tick until it has its port.
    return server_->listeningPort() == 0;
}

} // namespace all_in_one
