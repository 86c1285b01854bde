#include "host/desktop_agent_main.h"

#include "host/desktop_session_agent.h"

#include <QCoreApplication>

namespace host {

int runDesktopAgent(const QString& channel_id)
{
    DesktopSessionAgent agent;
    agent.start(channel_id);
    return QCoreApplication::exec();
}

} // namespace host
