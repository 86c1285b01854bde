// The pure pieces of the channel's writing and keep-alive, without a socket: the queue's caps,
// when an entry may be framed, the frames themselves and the ping books.

#include "base/net/tcp_frame.h"
#include "base/net/tcp_frame_writer.h"
#include "base/net/tcp_keep_alive.h"
#include "base/net/tcp_write_queue.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using Task = TcpWriteQueue::Task;

Task userTask(qsizetype bytes, uint8_t channel_id = 0)
{
    return Task{ Task::Type::USER_DATA, channel_id, QByteArray(bytes, 'u') };
}

// A service frame of |bytes| whose flags byte says ping or pong.
Task keepAliveTask(qsizetype bytes, bool ping)
{
    QByteArray data(bytes, 0);
    data[2] = static_cast<char>(ping ? TcpFrame::KEEP_ALIVE_PING : TcpFrame::KEEP_ALIVE_PONG);
    return Task{ Task::Type::SERVICE_DATA, 0, data };
}

TEST(TcpWriteQueueTest, EntriesAreRefusedAtTheirCap)
{
    constexpr qsizetype kKiB = 1024;
    struct Case
    {
        const char* name;
        bool authenticated;
        Task entry;
        size_t accepted;  // Entries taken before the first refusal.
    } const cases[] = {
        { "messages before authentication", false, userTask(kKiB),
          TcpWriteQueue::kMaxPreAuthQueueBytes / kKiB },
        { "pings before authentication", false, keepAliveTask(kKiB, true),
          TcpWriteQueue::kMaxPreAuthQueueBytes / kKiB },
        { "pongs after authentication", true, keepAliveTask(kKiB, false),
          TcpWriteQueue::kMaxPongBytes / kKiB },
        { "messages after authentication", true, userTask(1024 * kKiB),
          TcpWriteQueue::kMaxQueueBytes / (1024 * kKiB) },
        { "odd sizes before authentication", false, userTask(1000),
          TcpWriteQueue::kMaxPreAuthQueueBytes / 1000 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpWriteQueue queue;
        size_t accepted = 0;
        // Bounded: one more than the cap allows.
        while (accepted <= c.accepted && queue.push(c.entry, c.authenticated))
            ++accepted;
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(queue.size(), c.accepted);
        const size_t bytes = static_cast<size_t>(c.entry.data.size());
        EXPECT_EQ(queue.heldBytes(), c.accepted * bytes);

        // An entry taken and written makes room for one more, and only one.
        const Task taken = queue.takeFirst();
        EXPECT_EQ(queue.heldBytes(), c.accepted * bytes);
        queue.release(bytes, TcpWriteQueue::isPong(taken));
        EXPECT_TRUE(queue.push(c.entry, c.authenticated));
        EXPECT_FALSE(queue.push(c.entry, c.authenticated));
        EXPECT_EQ(queue.size(), c.accepted);
    }
}

TEST(TcpWriteQueueTest, OnlyServiceFramesWithoutThePingFlagArePongs)
{
    EXPECT_TRUE(TcpWriteQueue::isPong(keepAliveTask(9, false)));
    EXPECT_FALSE(TcpWriteQueue::isPong(keepAliveTask(9, true)));
    EXPECT_FALSE(TcpWriteQueue::isPong(userTask(9)));
    EXPECT_FALSE(TcpWriteQueue::isPong(Task{ Task::Type::SERVICE_DATA, 0, QByteArray(2, 0) }));
}

TEST(TcpFrameWriterTest, WhenAnEntryMayBeFramed)
{
    struct Case
    {
        const char* name;
        bool pipelining;
        bool authenticated;
        bool write_in_progress;
        bool into_next_batch;
        int frames_in_batch;  // User frames of 100 bytes already there.
        Task task;
        bool expected;
    } const cases[] = {
        { "handshake into an idle batch", true, false, false, false, 0, userTask(100), true },
        { "second handshake message waits", true, false, false, false, 1, userTask(100), false },
        { "keep-alive beside a handshake", true, false, false, false, 1, keepAliveTask(9, true),
          true },
        { "handshake while a write is out", true, false, true, false, 0, userTask(100), false },
        { "handshake into the next batch", true, false, false, true, 0, userTask(100), false },
        { "authenticated, next batch", true, true, true, true, 0, userTask(100), true },
        { "authenticated, gathering", true, true, true, true, 3, userTask(100), true },
        { "authenticated, batch full", true, true, true, true, 1,
          userTask(TcpFrameWriter::kMaxGatherBytes), false },
        { "no pipelining, idle", false, true, false, false, 0, userTask(100), true },
        { "no pipelining, gathering", false, true, false, false, 1, userTask(100), false },
        { "no pipelining, next batch", false, true, true, true, 0, userTask(100), false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpFrameWriter writer;
        writer.setPipelining(c.pipelining);
        writer.setWriteInProgress(c.write_in_progress);
        TcpFrameWriter::Batch* batch = c.into_next_batch ? writer.nextBatch() : writer.activeBatch();
        for (int i = 0; i < c.frames_in_batch; ++i)
        {
            ASSERT_EQ(writer.appendFrame(batch, userTask(100), c.authenticated),
                      TcpFrameWriter::Result::OK);
        }
        EXPECT_EQ(writer.canFrameNow(c.task, *batch, c.authenticated), c.expected);
    }
}

TEST(TcpFrameWriterTest, FramesCarrySizeFieldAndChannelHeader)
{
    TcpFrameWriter writer;
    TcpFrameWriter::Batch* batch = writer.activeBatch();

    // Before authentication (and without keys): the size field and the message.
    ASSERT_EQ(writer.appendFrame(batch, userTask(3), false), TcpFrameWriter::Result::OK);
    // After it: the size field, the channel id with a reserved byte, the message.
    ASSERT_EQ(writer.appendFrame(batch, userTask(2, 7), true), TcpFrameWriter::Result::OK);
    // A service frame goes as it is.
    const Task ping = keepAliveTask(9, true);
    ASSERT_EQ(writer.appendFrame(batch, ping, true), TcpFrameWriter::Result::OK);

    const QByteArray expected = QByteArray("\x03uuu", 4) + QByteArray("\x04\x07\x00uu", 5) + ping.data;
    EXPECT_EQ(QByteArray(batch->buffer.constData(), static_cast<qsizetype>(batch->size)), expected);
    ASSERT_EQ(batch->frameCount(), 3u);
    EXPECT_EQ(batch->frames[0].end, 4u);
    EXPECT_EQ(batch->frames[1].end, 9u);
    EXPECT_EQ(batch->frames[1].channel_id, 7);
    EXPECT_TRUE(batch->hasUserFrame());
    EXPECT_EQ(writer.pendingFrames(), 3u);

    EXPECT_EQ(writer.appendFrame(batch, userTask(0), true),
              TcpFrameWriter::Result::INVALID_PROTOCOL);
    EXPECT_EQ(writer.appendFrame(batch, userTask(TcpFrame::kMaxMessageSize), true),
              TcpFrameWriter::Result::INVALID_PROTOCOL);
    EXPECT_EQ(batch->frameCount(), 3u);
}

TEST(TcpKeepAliveTest, OnlyTheAnswerToTheLastPingCounts)
{
    constexpr int64_t kMs = 1000000;
    const int64_t start = 1000 * kMs;
    TcpKeepAlive keep_alive;
    keep_alive.start(start);
    const int64_t interval_ns = keep_alive.interval().count() * kMs;
    EXPECT_EQ(keep_alive.counter(), QByteArray(TcpFrame::kKeepAliveCounterSize, 0));
    EXPECT_EQ(keep_alive.tick(start + interval_ns), TcpKeepAlive::Action::PING);

    keep_alive.onTick(start + interval_ns);
    keep_alive.onPingSent();
    // Nothing came for a whole interval after the ping.
    EXPECT_EQ(keep_alive.tick(start + 2 * interval_ns), TcpKeepAlive::Action::TIMEOUT);
    // Bytes came lately: the link is kept.
    keep_alive.onRead(start + 2 * interval_ns - kMs);
    EXPECT_EQ(keep_alive.tick(start + 2 * interval_ns), TcpKeepAlive::Action::PING_AGAIN);

    const uint8_t wrong[] = { 0, 0, 0, 1 };
    EXPECT_FALSE(keep_alive.onPong(wrong));
    EXPECT_FALSE(keep_alive.pongReceived());

    const uint8_t right[] = { 0, 0, 0, 0 };
    EXPECT_TRUE(keep_alive.onPong(right));
    EXPECT_TRUE(keep_alive.pongReceived());
    EXPECT_EQ(keep_alive.counter(), QByteArray("\x00\x00\x00\x01", 4));
    // The same answer again is stale now.
    keep_alive.onPingSent();
    EXPECT_FALSE(keep_alive.onPong(right));
    EXPECT_TRUE(keep_alive.onPong(wrong));
}

} // namespace
} // namespace base
