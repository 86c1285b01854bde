// The entries a TcpChannel has not framed yet, oldest first, and the count of the bytes the
// channel still holds for its peer: every entry queued and not completely written, framed ones
// included, with pongs counted apart. An entry that would pass a cap is refused when it comes:
// unsent pongs (kMaxPongBytes), the whole queue before authentication (kMaxPreAuthQueueBytes)
// and after it (kMaxQueueBytes). Used on the channel's thread only.

#ifndef BASE_NET_TCP_WRITE_QUEUE_H
#define BASE_NET_TCP_WRITE_QUEUE_H

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace base {

class TcpWriteQueue
{
public:
    struct Task
    {
        enum class Type
        {
            SERVICE_DATA = 0,  // An already framed service message.
            USER_DATA = 1      // A message still to be framed, prefixed and sealed.
        };

        Type type = Type::USER_DATA;
        uint8_t channel_id = 0;
        QByteArray data;
    };

    // Bytes of pongs not yet written; a ping whose pong would pass it ends the connection.
    static constexpr size_t kMaxPongBytes = 64 * 1024;
    // Bytes of the whole write queue before authentication.
    static constexpr size_t kMaxPreAuthQueueBytes = 64 * 1024;
    // Bytes of the whole write queue after authentication: only a peer that never reads gets
    // there, as flow control keeps a session's queue to a few messages.
    static constexpr size_t kMaxQueueBytes = 128 * 1024 * 1024;

    TcpWriteQueue() { tasks_.reserve(128); }

    // Appends |task| and counts its bytes; false (and logged) when it would pass a cap, which
    // leaves the queue as it was.
    bool push(Task task, bool authenticated);

    bool isEmpty() const { return tasks_.isEmpty(); }
    size_t size() const { return static_cast<size_t>(tasks_.size()); }
    const Task& front() const { return tasks_.constFirst(); }
    // The oldest entry leaves the queue; its bytes stay counted until release().
    Task takeFirst() { return tasks_.takeFirst(); }

    // An entry of |bytes| taken earlier has been completely written.
    void release(size_t bytes, bool pong);

    size_t heldBytes() const { return held_bytes_; }
    size_t pongBytes() const { return pong_bytes_; }

    // A keep-alive answer (a service frame without the ping flag).
    static bool isPong(const Task& task);

private:
    QList<Task> tasks_;
    size_t held_bytes_ = 0;  // Bytes of every entry not yet completely written.
    size_t pong_bytes_ = 0;  // Of which in pongs.
};

} // namespace base

#endif // BASE_NET_TCP_WRITE_QUEUE_H
