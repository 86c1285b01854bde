#include "base/net/tcp_frame_writer.h"

#include "base/crypto/message_encryptor.h"
#include "base/logging.h"
#include "base/net/tcp_frame.h"

#include <algorithm>
#include <cstring>

namespace base {

bool TcpFrameWriter::Batch::hasUserFrame() const
{
    for (size_t i = next_frame; i < frames.size(); ++i)
    {
        if (frames[i].type == Task::Type::USER_DATA)
            return true;
    }
    return false;
}

void TcpFrameWriter::Batch::clear()
{
    size = 0;
    frames.clear();
    next_frame = 0;
}

TcpFrameWriter::TcpFrameWriter() = default;
TcpFrameWriter::~TcpFrameWriter() = default;

void TcpFrameWriter::setEncryptor(std::unique_ptr<MessageEncryptor> encryptor)
{
    encryptor_ = std::move(encryptor);
}

bool TcpFrameWriter::canFrameNow(const Task& task, const Batch& batch, bool authenticated) const
{
    const bool active = &batch == active_batch_;
    if (!pipelining_)
        return active && !write_in_progress_ && batch.isEmpty();

    if (!authenticated)
    {
        // The authenticator may switch keys when it hears that its message was written; the
        // next handshake message is sealed only after that.
        if (!active || write_in_progress_)
            return false;
        return task.type != Task::Type::USER_DATA || !batch.hasUserFrame();
    }

    if (batch.isEmpty())
        return true;
    // Framing overhead: size field, channel header and tag.
    const size_t frame_bytes = static_cast<size_t>(task.data.size()) + TcpFrame::kMaxSizeFieldBytes +
                               TcpFrame::kChannelHeaderSize + MessageEncryptor::kTagSize;
    return batch.size + frame_bytes <= kMaxGatherBytes;
}

TcpFrameWriter::Result TcpFrameWriter::fillBatch(Batch* batch, TcpWriteQueue* queue,
                                                 bool authenticated)
{
    while (!queue->isEmpty() && canFrameNow(queue->front(), *batch, authenticated))
    {
        const Task task = queue->takeFirst();
        const Result result = appendFrame(batch, task, authenticated);
        if (result != Result::OK)
            return result;
    }
    return Result::OK;
}

TcpFrameWriter::Result TcpFrameWriter::appendFrame(Batch* batch, const Task& task,
                                                   bool authenticated)
{
    if (task.data.isEmpty())
        return Result::INVALID_PROTOCOL;

    const size_t data_size = static_cast<size_t>(task.data.size());
    size_t frame_size = data_size;
    size_t payload_size = data_size;
    uint8_t size_field[TcpFrame::kMaxSizeFieldBytes];
    size_t size_bytes = 0;

    if (task.type == Task::Type::USER_DATA)
    {
        if (encryptor_)
            payload_size += MessageEncryptor::kTagSize;
        if (authenticated)
            payload_size += TcpFrame::kChannelHeaderSize;

        if (payload_size > TcpFrame::kMaxMessageSize)
        {
            LOG(ERROR) << "Too big outgoing message:" << payload_size;
            return Result::INVALID_PROTOCOL;
        }

        size_bytes = TcpFrame::writeSizeField(static_cast<uint32_t>(payload_size), size_field);
        frame_size = size_bytes + payload_size;
    }

    const size_t needed = batch->size + frame_size;
    if (static_cast<size_t>(batch->buffer.size()) < needed)
    {
        // Grows geometrically and never shrinks, so steady traffic stops allocating.
        const size_t grown = std::max(needed, static_cast<size_t>(batch->buffer.size()) * 2);
        batch->buffer.resize(static_cast<qsizetype>(grown));
    }

    uint8_t* out = reinterpret_cast<uint8_t*>(batch->buffer.data()) + batch->size;

    if (task.type == Task::Type::SERVICE_DATA)
    {
        memcpy(out, task.data.constData(), data_size);
    }
    else
    {
        memcpy(out, size_field, size_bytes);
        out += size_bytes;

        if (authenticated)
        {
            TcpFrame::writeChannelHeader(task.channel_id, out);
            out += TcpFrame::kChannelHeaderSize;
        }

        if (encryptor_)
        {
            if (!encryptor_->encrypt(task.data.constData(), data_size, out))
                return Result::CRYPTO_ERROR;
        }
        else
        {
            memcpy(out, task.data.constData(), data_size);
        }
    }

    batch->size = needed;
    Batch::Frame frame;
    frame.end = needed;
    frame.held_bytes = data_size;
    frame.channel_id = task.channel_id;
    frame.type = task.type;
    frame.pong = TcpWriteQueue::isPong(task);
    batch->frames.push_back(frame);
    return Result::OK;
}

} // namespace base
