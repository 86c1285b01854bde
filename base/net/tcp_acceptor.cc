#include "base/net/tcp_acceptor.h"

#include "base/logging.h"

#include <asio/ip/v6_only.hpp>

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

} // namespace base
