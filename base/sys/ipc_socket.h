// Local message sockets, the stand-in for named pipes: where channel sockets live, how their
// folder and file are protected, and who the process at the other end is (SO_PEERCRED).
// Functions only; nothing here keeps state.

#ifndef BASE_SYS_IPC_SOCKET_H
#define BASE_SYS_IPC_SOCKET_H

#include <QString>

#include <cstdint>

namespace base::sys {

// Folder of the channel sockets: $KELTO_IPC_DIR; else "ipc" under the sys root when emulated;
// else /run/kelto for root; else $XDG_RUNTIME_DIR/kelto; else the private temp folder + "/kelto".
QString ipcDirectory();

// Socket path of |channel_id|: ipcDirectory() + "/kelto." + id.
QString ipcPathForChannel(const QString& channel_id);

// Creates the socket folder (mode 0755, owned by the effective user). Refuses a symbolic link or
// a folder of another owner, so nobody else can swap the sockets underneath the server.
bool prepareIpcDirectory(const QString& path);

// Removes |path| when it is a socket left by an earlier server; anything else stays.
void removeStaleSocket(const QString& path);

// Lets every local user connect to the socket at |path| (mode 0666).
bool makeSocketConnectable(const QString& path);

struct PeerCredentials
{
    int64_t pid = -1;
    uint32_t uid = UINT32_MAX;
    uint32_t gid = UINT32_MAX;
};

// Credentials of the process at the other end of the connected local socket |fd|.
bool peerCredentials(int fd, PeerCredentials* credentials);

} // namespace base::sys

#endif // BASE_SYS_IPC_SOCKET_H
