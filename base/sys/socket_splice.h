// A kernel pipe that moves bytes from one connected socket to another without copying them
// through user memory (splice(2)). The relay uses one per direction of a pair that carries a
// bulk stream. Both sockets must be in non-blocking mode; every call returns at once.
// Used from one thread at a time. drain() blocks SIGPIPE on its thread, so that a peer that has
// gone fails the call with EPIPE instead of ending the process.

#ifndef BASE_SYS_SOCKET_SPLICE_H
#define BASE_SYS_SOCKET_SPLICE_H

#include <cstddef>

namespace base::sys {

class SocketSplice
{
public:
    enum class Result
    {
        MOVED,        // Some bytes moved; call again.
        WOULD_BLOCK,  // Nothing to take or no room: wait until the socket is ready.
        END,          // The source socket reached the end of its stream.
        FAILED        // An error; |error()| holds errno.
    };

    SocketSplice() = default;
    ~SocketSplice();

    // Makes the pipe; false (errno in error()) when the process has no descriptors left.
    bool open();
    bool isOpen() const { return read_fd_ >= 0; }

    // Takes up to |max_bytes| from |socket_fd| into the pipe; |*moved| gets the count.
    Result fill(int socket_fd, size_t max_bytes, size_t* moved);
    // Gives what the pipe holds to |socket_fd|; |*moved| gets the count.
    Result drain(int socket_fd, size_t* moved);

    // Bytes in the pipe, taken but not yet given.
    size_t pending() const { return pending_; }
    int error() const { return error_; }

    // The pipe's capacity that open() asks for.
    static constexpr size_t kPipeSize = 256 * 1024;

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
    size_t pending_ = 0;
    int error_ = 0;

    SocketSplice(const SocketSplice&) = delete;
    SocketSplice& operator=(const SocketSplice&) = delete;
};

// Bytes written to the connected TCP socket |socket| that its peer has not acknowledged yet, the
// unsent ones included; -1 when the socket cannot tell. Zero once the peer's end holds all.
long unacknowledgedBytes(int socket);

} // namespace base::sys

#endif // BASE_SYS_SOCKET_SPLICE_H
