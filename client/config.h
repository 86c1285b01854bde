// The records with which every caller asks for a session (the client window, the address book,
// the all-in-one main window), the two default desktop configurations and the rule that every
// holder of a desktop configuration applies before using it. Plain values, copied freely.

#ifndef CLIENT_CONFIG_H
#define CLIENT_CONFIG_H

#include "proto/desktop.pb.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

namespace client {

// How the client reaches its router for connections by host ID.
struct RouterConfig
{
    RouterConfig();

    QString address;   // "localhost" by default.
    uint16_t port;     // 8060 by default.
    QString username;  // "admin" by default.
    QString password;  // The installation's default router password.

    bool operator==(const RouterConfig& other) const = default;
};

// The router password that a fresh installation uses for its default account; chosen when the
// package is built (KELTO_DEFAULT_ROUTER_PASSWORD), never a literal in the code.
QString defaultRouterPassword();

struct Config
{
    std::optional<RouterConfig> router_config;
    QString computer_name;  // Shown in the window title.
    QString display_name;   // Sent to the host during authentication.
    QString address_or_id;  // Host name or address, or a decimal host ID (all digits).
    uint16_t port = kDefaultHostPort;
    QString username;       // Empty: one-time password of the host ("#" + host ID).
    QString password;
    uint32_t session_type = 1; // proto::peer::SessionType, desktop manage by default.

    static constexpr uint16_t kDefaultHostPort = 8050;
};

proto::desktop::Config defaultDesktopManageConfig();
proto::desktop::Config defaultDesktopViewConfig();

// A compress_ratio outside 1..22 becomes 8; AUDIO_ENCODING_DEFAULT becomes AUDIO_ENCODING_OPUS.
// Nothing else is touched.
void normalizeDesktopConfig(proto::desktop::Config& config);

} // namespace client

Q_DECLARE_METATYPE(client::Config)

#endif // CLIENT_CONFIG_H
