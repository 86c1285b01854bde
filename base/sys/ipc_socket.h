// Local message sockets, the stand-in for named pipes: where channel sockets live, how their
// folder and file are protected, and who the process at the other end is (SO_PEERCRED).
// Functions only; nothing here keeps state.

#ifndef BASE_SYS_IPC_SOCKET_H
#define BASE_SYS_IPC_SOCKET_H

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>

namespace base::sys {

// Folder of the service's channel sockets, the same for every process whatever its user: the
// service listens there and its agents, the user-session processes and the main window connect
// there. $KELTO_IPC_DIR when set; else "ipc" under the sys root when emulated; else /run/kelto.
// The folder is searchable by everybody and each connection is checked by its peer's
// credentials; a user's own sockets (single instance) are kept elsewhere, in private folders.
QString ipcDirectory();

// Socket path of |channel_id|: ipcDirectory() + "/kelto." + id.
QString ipcPathForChannel(const QString& channel_id);

// Creates the socket folder, or sets it to mode 0755 (searchable by every user, changed by its
// owner only), owned by the effective user. Refuses a symbolic link or
// a folder of another owner, so nobody else can swap the sockets underneath the server.
bool prepareIpcDirectory(const QString& path);

// Removes |path| when it is a socket left by an earlier server; anything else stays.
void removeStaleSocket(const QString& path);

// Removes the channel sockets in |folder| ("kelto.<pid>.…") whose process has ended: a process
// killed outright leaves its socket file behind. Returns how many were removed.
int removeSocketsOfEndedProcesses(const QString& folder);

// Lets every local user connect to the socket at |path| (mode 0666).
bool makeSocketConnectable(const QString& path);

// The address of the local socket at |path|, short enough for a socket address whatever the
// depth of its folder: a path that fits is used as it is; a longer one is reached through a
// descriptor of its folder opened here ("/proc/self/fd/<n>/<name>"), which stays open while this
// object lives, so bind() or connect() must be called before it goes. A name that cannot fit
// even so is refused with errorString() saying why.
class LocalSocketAddress
{
public:
    explicit LocalSocketAddress(const QString& path);
    ~LocalSocketAddress();

    LocalSocketAddress(const LocalSocketAddress&) = delete;
    LocalSocketAddress& operator=(const LocalSocketAddress&) = delete;

    bool isValid() const { return !address_.isEmpty(); }
    const QString& errorString() const { return error_; }

    // What bind() or connect() takes, without the terminating zero; empty when not valid.
    const QByteArray& address() const { return address_; }

    // Fills |address| and |length| for bind() or connect(); false when not valid.
    bool fill(sockaddr_un* address, socklen_t* length) const;

    // Longest address a socket address holds.
    static constexpr size_t kMaxLength = sizeof(sockaddr_un::sun_path) - 1;

private:
    int folder_fd_ = -1;
    QByteArray address_;
    QString error_;
};

// The name under which QLocalServer and QLocalSocket reach the socket |name|: a path, or a bare
// name that is placed in the temporary folder as Qt would place it. The result is short whatever
// the depth of the folder; |holder| receives what it needs (a descriptor of the folder) and must
// live as long as the name is used, the server's whole life included (closing it removes the
// socket by that name). Empty, with the reason logged by the caller from |holder|, when the
// name cannot fit.
QString shortLocalServerName(const QString& name, std::unique_ptr<LocalSocketAddress>* holder);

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
