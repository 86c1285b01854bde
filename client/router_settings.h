// The client's router connection store ("router_config", user scope, organisation "kelto", the
// program's JSON format). The password is kept protected for the current user
// (user_data_protection.h); plain text written by an earlier version still reads. GUI thread.

#ifndef CLIENT_ROUTER_SETTINGS_H
#define CLIENT_ROUTER_SETTINGS_H

#include "client/config.h"

#include <QSettings>

namespace client {

class RouterSettings
{
public:
    RouterSettings();
    ~RouterSettings();

    // The defaults of RouterConfig, each replaced by a stored non-empty (port: non-zero) value.
    // While nothing names a router address here, the installation's packaged router defaults
    // ("kelto_router_defaults.json" beside the program: general.router.address, port and
    // client_auth) stand in for the built-in ones, so a host ID reaches the router the host
    // links to without further typing.
    RouterConfig routerConfig() const;
    // Writes nothing (critical log "Invalid router config") unless address, user name and
    // password are non-empty and the port is non-zero.
    void setRouterConfig(const RouterConfig& config);

    QString fileName() const;
    void sync();

    // The folder of the packaged defaults: the program's; tests name another, empty restores it.
    static void setPackagedDefaultsFolderForTesting(const QString& folder);

private:
    QSettings settings_;

    Q_DISABLE_COPY_MOVE(RouterSettings)
};

} // namespace client

#endif // CLIENT_ROUTER_SETTINGS_H
