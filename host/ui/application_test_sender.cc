// A second start of the host interface, for the application tests:
//   <instance name> activate        exits 0 when another instance runs and activate() was sent
//   <instance name> send <message>  exits 0 when the running instance answered the message
//   <instance name> fill <size>     the same with a message of <size> bytes "x"

#include "host/ui/application.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 3;

    const QString name = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode = argv[2];
    QByteArray message = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    if (mode == "fill")
        message = QByteArray(message.toInt(), 'x');

    int app_argc = 1;
    host::Application application(app_argc, argv);
    application.setInstanceName(name);

    if (mode == "activate")
    {
        if (!application.isRunning())
            return 2;
        application.activate();
        return 0;
    }

    if (mode == "send" || mode == "fill")
        return application.sendMessage(message) ? 0 : 1;

    return 3;
}
