// The desktop agent role of the program: everything the process does after its entry point
// parsed "--channel_id" and started logging. Needs a core application whose main thread runs
// the asio event dispatcher. Returns the process's exit code once the service's link closed.

#ifndef HOST_AGENT_DESKTOP_AGENT_MAIN_H
#define HOST_AGENT_DESKTOP_AGENT_MAIN_H

#include <QString>

namespace host {

int runDesktopAgent(const QString& channel_id);

} // namespace host

#endif // HOST_AGENT_DESKTOP_AGENT_MAIN_H
