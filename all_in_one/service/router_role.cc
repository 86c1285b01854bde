#include "all_in_one/service/router_role.h"

#include "base/logging.h"
#include "router/server.h"
#include "router/settings.h"

#include <exception>

namespace all_in_one {

namespace {

struct RouterWireCode
{
    RoleState state;
    RouterServerState code;
};

// The stop ends before anything is sent, so STOPPING never travels; the router serves till then.
constexpr RouterWireCode kRouterWireCodes[] = {
    { RoleState::STOPPED, ROUTER_SERVER_STOPPED },   { RoleState::STARTING, ROUTER_SERVER_STARTING },
    { RoleState::RUNNING, ROUTER_SERVER_RUNNING },   { RoleState::STOPPING, ROUTER_SERVER_RUNNING },
    { RoleState::FAILED, ROUTER_SERVER_START_FAILED },
};

} // namespace

RouterRole::RouterRole(QObject* parent, std::function<void()> restart)
    : parent_(parent),
      restart_(std::move(restart))
{
}

RouterRole::~RouterRole() = default;

// static
RouterServerState RouterRole::wireCode(RoleState state)
{
    return wireCodeOf(kRouterWireCodes, state);
}

bool RouterRole::start(QString* error)
{
    if (server_)
        return false;

    LOG(INFO) << "Starting router server...";
    moveTo(RoleState::STARTING);
    QString error_message;
    try
    {
        start_error_.clear();
        listen_failed_ = false;
        server_ = new router::Server(parent_);
        if (server_->start())
        {
            moveTo(RoleState::RUNNING);
            LOG(INFO) << "Router server started successfully";
            return true;
        }
        LOG(ERROR) << "Failed to start router server";
        error_message = QStringLiteral("Failed to start router server");
    }
    catch (const std::exception& exception)
    {
        LOG(ERROR) << "Failed to start router server: " << exception.what();
        error_message = QString::fromLocal8Bit(exception.what());
    }

    moveTo(RoleState::FAILED);
    if (server_)
    {
        start_error_ = server_->startError();
        listen_failed_ = server_->listenFailed();
    }
    delete server_;
    server_ = nullptr;
    if (error)
        *error = error_message;
    return false;
}

bool RouterRole::stop()
{
    if (!server_)
    {
        LOG(WARNING) << "Router server not running";
        return false;
    }

    LOG(INFO) << "Stopping router server...";
    stopWith(server_);
    LOG(INFO) << "Router server stopped";
    return true;
}

bool RouterRole::isPortHeld() const
{
    if (state() != RoleState::FAILED)
        return false;
    const router::Settings settings;
    return !isPortFree(settings.listenInterface(), static_cast<uint16_t>(settings.port()));
}

bool RouterRole::takePort()
{
    if (state() == RoleState::FAILED)
    {
        LOG(INFO) << "The router's port is free again";
        restart_();
    }
    return waitsForPort();
}

} // namespace all_in_one
