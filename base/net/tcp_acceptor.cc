#include "base/net/tcp_acceptor.h"

#include "base/logging.h"
#include "base/net/own_sockets.h"

#include <asio/ip/v6_only.hpp>

#include <algorithm>
#include <string>

namespace base {

namespace {

// One word, as the log line has always read ("acceptor::bind failed:").
std::string failureText(const char* log_name, const char* step)
{
    return std::string(log_name) + step + " failed:";
}

} // namespace

std::error_code openAcceptor(asio::ip::tcp::acceptor& acceptor,
                             const asio::ip::tcp::endpoint& endpoint, bool dual_stack,
                             const char* log_name)
{
    std::error_code error_code;
    acceptor.open(endpoint.protocol(), error_code);
    if (error_code)
    {
        LOG(ERROR) << failureText(log_name, "open").c_str() << error_code;
        return error_code;
    }

    const char* step = "set_option";
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error_code);
    if (!error_code && dual_stack)
        acceptor.set_option(asio::ip::v6_only(false), error_code);
    if (!error_code)
    {
        step = "bind";
        acceptor.bind(endpoint, error_code);
    }
    if (!error_code)
    {
        step = "listen";
        acceptor.listen(asio::socket_base::max_listen_connections, error_code);
    }
    if (error_code)
    {
        LOG(ERROR) << failureText(log_name, step).c_str() << error_code;
        std::error_code ignored;
        acceptor.close(ignored);
    }
    return error_code;
}

AcceptLoop::AcceptLoop(asio::ip::tcp::acceptor& acceptor, Handler handler)
    : acceptor_(acceptor),
      handler_(std::move(handler)),
      retry_timer_(acceptor.get_executor()),
      alive_(std::make_shared<int>(0))
{
}

AcceptLoop::~AcceptLoop()
{
    alive_.reset();
    retry_timer_.cancel();
}

void AcceptLoop::start()
{
    error_count_ = 0;
    accept();
}

void AcceptLoop::accept()
{
    acceptor_.async_accept([this, weak = std::weak_ptr<int>(alive_)](
                               const std::error_code& error_code, asio::ip::tcp::socket socket) {
        if (!weak.expired())
            onAccept(error_code, std::move(socket));
    });
}

void AcceptLoop::stop()
{
    alive_ = std::make_shared<int>(0);
    retry_timer_.cancel();
}

void AcceptLoop::onAccept(const std::error_code& error_code, asio::ip::tcp::socket socket)
{
    if (error_code == asio::error::operation_aborted)
    {
        std::error_code ignored;
        socket.close(ignored);
        return;
    }

    if (error_code)
    {
        LOG(ERROR) << "Error while accepting connection:" << error_code;
        ++error_count_;

        retry_timer_.expires_after(retryDelay(error_count_));
        retry_timer_.async_wait(
            [this, weak = std::weak_ptr<int>(alive_)](const std::error_code& timer_error) {
                if (weak.expired() || timer_error || !acceptor_.is_open())
                    return;
                accept();
            });
        return;
    }

    error_count_ = 0;
    handler_(std::move(socket));
}

// static
std::chrono::milliseconds AcceptLoop::retryDelay(int errors_in_a_row)
{
    constexpr std::chrono::milliseconds kFirstDelay{ 100 };
    constexpr std::chrono::milliseconds kMaxDelay{ 3200 };
    const int doublings = std::clamp(errors_in_a_row - 1, 0, 5);
    return std::min(kFirstDelay * (1 << doublings), kMaxDelay);
}

// static
bool AcceptLoop::refuseForwardingPeer(asio::ip::tcp::socket& socket,
                                      const asio::ip::tcp::endpoint& peer)
{
    if (!own_sockets::isForwardingPeer(peer))
        return false;
    LOG(WARNING) << "Refused a connection from port" << peer.port()
                 << "of this process: it forwards a client's connection";
    std::error_code ignored;
    socket.close(ignored);
    return true;
}

} // namespace base
