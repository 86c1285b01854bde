// Stands in for the suite's executable where the host starts it inside a login session.
//
// Started as the desktop agent ("--channel_id") it does nothing but wait until it is asked to
// end, so a test can look at how it was started through /proc.
//
// Started as the user interface ("--hidden") it links to the service like the real one (the
// channel id published in host storage) and relays that link to the test: every message from
// the service goes to the test's own channel named by KELTO_TEST_UI_CONTROL, and every message
// from the test goes to the service. It ends when either side closes.

#include "base/asio_event_dispatcher.h"
#include "base/ipc/ipc_channel.h"
#include "base/logging.h"
#include "host/host_storage.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

namespace {

int runUserInterfaceRelay(int argc, char** argv)
{
    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(base::messageHandler);

    QFile id_file(host::HostStorage::uiChannelIdFilePath());
    if (!id_file.open(QIODevice::ReadOnly))
        return 3;
    const QString service_id = QString::fromUtf8(id_file.readAll()).trimmed();

    base::IpcChannel control;
    if (!control.connectTo(qEnvironmentVariable("KELTO_TEST_UI_CONTROL")))
        return 4;
    base::IpcChannel service;
    if (!service.connectTo(service_id))
        return 5;

    QObject::connect(&service, &base::IpcChannel::sig_messageReceived, &control,
                     [&control](const QByteArray& buffer) { control.send(buffer); });
    QObject::connect(&control, &base::IpcChannel::sig_messageReceived, &service,
                     [&service](const QByteArray& buffer) { service.send(buffer); });
    // Queued: a channel may close while resuming, before the loop runs, when quit() does nothing.
    QObject::connect(&service, &base::IpcChannel::sig_disconnected, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&control, &base::IpcChannel::sig_disconnected, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    control.resume();
    service.resume();
    return application.exec();
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (QByteArray(argv[i]) == "--hidden")
        {
            // Leaves without the exit-time leak check of instrumented builds: a process that
            // changed its user cannot be traced, which that check needs, and would hang there.
            _exit(runUserInterfaceRelay(argc, argv));
        }
    }
    for (;;)
        pause();
}
