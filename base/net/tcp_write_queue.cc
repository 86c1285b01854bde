#include "base/net/tcp_write_queue.h"

#include "base/logging.h"
#include "base/net/tcp_frame.h"

namespace base {

bool TcpWriteQueue::push(Task task, bool authenticated)
{
    const size_t bytes = static_cast<size_t>(task.data.size());
    const bool pong = isPong(task);

    if (pong && pong_bytes_ + bytes > kMaxPongBytes)
    {
        LOG(ERROR) << "Too many unsent pongs:" << pong_bytes_ + bytes << "bytes";
        return false;
    }

    const size_t limit = authenticated ? kMaxQueueBytes : kMaxPreAuthQueueBytes;
    if (held_bytes_ + bytes > limit)
    {
        LOG(ERROR) << "Write queue over its limit:" << held_bytes_ + bytes << "bytes";
        return false;
    }

    held_bytes_ += bytes;
    if (pong)
        pong_bytes_ += bytes;

    tasks_.append(std::move(task));
    return true;
}

void TcpWriteQueue::release(size_t bytes, bool pong)
{
    held_bytes_ -= bytes;
    if (pong)
        pong_bytes_ -= bytes;
}

// static
bool TcpWriteQueue::isPong(const Task& task)
{
    return task.type == Task::Type::SERVICE_DATA && task.data.size() > 2 &&
           !(static_cast<uint8_t>(task.data[2]) & TcpFrame::KEEP_ALIVE_PING);
}

} // namespace base
