// The read side of a TCP channel, twin of TcpFrameWriter: buffers what the socket brings, takes
// frames out of the byte stream (TcpFrameReader), then takes a user message's channel header off, checks its size and opens it
// with the decryptor once the key exchange has put one in place. TcpChannel owns one, feeds it
// from its socket reads and acts on each result; it decides nothing about the connection.
//
// Every byte is untrusted: the sizes and the header are checked here before anything is decrypted
// or allocated. The opened message stays in message() until the next one is opened.

#ifndef BASE_NET_TCP_MESSAGE_READER_H
#define BASE_NET_TCP_MESSAGE_READER_H

#include "base/net/tcp_frame_reader.h"

#include <QByteArray>

#include <asio/buffer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace base {

class MessageDecryptor;

class TcpMessageReader
{
public:
    // What open() found in the user message the frame reader completed last.
    enum class Result
    {
        OPENED,        // message() holds the plain message, channelId() its channel.
        NO_KEY,        // No decryptor yet: clearMessage() holds the bytes as they came.
        INVALID,       // Shorter than its channel header, or nothing after it.
        CRYPTO_ERROR   // Shorter than the tag, or it does not open with the key.
    };

    TcpMessageReader();
    ~TcpMessageReader();

    // The frames of the stream: the owner reads into frames().writePointer() what
    // frames().bytesWanted() asks for and reports it with frames().onBytesRead().
    TcpFrameReader& frames() { return frames_; }
    const TcpFrameReader& frames() const { return frames_; }

    // Reading from a socket: a read fills readBuffers(), where the rest of a payload of at least
    // |direct_size| bytes goes straight into place and up to |read_ahead_size| bytes after it are
    // put aside (the buffer never shrinks). onRead() takes the count the read brought and returns
    // how many went straight in, for frames().onBytesRead(). Before the next read feedReadAhead()
    // hands what was put aside to the frames, one field at a time.
    std::array<asio::mutable_buffer, 2> readBuffers(qsizetype read_ahead_size, size_t direct_size);
    size_t onRead(size_t bytes);
    // Copies as many bytes put aside as the current field wants to frames().writePointer();
    // returns their count, 0 once nothing is put aside.
    size_t feedReadAhead();

    // The messages that follow are opened with |decryptor| (null: they travel in clear).
    void setDecryptor(std::unique_ptr<MessageDecryptor> decryptor);
    bool hasDecryptor() const { return decryptor_ != nullptr; }

    // Opens the user message in frames().payload(). |with_channel_header| once the peer has
    // authenticated: from then on every message starts with the channel header.
    Result open(bool with_channel_header);

    uint8_t channelId() const { return channel_id_; }
    const QByteArray& message() const { return message_; }
    // A copy of the message's bytes after the header, for a NO_KEY result.
    QByteArray clearMessage() const;

private:
    TcpFrameReader frames_;
    // Bytes read past the field the frames wanted; they are handed over before the next read.
    QByteArray read_ahead_;
    size_t read_ahead_begin_ = 0;
    size_t read_ahead_end_ = 0;
    // Bytes of the outstanding read that go straight into the payload.
    size_t direct_read_size_ = 0;
    std::unique_ptr<MessageDecryptor> decryptor_;
    // Reused from message to message, so steady traffic stops allocating.
    QByteArray message_;
    uint8_t channel_id_ = 0;
    const uint8_t* body_ = nullptr;
    size_t body_size_ = 0;

    Q_DISABLE_COPY_MOVE(TcpMessageReader)
};

} // namespace base

#endif // BASE_NET_TCP_MESSAGE_READER_H
