// A pair of peer connections that the session manager has joined: every byte that arrives on
// one is written unchanged to the other, until either side closes or fails, the manager finds it
// idle, or the router asks for its end. Each direction has one buffer and at most one read or
// write outstanding, so a slow receiver slows its sender. A buffer starts at 8 KiB, which is all
// an idle or interactive pair ever holds; while a direction carries a bulk stream (reads fill the
// buffer) it grows up to 64 KiB, since 8 KiB per system call caps a relayed stream at a fraction
// of what the link carries, and it returns to 8 KiB once the stream thins out.
//
// sig_sessionFinished is emitted exactly once, also when the session is deleted without having
// been stopped. Owned by the session manager; created, used and deleted on its thread.

#ifndef RELAY_SESSION_H
#define RELAY_SESSION_H

#include "base/source_location.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace relay {

class Session final : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // Socket 0 is the peer whose hand-over completed second, socket 1 the peer that waited.
    // |secret| is the decrypted, serialized PeerToRelay::Secret of the pair.
    Session(std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket>&& sockets,
            const QByteArray& secret, QObject* parent = nullptr);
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
    uint64_t bytesTransferred() const { return bytes_transferred_; }

    std::chrono::seconds duration(TimePoint now) const;
    // Whole seconds since the last read, counted from the first call after it: the first call
    // after data has flowed sets the mark and returns 0.
    std::chrono::seconds idleTime(TimePoint now);

    // Buffer size of a direction at rest, and the most it grows to under a bulk stream.
    static constexpr size_t kBufferSize = 8192;
    static constexpr size_t kMaxBufferSize = 65536;

Q_SIGNALS:
    void sig_sessionFinished(relay::Session* session);

private:
    void doRead(int index);
    void onRead(int index, const std::error_code& error_code, size_t bytes_transferred);
    // Grows or shrinks buffer |index| after a read of |bytes_read| bytes into it.
    void resizeBuffer(int index, size_t bytes_read);
    void onWritten(int index, const std::error_code& error_code);
    void onErrorOccurred(const base::SourceLocation& location, const std::error_code& error_code);

    const uint64_t session_id_;
    QString client_address_;
    QString client_user_name_;
    QString host_address_;
    uint64_t host_id_ = 0;
    TimePoint start_time_;
    std::optional<TimePoint> idle_mark_;
    uint64_t bytes_transferred_ = 0;
    bool stopped_ = false;
    bool disconnected_ = false;
    std::array<asio::ip::tcp::socket, 2> sockets_;
    // Buffer i receives what socket i delivers; its size is the most one read takes.
    std::array<std::vector<uint8_t>, 2> buffers_;

    Q_DISABLE_COPY_MOVE(Session)
};

} // namespace relay

Q_DECLARE_METATYPE(relay::Session*)

#endif // RELAY_SESSION_H
