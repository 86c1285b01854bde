// The listening end of the local IPC: one socket per channel id, on which the agent started with
// that id connects. Every accepted connection becomes a server-side IpcChannel that the owner
// takes with nextPendingConnection() after sig_newConnection. The server keeps accepting until
// stop(); a stopped server cannot be started again.
//
// Threading: the server, its accepts and the channels it makes belong to the constructing
// thread (its asio dispatcher). createUniqueId() may be called from any thread.

#ifndef BASE_IPC_IPC_SERVER_H
#define BASE_IPC_IPC_SERVER_H

#include <QList>
#include <QObject>

#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>

#include <functional>
#include <memory>

namespace base {

class IpcChannel;

class IpcServer final : public QObject
{
    Q_OBJECT

public:
    explicit IpcServer(QObject* parent = nullptr);
    ~IpcServer() final;

    // "<pid>.<counter>.<random>", each an unsigned 32-bit decimal number.
    static QString createUniqueId();

    bool start(const QString& channel_id);
    void stop();

    bool hasPendingConnections() const { return !pending_.isEmpty(); }
    // The oldest accepted channel, owned by the caller, or null.
    std::unique_ptr<IpcChannel> nextPendingConnection();
    // The socket is open to every local user, so an owner takes a channel only from the process
    // it expects: the first pending channel whose peer |is_trusted| accepts (it logs why it
    // refuses one), or null. The refused ones are closed. Logs an ERROR when none is pending.
    std::unique_ptr<IpcChannel> takeTrustedConnection(
        const std::function<bool(const IpcChannel&)>& is_trusted);

    const QString& channelName() const { return channel_name_; }

Q_SIGNALS:
    void sig_newConnection();
    void sig_errorOccurred();

private:
    void doAccept();
    // What stop() does; also run by the destructor.
    void closeAcceptor();

    asio::io_context& io_context_;
    QString channel_name_;
    std::unique_ptr<asio::local::stream_protocol::acceptor> acceptor_;
    // Delays the next accept after a failed one (out of descriptors fails at once again).
    asio::steady_timer retry_timer_;
    bool stopped_ = false;
    QList<IpcChannel*> pending_;
    std::shared_ptr<bool> alive_;

    Q_DISABLE_COPY_MOVE(IpcServer)
};

} // namespace base

#endif // BASE_IPC_IPC_SERVER_H
