// The router side of the online checker: logs in to the router as a client and asks for the
// status of one host ID after the other, each request waiting for its answer. Anything that
// goes wrong, or the end of the time allowed for the whole list (connection and log-in
// included), reports every host not yet answered as offline and finishes.
// Threading: created, started and destroyed on the checker's I/O thread.

#ifndef CLIENT_ROUTER_ONLINE_CHECKER_ROUTER_H
#define CLIENT_ROUTER_ONLINE_CHECKER_ROUTER_H

#include "base/net/tcp_channel.h"
#include "base/source_location.h"
#include "client/config.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>

class QTimer;

namespace client {

class OnlineCheckerRouter final : public QObject
{
    Q_OBJECT

public:
    struct Computer
    {
        int32_t computer_id = -1;
        uint64_t host_id = 0;
    };
    using ComputerList = QList<Computer>;

    static constexpr std::chrono::milliseconds kTimeout{ 30000 };

    explicit OnlineCheckerRouter(const RouterConfig& router_config,
                                 std::chrono::milliseconds timeout = kTimeout);
    ~OnlineCheckerRouter() final;

    void start(const ComputerList& computers);

Q_SIGNALS:
    void sig_checkerResult(int computer_id, bool online);
    void sig_checkerFinished();

private Q_SLOTS:
    void onTcpReady();
    void onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code);
    void onTcpMessageReceived(uint8_t channel_id, const QByteArray& buffer);

private:
    void checkNextComputer();
    void onFinished(const base::SourceLocation& location);

    QPointer<base::TcpChannel> channel_;
    QTimer* timer_;
    const RouterConfig router_config_;
    ComputerList computers_;  // Front first; the front one is being asked about.
    bool finished_ = false;

    Q_DISABLE_COPY_MOVE(OnlineCheckerRouter)
};

} // namespace client

#endif // CLIENT_ROUTER_ONLINE_CHECKER_ROUTER_H
