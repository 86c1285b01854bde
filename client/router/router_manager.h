// Opens the management window of a router: creates the administration link with the account's
// credentials, joins the window's signals to the link's operations and the link's signals to
// the window's slots, and starts connecting. The link runs on the GUI application's I/O thread;
// the window deletes itself when closed and takes the link with it. GUI thread.

#ifndef CLIENT_ROUTER_ROUTER_MANAGER_H
#define CLIENT_ROUTER_ROUTER_MANAGER_H

#include "client/config.h"

class QWidget;

namespace client {

class Router;
class RouterManagerWindow;

// Joins |window| and |router| pairwise by name (nine requests, ten answers).
void connectRouterManager(RouterManagerWindow* window, Router* router);

// The window shows itself once the router has accepted the account; until then its status
// dialog reports the progress. It opens over |origin|, the window it was asked from (the
// screen's centre without one). Returns the window (owned by itself).
RouterManagerWindow* openRouterManager(const RouterConfig& router_config, const QWidget* origin = nullptr);

} // namespace client

#endif // CLIENT_ROUTER_ROUTER_MANAGER_H
