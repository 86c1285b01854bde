// Feeds arbitrary bytes to the administration link as messages from a router and shows the
// lists it hands on in the management window (rows, session data, relay statistics, sorting);
// the same bytes go to the online checker's router side as a host-status answer. Nothing a
// router sends may crash the client.

#include "client/router/online_checker_router.h"
#include "client/router/router.h"
#include "client/router/router_manager_window.h"

#include <QApplication>
#include <QMetaObject>
#include <QTreeWidget>

#include <cstddef>
#include <cstdint>

namespace {

void deliver(QObject* receiver, const QByteArray& buffer)
{
    QMetaObject::invokeMethod(receiver, "onTcpMessageReceived", Qt::DirectConnection,
                              Q_ARG(uint8_t, 0), Q_ARG(QByteArray, buffer));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzzer";
    static char* argv[] = { name, nullptr };
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)application;

    // Result answers open message boxes; only the lists are shown.
    static client::Router* router = new client::Router();
    static client::RouterManagerWindow* window = [] {
        auto* result = new client::RouterManagerWindow();
        QObject::connect(router, &client::Router::sig_sessionList,
                         result, &client::RouterManagerWindow::onSessionList);
        QObject::connect(router, &client::Router::sig_userList,
                         result, &client::RouterManagerWindow::onUserList);
        return result;
    }();

    const QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    deliver(router, buffer);

    for (const char* name : { "tree_hosts", "tree_relay" })
    {
        QTreeWidget* tree = window->findChild<QTreeWidget*>(name);
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            tree->setCurrentItem(tree->topLevelItem(i));
        for (int column = 0; column < tree->columnCount(); ++column)
            tree->sortItems(column, Qt::AscendingOrder);
    }
    QTreeWidget* peers = window->findChild<QTreeWidget*>("tree_active_conn");
    for (int column = 0; column < peers->columnCount(); ++column)
        peers->sortItems(column, Qt::AscendingOrder);

    // Not started: it connects to nothing and takes the answer as one that came unasked.
    client::OnlineCheckerRouter checker{ client::RouterConfig() };
    deliver(&checker, buffer);
    return 0;
}
