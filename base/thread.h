// The program's worker thread: a QThread whose event loop runs either on the asio event
// dispatcher (network and pipe objects living in it do their asynchronous I/O there) or on Qt's
// default dispatcher (threads that own windows). The owner stops it before destroying it; the
// dispatcher is destroyed with the thread.
//
// Threading: construct, start and stop from the owning thread.

#ifndef BASE_THREAD_H
#define BASE_THREAD_H

#include <QThread>

#include <cstdint>

namespace base {

class Thread : public QThread
{
    Q_OBJECT

public:
    enum EventDispatcher : int32_t
    {
        ASIO_DISPATCHER = 0,  // A new base::AsioEventDispatcher, owned by the thread.
        QT_DISPATCHER = 1,    // Qt's default dispatcher of the platform.
    };

    explicit Thread(EventDispatcher dispatcher, QObject* parent = nullptr);
    ~Thread() override;

    // quit() and wait without a deadline; returns at once for a thread that never started.
    void stop();

protected:
    void run() override;

private:
    Q_DISABLE_COPY_MOVE(Thread)
};

} // namespace base

#endif // BASE_THREAD_H
