// The updater's process body ("kelto_host --update"): one check for a newer release of the
// host, and its download, signature check and installation, then the process ends. Started in
// a user's session by a remote update; as root it starts the installer itself, otherwise
// through the elevation helper.

#ifndef HOST_UPDATE_UPDATE_MAIN_H
#define HOST_UPDATE_UPDATE_MAIN_H

#include <cstdint>

namespace host {

// Exit code 0 when there was nothing to install or the installer started, 1 otherwise.
int runUpdater(int& argc, char* argv[], int32_t min_log_level);

} // namespace host

#endif // HOST_UPDATE_UPDATE_MAIN_H
