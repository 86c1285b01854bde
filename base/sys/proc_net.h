// Who owns a TCP socket of this machine: the kernel's socket tables (/proc/net/tcp and tcp6),
// the socket inode of each process's open descriptors and the process's executable. The
// service uses it to name the program that holds a port it cannot bind, and to learn which
// process (and which user) sits at the other end of a loopback connection it accepted.
//
// Reading another user's descriptors needs root (the service runs as root); for other callers
// only their own processes are found. Every call reads the tables afresh and blocks briefly.
// Stateless; callable from any thread.

#ifndef BASE_SYS_PROC_NET_H
#define BASE_SYS_PROC_NET_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace base::sys {

// One row of a socket table. Addresses are IPv4 in host byte order (127.0.0.1 = 0x7F000001);
// an IPv6 row is kept only when its addresses are IPv4-mapped.
struct TcpSocketEntry
{
    uint32_t local_address = 0;
    uint16_t local_port = 0;
    uint32_t remote_address = 0;
    uint16_t remote_port = 0;
    uint32_t state = 0;  // The kernel's TCP state: 0x01 established, 0x0A listen.
    uint32_t uid = 0;    // The user that created the socket.
    uint64_t inode = 0;  // 0 for sockets in TIME_WAIT, which no process owns any more.

    bool operator==(const TcpSocketEntry& other) const = default;
};

constexpr uint32_t kTcpStateEstablished = 0x01;
constexpr uint32_t kTcpStateListen = 0x0A;

// Rows of the text of /proc/net/tcp or /proc/net/tcp6. The header line and any line that does
// not read completely are skipped.
QList<TcpSocketEntry> parseTcpTable(const QByteArray& text);

// The rows of both tables of this machine.
QList<TcpSocketEntry> tcpTable();

// The process holding the socket with |inode| open; nullopt when none can be seen.
std::optional<int64_t> processOfSocketInode(uint64_t inode);

// The process listening on IPv4 TCP |port| and the socket's user; nullopt when nothing listens
// or its process cannot be seen.
struct SocketOwner
{
    int64_t pid = -1;
    uint32_t uid = 0;
};
std::optional<SocketOwner> tcpListenerOwner(uint16_t port);

// The owner of the connection whose own end is |local_address|:|local_port| and whose other
// end is |remote_address|:|remote_port| (host byte order). For a loopback connection accepted
// here, pass the peer's address and port as the local pair.
std::optional<SocketOwner> tcpConnectionOwner(uint32_t local_address, uint16_t local_port,
                                              uint32_t remote_address, uint16_t remote_port);

// The executable of process |pid| (/proc/<pid>/exe, without a trailing " (deleted)"); empty
// when it cannot be read.
QString processImagePath(int64_t pid);

// The command line of process |pid|, the program first (/proc/<pid>/cmdline); empty when it
// cannot be read or the process has none (a kernel thread).
QStringList processCommandLine(int64_t pid);

// Whether the other end of a TCP connection this process accepted, seen here as
// |local_address|:|local_port| <- |peer_address|:|peer_port| (host byte order, IPv4), is a socket
// of this very process. Only this process's descriptors are read.
bool isTcpPeerInThisProcess(uint32_t local_address, uint16_t local_port, uint32_t peer_address,
                            uint16_t peer_port);

// Whether the other end of this process's loopback connection from 127.0.0.1:|local_port| to
// 127.0.0.1:|peer_port| is held by process |peer_pid|. The other end's socket must be among
// the process's descriptors; a connection the process has not accepted yet counts through its
// listening socket. When the process's descriptors cannot be read (it runs as root), both the
// connection's and the port's listening socket must belong to the user owning the process.
bool isLocalTcpPeerOwnedByProcess(uint16_t local_port, uint16_t peer_port, int64_t peer_pid);

// The same for the running service |service_name| of the service manager; false when it is not
// running. Blocks briefly (reads the socket tables and the service's status).
bool isLocalTcpPeerOwnedByService(uint16_t local_port, uint16_t peer_port, const QString& service_name);

// Whether process |pid| listens on loopback (or any-address) TCP |port|. When its descriptors
// cannot be read (another user's process), the listening socket must belong to the process's
// user.
bool isTcpListenerOwnedByProcess(uint16_t port, int64_t pid);

// A process and its command line, the program first.
struct ProcessCommandLine
{
    int64_t pid = 0;
    QStringList arguments;
};

// The processes of user |uid| that run the file |executable|. Where a process's executable
// cannot be read (another user's process), the first word of its command line must name that
// file, or, when it is a relative path, a file of the same name.
QList<ProcessCommandLine> processesOfExecutable(const QString& executable, uint32_t uid);

// True when user |uid| belongs to |group|, as primary group or as a member.
bool isUserInGroup(uint32_t uid, const QString& group);

} // namespace base::sys

#endif // BASE_SYS_PROC_NET_H
