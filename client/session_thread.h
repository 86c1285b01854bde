// The thread of one client session: it builds the session's client with the window's factory
// on itself, reports it with clientCreated (possibly null), runs its event loop, and deletes the
// client on itself when the loop ends. The window quits the loop and waits for the thread.

#ifndef CLIENT_SESSION_THREAD_H
#define CLIENT_SESSION_THREAD_H

#include <QSemaphore>
#include <QThread>

#include <functional>

namespace client {

class Client;

class SessionThread final : public QThread
{
    Q_OBJECT

public:
    using Factory = std::function<Client*()>;

    SessionThread(Factory factory, QObject* parent = nullptr);
    ~SessionThread() final;

    // Blocks until the factory has returned on the started thread. The factory calls into the
    // window; the window waits here so that it cannot be destroyed while that call runs.
    void waitUntilClientCreated();

Q_SIGNALS:
    void clientCreated(client::Client* client);

protected:
    void run() final;

private:
    Factory factory_;
    QSemaphore created_;

    Q_DISABLE_COPY_MOVE(SessionThread)
};

} // namespace client

#endif // CLIENT_SESSION_THREAD_H
