#include "host/user_session/user_desktop.h"

#include "base/logging.h"
#include "common/session_type.h"

namespace host {

// static
bool UserDesktop::showsDesktop(proto::peer::SessionType type)
{
    const common::SessionTypeInfo* info = common::findSessionType(type);
    return info && info->binds_desktop;
}

bool UserDesktop::create(QObject* parent)
{
    if (manager_)
        return false;
    manager_ = new DesktopSessionManager(parent);
    return true;
}

DesktopSessionManager* UserDesktop::checkedManager() const
{
    if (!manager_)
        LOG(ERROR) << "No desktop session manager (sid" << session_id_ << ")";
    return manager_;
}

DesktopSessionManager* UserDesktop::registeredManager(bool registered) const
{
    DesktopSessionManager* manager = checkedManager();
    if (manager && !registered)
    {
        LOG(ERROR) << "Desktop client sessions are not registered (sid" << session_id_ << ")";
        return nullptr;
    }
    return manager;
}

void UserDesktop::attach()
{
    if (DesktopSessionManager* manager = checkedManager())
        manager->attachSession(FROM_HERE, session_id_);
}

void UserDesktop::detach()
{
    if (DesktopSessionManager* manager = checkedManager())
        manager->dettachSession(FROM_HERE);
}

void UserDesktop::addClient(ClientSession* client_session, const DesktopClientBinding& binding)
{
    DesktopSessionManager* manager = registeredManager(bool(binding.connect));
    if (!manager)
        return;
    binding.connect(client_session, manager);
}

void UserDesktop::enable(bool enable)
{
    if (DesktopSessionManager* manager = checkedManager())
        manager->control(enable ? proto::internal::DesktopControl::ENABLE : proto::internal::DesktopControl::DISABLE);
}

bool UserDesktop::setHold(bool DesktopHolds::*hold, bool value)
{
    DesktopSessionManager* manager = checkedManager();
    if (!manager)
        return false;
    DesktopHolds holds = manager->holds();
    holds.*hold = value;
    manager->setHolds(holds);
    return true;
}

bool UserDesktop::releaseClients()
{
    DesktopSessionManager* manager = checkedManager();
    if (!manager)
        return false;
    manager->control(proto::internal::DesktopControl::DISABLE);
    manager->setScreenCaptureFps(DesktopSessionManager::defaultCaptureFps());
    manager->setHolds(DesktopHolds());
    return true;
}

void UserDesktop::configure(const QList<AcceptedClient>& clients, const DesktopClientBinding& binding)
{
    DesktopSessionManager* manager = registeredManager(bool(binding.config));
    if (!manager)
        return;

    // The desktop serves every client at once: a setting one of them wants holds for all.
    DesktopSession::Config config;
    for (const AcceptedClient& client : clients)
    {
        if (!showsDesktop(client.type))
            continue;
        const DesktopSession::Config one = binding.config(client.session);
        config.disable_font_smoothing |= one.disable_font_smoothing;
        config.disable_wallpaper |= one.disable_wallpaper;
        config.disable_effects |= one.disable_effects;
        config.block_input |= one.block_input;
        config.lock_at_disconnect |= one.lock_at_disconnect;
        config.clear_clipboard |= one.clear_clipboard;
        config.cursor_position |= one.cursor_position;
    }

    if (manager->holds().paused)
        return;
    manager->configure(config);
    manager->captureScreen();
}

} // namespace host
