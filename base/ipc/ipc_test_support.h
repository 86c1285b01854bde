// Test helpers for the IPC classes: a worker thread with the asio dispatcher on which channels
// and servers live, and a thread-safe recorder of a channel's signals.

#ifndef BASE_IPC_IPC_TEST_SUPPORT_H
#define BASE_IPC_IPC_TEST_SUPPORT_H

#include "base/ipc/ipc_channel.h"
#include "base/testing/test_support.h"
#include "base/thread.h"

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace base::testing {

class IoThread
{
public:
    IoThread()
    {
        thread_.start();
        context_ = std::make_unique<QObject>();
        context_->moveToThread(&thread_);
    }

    ~IoThread()
    {
        thread_.stop();
    }

    // Runs |function| on the worker thread and waits for it.
    template <class Function>
    void run(Function function)
    {
        QMetaObject::invokeMethod(context_.get(), function, Qt::BlockingQueuedConnection);
    }

private:
    base::Thread thread_{base::Thread::ASIO_DISPATCHER};
    std::unique_ptr<QObject> context_;
};

class ChannelRecorder
{
public:
    // Records every signal of |channel|; call on the channel's thread before resume().
    void attach(IpcChannel* channel)
    {
        QObject::connect(channel, &IpcChannel::sig_messageReceived, channel,
                         [this](const QByteArray& buffer)
        {
            std::scoped_lock lock(mutex_);
            messages_.append(buffer);
        }, Qt::DirectConnection);
        QObject::connect(channel, &IpcChannel::sig_disconnected, channel, [this]()
        {
            std::scoped_lock lock(mutex_);
            ++disconnects_;
        }, Qt::DirectConnection);
    }

    QList<QByteArray> messages() const { std::scoped_lock lock(mutex_); return messages_; }
    qsizetype messageCount() const { std::scoped_lock lock(mutex_); return messages_.size(); }
    int disconnects() const { std::scoped_lock lock(mutex_); return disconnects_; }

    bool waitForMessages(qsizetype count) const
    {
        return waitUntil([&]() { return messageCount() >= count; });
    }
    bool waitForDisconnect() const
    {
        return waitUntil([&]() { return disconnects() > 0; });
    }

private:
    mutable std::mutex mutex_;
    QList<QByteArray> messages_;
    int disconnects_ = 0;
};

} // namespace base::testing

#endif // BASE_IPC_IPC_TEST_SUPPORT_H
