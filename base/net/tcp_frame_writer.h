// Frames and seals what a TcpChannel writes. Entries leave the write queue for one of two
// batches: the one being written and the one filled while that write is in flight, so that
// sealing overlaps the socket. Several frames are gathered into one batch up to kMaxGatherBytes
// (a larger frame goes alone). Before authentication a handshake message is framed only into an
// idle batch, so a key switch the authenticator makes when told of a write applies to exactly
// the messages that follow it. The channel owns the socket and the writes; this class owns the
// batches, the encryptor and the write-in-flight flag. Used on the channel's thread only.

#ifndef BASE_NET_TCP_FRAME_WRITER_H
#define BASE_NET_TCP_FRAME_WRITER_H

#include "base/net/tcp_write_queue.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace base {

class MessageEncryptor;

class TcpFrameWriter
{
public:
    using Task = TcpWriteQueue::Task;

    // Framed entries of one write, back to back in |buffer|.
    struct Batch
    {
        struct Frame
        {
            size_t end = 0;  // Offset just past the frame in |buffer|.
            size_t held_bytes = 0;  // What the entry counted in the queue's held bytes.
            uint8_t channel_id = 0;
            Task::Type type = Task::Type::USER_DATA;
            bool pong = false;
        };

        bool isEmpty() const { return frames.size() == next_frame; }
        size_t frameCount() const { return frames.size() - next_frame; }
        bool hasUserFrame() const;
        void clear();

        QByteArray buffer;  // Only grows; reused for every write.
        size_t size = 0;
        std::vector<Frame> frames;
        size_t next_frame = 0;  // The first frame not yet completely written.
    };

    enum class Result
    {
        OK,
        INVALID_PROTOCOL,  // An empty or too big message.
        CRYPTO_ERROR       // Sealing failed.
    };

    // Frames gathered into one write up to this many bytes (a larger frame goes alone).
    static constexpr size_t kMaxGatherBytes = 512 * 1024;

    TcpFrameWriter();
    ~TcpFrameWriter();

    // Seals every later user message with |encryptor|; null writes them in clear.
    void setEncryptor(std::unique_ptr<MessageEncryptor> encryptor);
    bool hasEncryptor() const { return encryptor_ != nullptr; }

    // Off: one frame per write, sealed when its write starts.
    void setPipelining(bool enable) { pipelining_ = enable; }
    bool pipelining() const { return pipelining_; }

    bool writeInProgress() const { return write_in_progress_; }
    void setWriteInProgress(bool in_progress) { write_in_progress_ = in_progress; }

    Batch* activeBatch() { return active_batch_; }
    Batch* nextBatch() { return next_batch_; }
    // The filled batch becomes the one to write.
    void swapBatches() { std::swap(active_batch_, next_batch_); }
    // Frames in both batches not yet completely written.
    size_t pendingFrames() const
    {
        return active_batch_->frameCount() + next_batch_->frameCount();
    }

    // Moves entries of |queue| into |batch| while it may take them (see canFrameNow()); stops
    // at the first failure, which is returned.
    Result fillBatch(Batch* batch, TcpWriteQueue* queue, bool authenticated);
    // Whether |task| may be framed into |batch| now.
    bool canFrameNow(const Task& task, const Batch& batch, bool authenticated) const;
    // Frames |task| into |batch|: service frames as they are, user messages with their size
    // field, after authentication the channel header, and sealed once keys exist.
    Result appendFrame(Batch* batch, const Task& task, bool authenticated);

private:
    std::unique_ptr<MessageEncryptor> encryptor_;
    // The batch being written and the one being filled while it is in flight.
    Batch batches_[2];
    Batch* active_batch_ = &batches_[0];
    Batch* next_batch_ = &batches_[1];
    bool write_in_progress_ = false;
    bool pipelining_ = true;
};

} // namespace base

#endif // BASE_NET_TCP_FRAME_WRITER_H
