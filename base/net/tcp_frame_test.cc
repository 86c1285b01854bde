#include "base/net/tcp_frame.h"
#include "base/net/tcp_frame_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

using Bytes = std::vector<uint8_t>;
using Result = TcpFrameReader::Result;

Bytes toBytes(const QByteArray& array)
{
    return Bytes(array.begin(), array.end());
}

// Feeds |input| to a reader in the chunk sizes it asks for and collects what it reports.
struct Fed
{
    std::vector<Result> results;   // Everything but NEED_MORE.
    std::vector<Bytes> payloads;   // One per USER_MESSAGE, PING or PONG.
    size_t consumed = 0;           // Bytes taken before the end or the first error.
    uint32_t last_size = 0;
};

Fed feed(const Bytes& input)
{
    TcpFrameReader reader;
    Fed fed;
    while (fed.consumed < input.size())
    {
        const size_t count = std::min(reader.bytesWanted(), input.size() - fed.consumed);
        memcpy(reader.writePointer(), input.data() + fed.consumed, count);
        fed.consumed += count;
        const Result result = reader.onBytesRead(count);
        if (result == Result::NEED_MORE)
            continue;
        fed.results.push_back(result);
        fed.last_size = reader.lastSize();
        if (result == Result::USER_MESSAGE || result == Result::PING || result == Result::PONG)
            fed.payloads.emplace_back(reader.payload(), reader.payload() + reader.payloadSize());
        else
            break;
    }
    return fed;
}

TEST(TcpFrameTest, SizeFieldUsesTheShortestForm)
{
    struct Case
    {
        uint32_t size;
        Bytes expected;
    } const cases[] = {
        { 1, { 0x01 } },
        { 127, { 0x7F } },
        { 128, { 0x80, 0x01 } },
        { 300, { 0xAC, 0x02 } },
        { 16383, { 0xFF, 0x7F } },
        { 16384, { 0x80, 0x80, 0x01 } },
        { 131071, { 0xFF, 0xFF, 0x07 } },
        { 131072, { 0x80, 0x80, 0x08 } },
        { 2097151, { 0xFF, 0xFF, 0x7F } },
        { 2097152, { 0x80, 0x80, 0x80, 0x01 } },
        { 7340032, { 0x80, 0x80, 0xC0, 0x03 } },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        QByteArray out;
        TcpFrame::appendSizeField(c.size, &out);
        EXPECT_EQ(toBytes(out), c.expected);

        // Whatever the writer produces, the reader reads back (with a payload behind it).
        Bytes frame = c.expected;
        frame.resize(frame.size() + c.size, 0x5A);
        const Fed fed = feed(frame);
        ASSERT_EQ(fed.results.size(), 1u);
        EXPECT_EQ(fed.results[0], Result::USER_MESSAGE);
        EXPECT_EQ(fed.payloads[0].size(), c.size);
    }
}

TEST(TcpFrameTest, ReaderRules)
{
    struct Case
    {
        const char* name;
        Bytes header;             // Size field (and service header, when 00).
        Result result;
        uint32_t last_size;
        size_t consumed;          // Bytes taken before the result (payload not included).
    } const cases[] = {
        // A longer-than-needed field counts the same as the shortest one.
        { "padded field", { 0x80, 0x80, 0x88, 0x00 }, Result::USER_MESSAGE, 131072, 4 },
        // The fourth byte ends the field whatever its bit 7, and is refused before more is read.
        { "four bytes, high bit", { 0x80, 0x80, 0x80, 0x80, 0x01 }, Result::TOO_BIG_MESSAGE,
          268435456, 4 },
        { "four bytes accepted", { 0xFF, 0xFF, 0xFF, 0x01 }, Result::USER_MESSAGE, 4194303, 4 },
        { "limit plus one", { 0x81, 0x80, 0xC0, 0x03 }, Result::TOO_BIG_MESSAGE, 7340033, 4 },
        { "limit", { 0x80, 0x80, 0xC0, 0x03 }, Result::USER_MESSAGE, 7340032, 4 },
        { "service too big", { 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x70, 0x00 },
          Result::TOO_BIG_SERVICE, 0x700001, 9 },
        { "empty keep-alive", { 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 },
          Result::INVALID_SERVICE, 0, 9 },
        { "unknown type", { 0x00, 0x02, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00 },
          Result::INVALID_SERVICE, 4, 9 },
        { "pong of one byte", { 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00 },
          Result::INVALID_SERVICE, 1, 9 },
        { "ping of one byte", { 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00 },
          Result::PING, 1, 9 },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes input = c.header;
        const bool payload_follows = c.result == Result::USER_MESSAGE || c.result == Result::PING;
        if (payload_follows)
            input.resize(input.size() + c.last_size, 0x11);
        const Fed fed = feed(input);
        ASSERT_EQ(fed.results.size(), 1u);
        EXPECT_EQ(fed.results[0], c.result);
        EXPECT_EQ(fed.last_size, c.last_size);
        EXPECT_EQ(fed.consumed, c.consumed + (payload_follows ? c.last_size : 0));
    }
}

TEST(TcpFrameTest, HandshakeLimitsBoundWhatAnAnnouncedFrameCosts)
{
    TcpFrameReader reader;
    reader.setMaxMessageSize(64 * 1024);
    reader.setGrowthStart(4096);

    // 60 000 bytes announced: the reader asks for what its first 4 KiB buffer holds, then grows
    // as they come, and hands the whole payload over intact.
    const Bytes size_field = { 0xE0, 0xD4, 0x03 };
    for (uint8_t byte : size_field)
    {
        *reader.writePointer() = byte;
        ASSERT_EQ(reader.onBytesRead(1), Result::NEED_MORE);
    }
    EXPECT_EQ(reader.bytesWanted(), 4096u);
    size_t sent = 0;
    Result result = Result::NEED_MORE;
    while (result == Result::NEED_MORE)
    {
        const size_t count = reader.bytesWanted();
        ASSERT_GT(count, 0u);
        // Never more room than twice what has come (and at least the first 4 KiB).
        EXPECT_LE(sent + count, std::max<size_t>(2 * sent, 4096));
        for (size_t i = 0; i < count; ++i)
            reader.writePointer()[i] = static_cast<uint8_t>(sent + i);
        sent += count;
        result = reader.onBytesRead(count);
    }
    ASSERT_EQ(result, Result::USER_MESSAGE);
    ASSERT_EQ(reader.payloadSize(), 60000u);
    for (size_t i = 0; i < 60000; i += 997)
        ASSERT_EQ(reader.payload()[i], static_cast<uint8_t>(i));

    // One byte over the limit is refused at its size field.
    const Bytes too_big = { 0x81, 0x80, 0x04 };
    for (size_t i = 0; i < too_big.size(); ++i)
    {
        *reader.writePointer() = too_big[i];
        result = reader.onBytesRead(1);
    }
    EXPECT_EQ(result, Result::TOO_BIG_MESSAGE);
    EXPECT_EQ(reader.lastSize(), 64u * 1024 + 1);
}

// The owner hears every change of what the payload buffer holds, and only changes.
TEST(TcpFrameTest, CapacityHandlerHearsEachGrowth)
{
    TcpFrameReader reader;
    reader.setGrowthStart(4096);
    std::vector<size_t> heard;
    reader.setCapacityHandler([&](size_t capacity) { heard.push_back(capacity); });

    auto feed = [&reader](const Bytes& bytes) {
        for (uint8_t byte : bytes)
        {
            *reader.writePointer() = byte;
            reader.onBytesRead(1);
        }
    };
    // 20 000 bytes announced and 10 000 sent: 4 KiB, then 8 KiB, then 16 KiB or more.
    feed({ 0xA0, 0x9C, 0x01 });
    feed(Bytes(10000, 7));
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_GE(heard[0], 4096u);
    EXPECT_GE(heard[1], 8192u);
    EXPECT_GE(heard[2], 16384u);
    EXPECT_EQ(heard.back(), reader.bufferCapacity());

    // The rest of the frame and a small one after it fit: nothing more to hear.
    feed(Bytes(10000, 7));
    feed({ 0x02, 1, 2 });
    EXPECT_EQ(heard.size(), 3u);
}

TEST(TcpFrameTest, KeepAliveBytes)
{
    const QByteArray counter(4, 0);
    EXPECT_EQ(toBytes(TcpFrame::makeKeepAlive(TcpFrame::KEEP_ALIVE_PING, counter)),
              (Bytes{ 0x00, 0x01, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0, 0, 0, 0 }));
    EXPECT_EQ(toBytes(TcpFrame::makeKeepAlive(TcpFrame::KEEP_ALIVE_PONG, counter)),
              (Bytes{ 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0, 0, 0, 0 }));
}

TEST(TcpFrameTest, ServiceMessagesBetweenUserMessagesKeepTheStream)
{
    Bytes input = { 0x03, 'a', 'b', 'c' };
    const Bytes pong = toBytes(TcpFrame::makeKeepAlive(TcpFrame::KEEP_ALIVE_PONG,
                                                       QByteArray("\x00\x00\x00\x07", 4)));
    const Bytes ping =
        toBytes(TcpFrame::makeKeepAlive(TcpFrame::KEEP_ALIVE_PING, QByteArray("xy")));
    input.insert(input.end(), pong.begin(), pong.end());
    input.insert(input.end(), ping.begin(), ping.end());
    input.insert(input.end(), { 0x01, 'z' });

    const Fed fed = feed(input);
    EXPECT_EQ(fed.results,
              (std::vector<Result>{ Result::USER_MESSAGE, Result::PONG, Result::PING,
                                    Result::USER_MESSAGE }));
    ASSERT_EQ(fed.payloads.size(), 4u);
    EXPECT_EQ(fed.payloads[0], (Bytes{ 'a', 'b', 'c' }));
    EXPECT_EQ(fed.payloads[1], (Bytes{ 0, 0, 0, 7 }));
    EXPECT_EQ(fed.payloads[2], (Bytes{ 'x', 'y' }));
    EXPECT_EQ(fed.payloads[3], (Bytes{ 'z' }));
    EXPECT_EQ(fed.consumed, input.size());
}

} // namespace
} // namespace base
