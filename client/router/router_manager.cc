#include "client/router/router_manager.h"

#include "base/asio_event_dispatcher.h"
#include "client/router/router.h"
#include "client/router/router_manager_window.h"
#include "common/ui/window_place.h"

#include <QThread>

namespace client {

void connectRouterManager(RouterManagerWindow* window, Router* router)
{
    QObject::connect(window, &RouterManagerWindow::sig_connectToRouter,
                     router, &Router::connectToRouter);
    QObject::connect(window, &RouterManagerWindow::sig_disconnectFromRouter,
                     router, &Router::disconnectFromRouter);
    QObject::connect(window, &RouterManagerWindow::sig_refreshSessionList,
                     router, &Router::refreshSessionList);
    QObject::connect(window, &RouterManagerWindow::sig_stopSession,
                     router, &Router::stopSession);
    QObject::connect(window, &RouterManagerWindow::sig_refreshUserList,
                     router, &Router::refreshUserList);
    QObject::connect(window, &RouterManagerWindow::sig_addUser, router, &Router::addUser);
    QObject::connect(window, &RouterManagerWindow::sig_modifyUser, router, &Router::modifyUser);
    QObject::connect(window, &RouterManagerWindow::sig_deleteUser, router, &Router::deleteUser);
    QObject::connect(window, &RouterManagerWindow::sig_disconnectPeerSession,
                     router, &Router::disconnectPeerSession);

    QObject::connect(router, &Router::sig_connecting, window, &RouterManagerWindow::onConnecting);
    QObject::connect(router, &Router::sig_connected, window, &RouterManagerWindow::onConnected);
    QObject::connect(router, &Router::sig_errorOccurred,
                     window, &RouterManagerWindow::onErrorOccurred);
    QObject::connect(router, &Router::sig_waitForRouter,
                     window, &RouterManagerWindow::onWaitForRouter);
    QObject::connect(router, &Router::sig_waitForRouterTimeout,
                     window, &RouterManagerWindow::onWaitForRouterTimeout);
    QObject::connect(router, &Router::sig_versionMismatch,
                     window, &RouterManagerWindow::onVersionMismatch);
    QObject::connect(router, &Router::sig_sessionList,
                     window, &RouterManagerWindow::onSessionList);
    QObject::connect(router, &Router::sig_sessionResult,
                     window, &RouterManagerWindow::onSessionResult);
    QObject::connect(router, &Router::sig_userList, window, &RouterManagerWindow::onUserList);
    QObject::connect(router, &Router::sig_userResult,
                     window, &RouterManagerWindow::onUserResult);
}

RouterManagerWindow* openRouterManager(const RouterConfig& router_config, const QWidget* origin)
{
    auto* window = new RouterManagerWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    common::placeOver(window, origin);

    // No Qt parent: the link outlives nothing but the window, which deletes it.
    auto* router = new Router();
    router->setUserName(router_config.username);
    router->setPassword(router_config.password);
    // The link and its channel live where the channel's I/O completes (the GUI application's
    // I/O thread); the window reaches it by queued signals only.
    if (QThread* io_thread = base::AsioEventDispatcher::currentIoContextThread())
        router->moveToThread(io_thread);
    QObject::connect(window, &QObject::destroyed, router, &QObject::deleteLater);

    connectRouterManager(window, router);
    window->connectToRouter(router_config.address, router_config.port);
    return window;
}

} // namespace client
