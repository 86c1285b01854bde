// Stands in for the suite's executable where the host starts the file agent: the same agent
// behind a minimal entry point. With KELTO_TEST_FILE_AGENT_GATE set, the agent connects only
// once that file exists (at most 20 s), so a test can try the socket before the agent does.

#include "base/asio_event_dispatcher.h"
#include "base/logging.h"
#include "host/file_transfer/file_agent.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

int main(int argc, char** argv)
{
    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(base::messageHandler);

    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype index = arguments.indexOf(QStringLiteral("--channel_id"));
    if (!arguments.contains(QStringLiteral("--file-transfer")) || index < 0 || index + 1 >= arguments.size())
        return 2;

    const QString gate = qEnvironmentVariable("KELTO_TEST_FILE_AGENT_GATE");
    for (int i = 0; !gate.isEmpty() && !QFileInfo::exists(gate) && i < 2000; ++i)
        QThread::msleep(10);

    return host::runFileAgent(arguments[index + 1]);
}
