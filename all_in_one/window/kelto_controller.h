// A small status relay the main window owns: three flags that it reports every second, and two
// message signals the window shows. Nothing sets the flags or emits the messages today; they
// are the hooks through which an embedding controller talks to the window.
// GUI thread.

#ifndef ALL_IN_ONE_WINDOW_KELTO_CONTROLLER_H
#define ALL_IN_ONE_WINDOW_KELTO_CONTROLLER_H

#include <QObject>
#include <QTimer>

namespace kelto {

class KeltoController : public QObject
{
    Q_OBJECT

public:
    explicit KeltoController(QObject* parent = nullptr) : QObject(parent)
    {
        connect(&timer_, &QTimer::timeout, this, [this]() {
            Q_EMIT connectionStatusChanged(connected_);
            Q_EMIT hostServiceStatusChanged(host_service_running_);
            Q_EMIT routerServiceStatusChanged(router_service_running_);
        });
        timer_.start(1000);
    }

Q_SIGNALS:
    void connectionStatusChanged(bool connected);
    void hostServiceStatusChanged(bool running);
    void routerServiceStatusChanged(bool running);
    void logMessage(const QString& message);
    void errorOccurred(const QString& error);
    void sessionStarted(int session_type);
    void sessionTerminated();

private:
    bool connected_ = false;
    bool host_service_running_ = false;
    bool router_service_running_ = false;
    QTimer timer_;
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_KELTO_CONTROLLER_H
