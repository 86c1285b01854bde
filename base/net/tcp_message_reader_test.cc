#include "base/net/tcp_message_reader.h"

#include "base/crypto/message_ciphers.h"
#include "base/net/tcp_frame.h"
#include "base/net/tcp_frame_writer.h"
#include "base/net/tcp_write_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace base {
namespace {

const QByteArray kReaderKey(32, 'k');
const QByteArray kReaderIv(12, 'i');

std::unique_ptr<MessageDecryptor> readerDecryptor()
{
    return MessageDecryptor::createForChaCha20Poly1305(kReaderKey, kReaderIv);
}

// The frames a writer seals for |messages| (channel id, bytes) in one batch.
QByteArray sealedFrames(const std::vector<std::pair<uint8_t, QByteArray>>& messages)
{
    TcpFrameWriter writer;
    writer.setEncryptor(MessageEncryptor::createForChaCha20Poly1305(kReaderKey, kReaderIv));
    TcpWriteQueue queue;
    for (const auto& [channel_id, data] : messages)
        EXPECT_TRUE(queue.push({ TcpWriteQueue::Task::Type::USER_DATA, channel_id, data }, true));
    TcpFrameWriter::Batch* batch = writer.activeBatch();
    EXPECT_EQ(writer.fillBatch(batch, &queue, true), TcpFrameWriter::Result::OK);
    EXPECT_TRUE(queue.isEmpty());
    return batch->buffer.left(static_cast<qsizetype>(batch->size));
}

// Gives |reader| one user frame of |payload|; false when the frames did not complete it.
bool feedFrame(TcpMessageReader* reader, const QByteArray& payload)
{
    QByteArray frame;
    TcpFrame::appendSizeField(static_cast<uint32_t>(payload.size()), &frame);
    frame.append(payload);
    qsizetype offset = 0;
    TcpFrameReader& frames = reader->frames();
    while (offset < frame.size())
    {
        const size_t count = std::min(frames.bytesWanted(), static_cast<size_t>(frame.size() - offset));
        memcpy(frames.writePointer(), frame.constData() + offset, count);
        offset += static_cast<qsizetype>(count);
        const TcpFrameReader::Result result = frames.onBytesRead(count);
        if (result == TcpFrameReader::Result::USER_MESSAGE)
            return offset == frame.size();
        if (result != TcpFrameReader::Result::NEED_MORE)
            return false;
    }
    return false;
}

TEST(TcpMessageReaderTest, OpensWhatTheWriterSealsAcrossReadsOfAnySize)
{
    const std::vector<std::pair<uint8_t, QByteArray>> sent = {
        { 0, QByteArray("first") },
        { 7, QByteArray(20000, 'x') },  // Large enough to be read straight into place.
        { 255, QByteArray("z") },
        { 1, QByteArray(300, 'y') },
    };
    const QByteArray stream = sealedFrames(sent);

    // The channel header travels in clear behind the size field: the id, then a zero byte.
    ASSERT_GT(stream.size(), 3);
    EXPECT_EQ(static_cast<uint8_t>(stream[0]), TcpFrame::kChannelHeaderSize + MessageEncryptor::kTagSize + 5);
    EXPECT_EQ(static_cast<uint8_t>(stream[1]), 0);
    EXPECT_EQ(static_cast<uint8_t>(stream[2]), 0);

    // The socket brings the stream in pieces of these sizes, in turn.
    for (const size_t piece : { size_t{ 1 }, size_t{ 7 }, size_t{ 100 }, size_t{ 70000 } })
    {
        SCOPED_TRACE(piece);
        TcpMessageReader reader;
        reader.setDecryptor(readerDecryptor());
        std::vector<std::pair<uint8_t, QByteArray>> received;
        size_t offset = 0;
        int reads = 0;
        while (offset < static_cast<size_t>(stream.size()) && ++reads < 100000)
        {
            const std::array<asio::mutable_buffer, 2> buffers = reader.readBuffers(4096, 16 * 1024);
            size_t brought = 0;
            for (const asio::mutable_buffer& buffer : buffers)
            {
                const size_t count = std::min({ buffer.size(), piece - brought,
                                                static_cast<size_t>(stream.size()) - offset });
                memcpy(buffer.data(), stream.constData() + offset, count);
                offset += count;
                brought += count;
            }

            size_t count = reader.onRead(brought);
            while (true)
            {
                if (count > 0 &&
                    reader.frames().onBytesRead(count) == TcpFrameReader::Result::USER_MESSAGE)
                {
                    ASSERT_EQ(reader.open(true), TcpMessageReader::Result::OPENED);
                    received.emplace_back(reader.channelId(), reader.message());
                }
                count = reader.feedReadAhead();
                if (count == 0)
                    break;
            }
        }
        EXPECT_EQ(received, sent);
    }
}

TEST(TcpMessageReaderTest, MessagesThatDoNotOpen)
{
    const QByteArray sealed = sealedFrames({ { 9, QByteArray("hello") } });
    // The payload of the sealed frame: behind its one-byte size field.
    const QByteArray sealed_payload = sealed.mid(1);
    QByteArray tampered = sealed_payload;
    tampered[tampered.size() - 1] = static_cast<char>(tampered[tampered.size() - 1] ^ 1);

    struct Case
    {
        const char* name;
        bool authenticated;
        bool with_key;
        QByteArray payload;
        TcpMessageReader::Result result;
        uint8_t channel_id;
        QByteArray clear;  // What clearMessage() gives for NO_KEY.
    } const cases[] = {
        { "one byte after authentication", true, true, QByteArray("\x05", 1),
          TcpMessageReader::Result::INVALID, 0, {} },
        { "the header alone", true, true, QByteArray("\x05\x00", 2), TcpMessageReader::Result::INVALID,
          0, {} },
        { "handshake in clear", false, false, QByteArray("\x05\x00hi", 4),
          TcpMessageReader::Result::NO_KEY, 0, QByteArray("\x05\x00hi", 4) },
        { "no key after authentication", true, false, QByteArray("\x03\x00hi", 4),
          TcpMessageReader::Result::NO_KEY, 3, QByteArray("hi") },
        { "shorter than the tag", true, true, QByteArray("\x01\x00") + QByteArray(15, 't'),
          TcpMessageReader::Result::CRYPTO_ERROR, 1, {} },
        { "tampered", true, true, tampered, TcpMessageReader::Result::CRYPTO_ERROR, 9, {} },
        // Before authentication the same bytes are no channel header but part of the sealed data.
        { "sealed read without its header", false, true, sealed_payload,
          TcpMessageReader::Result::CRYPTO_ERROR, 0, {} },
        { "sealed", true, true, sealed_payload, TcpMessageReader::Result::OPENED, 9, {} },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpMessageReader reader;
        if (c.with_key)
            reader.setDecryptor(readerDecryptor());
        ASSERT_TRUE(feedFrame(&reader, c.payload));
        EXPECT_EQ(reader.open(c.authenticated), c.result);
        if (c.result == TcpMessageReader::Result::INVALID)
            continue;
        EXPECT_EQ(reader.channelId(), c.channel_id);
        if (c.result == TcpMessageReader::Result::NO_KEY)
            EXPECT_EQ(reader.clearMessage(), c.clear);
        if (c.result == TcpMessageReader::Result::OPENED)
            EXPECT_EQ(reader.message(), QByteArray("hello"));
    }
}

} // namespace
} // namespace base
