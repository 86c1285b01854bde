// A small client of the service's IPC channels: connects to a channel id, forwards the
// channel's messages and its disconnection as its own signals and sends byte arrays on request.
// ServiceIpcThread is the thread meant to carry such a worker: it runs the asio event
// dispatcher the channel needs. Both classes are registered with the meta-type system so that
// they can be created by name and their slots invoked across threads.
//
// Threading: the worker lives on a ServiceIpcThread (or any thread running the asio
// dispatcher); its slots run there, and receivers on other threads get its signals queued.

#ifndef ALL_IN_ONE_SERVICE_SERVICE_IPC_WORKER_H
#define ALL_IN_ONE_SERVICE_SERVICE_IPC_WORKER_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

namespace base {
class IpcChannel;
} // namespace base

namespace all_in_one {

class ServiceIpcWorker final : public QObject
{
    Q_OBJECT

public:
    explicit ServiceIpcWorker(QObject* parent = nullptr);
    ~ServiceIpcWorker() final;

    // Registers both classes with the meta-type system; idempotent.
    static void registerMetaTypes();

public Q_SLOTS:
    // Replaces any channel (without a disconnection signal for the old one). A failed connect
    // emits sig_disconnected, never sig_connected.
    void connectToService(const QString& channel_id);
    void send(const QByteArray& data);
    // Emits sig_disconnected whether or not a channel existed.
    void disconnectFromService();

Q_SIGNALS:
    void sig_connected();
    void sig_disconnected();
    void sig_messageReceived(const QByteArray& data);

private:
    base::IpcChannel* channel_ = nullptr;

    Q_DISABLE_COPY_MOVE(ServiceIpcWorker)
};

class ServiceIpcThread final : public QThread
{
    Q_OBJECT

public:
    // Gives the thread its asio event dispatcher; Qt accepts one only before the thread starts.
    explicit ServiceIpcThread(QObject* parent = nullptr);
    // Asks the event loop to quit and waits for the thread, without a time limit.
    ~ServiceIpcThread() final;

protected:
    void run() final;

private:
    Q_DISABLE_COPY_MOVE(ServiceIpcThread)
};

} // namespace all_in_one

Q_DECLARE_METATYPE(all_in_one::ServiceIpcWorker*)
Q_DECLARE_METATYPE(all_in_one::ServiceIpcThread*)

#endif // ALL_IN_ONE_SERVICE_SERVICE_IPC_WORKER_H
