#include "host/agent/desktop_agent_main.h"

#include "host/agent/desktop_session_agent.h"

#include <QCoreApplication>

namespace host {

int runDesktopAgent(const QString& channel_id)
{
    DesktopSessionAgent agent;
    // Without its service the agent has nothing to do: an agent started by hand, or one whose
    // service went away before it connected, ends at once.
    if (!agent.start(channel_id))
        return 1;
    return QCoreApplication::exec();
}

} // namespace host
