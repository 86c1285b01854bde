// A pair of peer connections that the session manager has joined: every byte that arrives on
// one is written unchanged to the other, until either side closes or fails, the manager finds it
// idle, or the router asks for its end. A side that closes or fails still has every byte read
// from it delivered: the other side reads them, then the end of the stream, and the pair ends
// once that side holds them all (or nothing moved for a minute).
//
// Both connections of a pair live on one of the forwarding threads. A direction holds one
// buffer of 8 KiB, which is all an idle or interactive pair ever holds; while reads fill it, it
// grows up to kMaxBufferSize, and a direction whose reads fill that carries a bulk stream and moves
// it socket to socket through a kernel pipe, so its bytes no longer pass through the relay's
// memory. Nothing is read while the bytes read before wait to be written, so a slow receiver slows
// its sender, and a direction holds at most one pipe's worth of bytes.
//
// sig_sessionFinished is emitted exactly once, also when the session is deleted without having
// been stopped. The object is owned by the session manager; created, used and deleted on its
// thread.

#ifndef RELAY_SESSION_H
#define RELAY_SESSION_H

#include "base/source_location.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace relay {

class ForwardingThreads;

class Session final : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // Socket 0 is the peer whose hand-over completed second, socket 1 the peer that waited.
    // |secret| is the decrypted, serialized PeerToRelay::Secret of the pair. |threads| (borrowed,
    // must outlive the session and every connection it closes) carries the connections; without
    // it they stay on the calling thread.
    Session(std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket>&& sockets,
            const QByteArray& secret, ForwardingThreads* threads = nullptr,
            QObject* parent = nullptr);
    ~Session() final;

    void start();
    // Logs the summary and disconnects; runs once.
    void stop();
    // Closes both connections and signals the end; runs once.
    void disconnect();

    uint64_t sessionId() const { return session_id_; }
    const QString& clientAddress() const { return client_address_; }
    const QString& clientUserName() const { return client_user_name_; }
    const QString& hostAddress() const { return host_address_; }
    uint64_t hostId() const { return host_id_; }
    // Bytes read from both connections together.
    uint64_t bytesTransferred() const;

    std::chrono::seconds duration(TimePoint now) const;
    // Whole seconds since the last read, counted from the first call after it: the first call
    // after data has flowed sets the mark and returns 0.
    std::chrono::seconds idleTime(TimePoint now);

    // Buffer size of a direction at rest, and the most its buffer grows to before a bulk stream
    // moves on to a pipe.
    static constexpr size_t kBufferSize = 8192;
    static constexpr size_t kMaxBufferSize = 65536;

    class Link;

Q_SIGNALS:
    void sig_sessionFinished(relay::Session* session);

private:
    // On this thread, for the first failure of either connection.
    void onLinkFailed(const base::SourceLocation& location, const std::error_code& error_code);

    const uint64_t session_id_;
    QString client_address_;
    QString client_user_name_;
    QString host_address_;
    uint64_t host_id_ = 0;
    TimePoint start_time_;
    std::optional<TimePoint> idle_mark_;
    bool stopped_ = false;
    bool disconnected_ = false;
    // The connections and their buffers; shared with the handlers on the forwarding threads.
    std::shared_ptr<Link> link_;
    // Expires with the session; failures reported after it are dropped.
    std::shared_ptr<int> alive_;

    Q_DISABLE_COPY_MOVE(Session)
};

} // namespace relay

Q_DECLARE_METATYPE(relay::Session*)

#endif // RELAY_SESSION_H
