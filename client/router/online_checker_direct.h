// The direct side of the online checker: a computer is online as soon as a TCP connection to
// its address and port is established (nothing is sent, no key exchange). At most kMaxParallel
// connections are pending at once; the next computer starts when one completes, in list order.
// Threading: created, started and destroyed on the checker's I/O thread.

#ifndef CLIENT_ROUTER_ONLINE_CHECKER_DIRECT_H
#define CLIENT_ROUTER_ONLINE_CHECKER_DIRECT_H

#include "base/net/tcp_channel.h"
#include "base/source_location.h"
#include "client/router/online_checker.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>

class QTimer;

namespace client {

class OnlineCheckerDirect final : public QObject
{
    Q_OBJECT

public:
    // One connection attempt; reports exactly once, whichever of connection, error and
    // time-out comes first.
    class Instance final : public QObject
    {
    public:
        using FinishCallback = std::function<void(int computer_id, bool online)>;

        Instance(int computer_id, const QString& address, uint16_t port, QObject* parent,
                 std::chrono::milliseconds timeout = kTimeout);
        ~Instance() final;

        void start(FinishCallback callback);

        int computerId() const { return computer_id_; }
        const QString& address() const { return address_; }
        uint16_t port() const { return port_; }

    private:
        void onTcpConnected();
        void onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code);
        void onFinished(const base::SourceLocation& location, bool online);

        const int computer_id_;
        const QString address_;
        const uint16_t port_;
        FinishCallback callback_;
        QPointer<base::TcpChannel> channel_;
        QTimer* timer_;
        bool finished_ = false;

        Q_DISABLE_COPY_MOVE(Instance)
    };

    static constexpr int kMaxParallel = 30;
    static constexpr std::chrono::milliseconds kTimeout{ 15000 };
    static constexpr uint16_t kDefaultPort = 8050;

    explicit OnlineCheckerDirect(std::chrono::milliseconds timeout = kTimeout);
    ~OnlineCheckerDirect() final;

    void start(const OnlineChecker::ComputerList& computers);

    // The checks not yet started and those running, for tests of the limit.
    const OnlineChecker::ComputerList& queue() const { return pending_queue_; }
    const QList<Instance*>& instances() const { return work_queue_; }

Q_SIGNALS:
    void sig_checkerResult(int computer_id, bool online);
    void sig_checkerFinished();

private:
    Instance* createInstance(const OnlineChecker::Computer& computer);
    void onChecked(Instance* instance, int computer_id, bool online);
    void onFinished(const base::SourceLocation& location);

    OnlineChecker::ComputerList pending_queue_;
    QList<Instance*> work_queue_;
    const std::chrono::milliseconds timeout_;

    Q_DISABLE_COPY_MOVE(OnlineCheckerDirect)
};

} // namespace client

#endif // CLIENT_ROUTER_ONLINE_CHECKER_DIRECT_H
