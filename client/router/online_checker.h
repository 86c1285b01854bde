// Tells which computers of an address book answer, without opening a session to any of them.
// Computers whose address is made only of digits are host IDs and are asked about at the
// router; the others are checked by opening a TCP connection to their address and port. Both
// kinds run at once on an I/O thread of the checker's own.
//
// The caller constructs the checker, connects sig_checkerResult and sig_checkerFinished (both
// emitted on the I/O thread: connect them queued to GUI receivers), calls start() once and
// deletes the checker after sig_checkerFinished or at any time to abandon the checks; checks
// still running then give no result. Without a router configuration host IDs get no result.
// Threading: construct, start and destroy on one thread; the workers live on the I/O thread.

#ifndef CLIENT_ROUTER_ONLINE_CHECKER_H
#define CLIENT_ROUTER_ONLINE_CHECKER_H

#include "base/thread.h"
#include "client/config.h"
#include "client/router/online_checker_router.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace client {

class OnlineCheckerDirect;

class OnlineChecker final : public QObject
{
    Q_OBJECT

public:
    struct Computer
    {
        int32_t computer_id = -1;  // The caller's identifier, returned with the result.
        QString address;           // Host name, IP address or decimal host ID.
        uint16_t port = 0;         // 0: the default host port.
    };
    using ComputerList = QList<Computer>;

    OnlineChecker();
    ~OnlineChecker() final;

    void start(const std::optional<RouterConfig>& router_config, const ComputerList& computers);

    // Replaces the time-outs of one direct check and of the whole router side. Call before
    // start().
    void setTimeoutsForTesting(std::chrono::milliseconds direct,
                               std::chrono::milliseconds router);

Q_SIGNALS:
    void sig_checkerResult(int computer_id, bool online);
    void sig_checkerFinished();

private Q_SLOTS:
    void onBeforeThreadRunning();
    void onAfterThreadRunning();
    void onDirectCheckerResult(int computer_id, bool online);
    void onDirectCheckerFinished();
    void onRouterCheckerResult(int computer_id, bool online);
    void onRouterCheckerFinished();

private:
    // Emits sig_checkerFinished the first time only.
    void emitFinished();

    base::Thread io_thread_;
    OnlineCheckerDirect* direct_checker_ = nullptr;
    OnlineCheckerRouter* router_checker_ = nullptr;
    std::optional<RouterConfig> router_config_;
    OnlineCheckerRouter::ComputerList router_computers_;
    ComputerList direct_computers_;
    bool direct_finished_ = false;  // Touched on the I/O thread only.
    bool router_finished_ = false;  // Touched on the I/O thread only.
    bool finished_emitted_ = false;  // Touched on the I/O thread only.

    std::optional<std::chrono::milliseconds> direct_timeout_;
    std::optional<std::chrono::milliseconds> router_timeout_;

    Q_DISABLE_COPY_MOVE(OnlineChecker)
};

} // namespace client

#endif // CLIENT_ROUTER_ONLINE_CHECKER_H
