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
    RouterConfig routerConfig() const;
    // Writes nothing (critical log "Invalid router config") unless address, user name and
    // password are non-empty and the port is non-zero.
    void setRouterConfig(const RouterConfig& config);

    QString fileName() const;
    void sync();

private:
    QSettings settings_;

    Q_DISABLE_COPY_MOVE(RouterSettings)
};

} // namespace client

#endif // CLIENT_ROUTER_SETTINGS_H
