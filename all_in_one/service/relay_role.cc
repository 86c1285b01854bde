#include "all_in_one/service/relay_role.h"

#include "base/logging.h"
#include "relay/controller.h"
#include "relay/settings.h"

namespace all_in_one {

RelayRole::RelayRole(QObject* parent, std::function<void(bool failed)> on_listen)
    : parent_(parent),
      on_listen_(std::move(on_listen))
{
}

RelayRole::~RelayRole() = default;

bool RelayRole::start(QString* /*error*/)
{
    if (controller_)
    {
        LOG(WARNING) << "Relay controller already running";
        return false;
    }

    LOG(INFO) << "Starting relay controller...";
    {
        relay::Settings settings;
        LOG(INFO) << "Relay config file:" << settings.filePath();
        LOG(INFO) << "Relay router address:" << settings.routerAddress();
        LOG(INFO) << "Relay router port:" << settings.routerPort();
        LOG(INFO) << "Relay router public key length:" << settings.routerPublicKey().size();
        LOG(INFO) << "Relay peer address:" << settings.peerAddress();
        LOG(INFO) << "Relay peer port:" << settings.peerPort();
    }

    moveTo(RoleState::STARTING);
    controller_ = new relay::Controller(parent_);
    QObject::connect(controller_, &relay::Controller::sig_listening, controller_, [this]() {
        moveTo(RoleState::RUNNING);
        on_listen_(false);
    });
    QObject::connect(controller_, &relay::Controller::sig_listenFailed, controller_, [this]() {
        moveTo(RoleState::FAILED);
        on_listen_(true);
    });
    if (controller_->start())
    {
        LOG(INFO) << "Relay controller started successfully";
        return true;
    }
    LOG(ERROR) << "Failed to start relay controller - check logs above for validation errors";
    delete controller_;
    controller_ = nullptr;
    moveTo(RoleState::FAILED);
    return false;
}

bool RelayRole::stop()
{
    if (!controller_)
        return false;
    LOG(INFO) << "Stopping relay controller...";
    stopWith(controller_);
    LOG(INFO) << "Relay controller stopped";
    return true;
}

bool RelayRole::isPortHeld() const
{
    if (!waitsForPort())
        return false;
    const relay::Settings settings;
    return !isPortFree(settings.listenInterface(), settings.peerPort());
}

bool RelayRole::takePort()
{
    if (waitsForPort())
    {
        LOG(INFO) << "The relay's port is free again";
        stopWith(controller_);
        start(nullptr);
    }
    return false;
}

} // namespace all_in_one
