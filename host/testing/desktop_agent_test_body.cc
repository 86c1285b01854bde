// The desktop agent for the tests that start a real agent process: the asio dispatcher and the
// core application as the program's entry point makes them, logging to standard error, then
// the agent with the channel id given after "--channel_id".

#include "base/asio_event_dispatcher.h"
#include "base/logging.h"
#include "host/agent/desktop_agent_main.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char* argv[])
{
    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(base::messageHandler);

    QString channel_id;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
    {
        if (args[i] == QLatin1String("--channel_id"))
            channel_id = args[i + 1];
    }
    if (channel_id.isEmpty())
        return 1;

    return host::runDesktopAgent(channel_id);
}
