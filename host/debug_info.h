// The start-up report of the service process: build, machine, memory, the process's login
// session and identity, and its environment, one log line each. Every failing query is one
// ERROR line and the report goes on.

#ifndef HOST_DEBUG_INFO_H
#define HOST_DEBUG_INFO_H

#include <cstdint>

namespace host {

enum DebugInfoOption : int
{
    DEBUG_INFO_VIDEO_ADAPTERS = 1,
    DEBUG_INFO_WINDOW_STATIONS = 2,
};

// |options|: DebugInfoOption bits; other bits have no effect.
void printDebugInfo(int options);

} // namespace host

#endif // HOST_DEBUG_INFO_H
