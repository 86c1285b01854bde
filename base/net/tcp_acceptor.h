// The listening side every TCP listener of the suite shares: openAcceptor() opens the socket in
// the steps each takes, and AcceptLoop keeps it accepting through failures.

#ifndef BASE_NET_TCP_ACCEPTOR_H
#define BASE_NET_TCP_ACCEPTOR_H

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>

namespace base {

// Opens |acceptor| in steps: open, the options (reuse-address, and dual stack where asked), bind,
// listen with the system's backlog. A failing step is logged at ERROR as "<name>open failed:",
// "<name>set_option failed:", "<name>bind failed:" or "<name>listen failed:" with the error, and
// leaves the acceptor closed.
// |dual_stack| takes IPv4 peers on an IPv6 socket whatever the system default says.
// |log_name| starts each failure line (for example "acceptor::").
std::error_code openAcceptor(asio::ip::tcp::acceptor& acceptor,
                             const asio::ip::tcp::endpoint& endpoint, bool dual_stack,
                             const char* log_name);

// Keeps an open acceptor accepting. accept() starts one accept; the socket it brings goes to the
// handler, which calls accept() again once it has dealt with it. A failed accept (out of
// descriptors or buffers, for one) is logged at ERROR as "Error while accepting connection:" with
// the error and tried again after retryDelay(), for as long as the acceptor stays open: a
// listener never gives up for good. Once the loop is destroyed nothing outstanding reaches the
// handler. Lives on the acceptor's thread.
class AcceptLoop
{
public:
    using Handler = std::function<void(asio::ip::tcp::socket socket)>;

    // |acceptor| must outlive the loop.
    AcceptLoop(asio::ip::tcp::acceptor& acceptor, Handler handler);
    ~AcceptLoop();

    // Accepts with the failures of an earlier listening forgotten.
    void start();
    void accept();
    // Drops what is outstanding: no accept or retry started so far reaches the handler any more.
    // The owner closes the acceptor; accept() and start() work again afterwards.
    void stop();

    // The wait before accepting again after |errors_in_a_row| failed accepts (1 or more), so that
    // the system gets time instead of a spinning listener: 100 ms, doubling with each failure up to
    // 3.2 s.
    static std::chrono::milliseconds retryDelay(int errors_in_a_row);

    // A client's port forwarding carries that client's rights, not this process's: a connection
    // from one of this process's own forwarding ports is closed with a WARNING naming the port, and
    // true returned. False for every other peer.
    static bool refuseForwardingPeer(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& peer);

private:
    void onAccept(const std::error_code& error_code, asio::ip::tcp::socket socket);

    asio::ip::tcp::acceptor& acceptor_;
    Handler handler_;
    asio::steady_timer retry_timer_;
    int error_count_ = 0;
    // Replaced by stop() and expired with the loop; every completion checks the one it started with.
    std::shared_ptr<int> alive_;
};

} // namespace base

#endif // BASE_NET_TCP_ACCEPTOR_H
