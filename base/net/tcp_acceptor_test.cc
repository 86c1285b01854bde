#include "base/net/tcp_acceptor.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <poll.h>
#include <sys/socket.h>

namespace base {
namespace {

TEST(AcceptLoopTest, NothingStartedBeforeStopReachesTheHandler)
{
    asio::io_context io_context;
    asio::ip::tcp::acceptor acceptor(io_context);
    const asio::ip::tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
    ASSERT_FALSE(openAcceptor(acceptor, any, false, "test."));
    const asio::ip::tcp::endpoint listening = acceptor.local_endpoint();

    std::optional<uint16_t> accepted_peer_port;
    int accepted = 0;
    AcceptLoop loop(acceptor, [&](asio::ip::tcp::socket socket) {
        ++accepted;
        std::error_code error_code;
        accepted_peer_port = socket.remote_endpoint(error_code).port();
    });

    loop.start();
    loop.stop();
    // The accept started before stop() takes this connection and drops it.
    asio::ip::tcp::socket first(io_context);
    first.connect(listening);
    loop.accept();
    asio::ip::tcp::socket second(io_context);
    second.connect(listening);

    for (int i = 0; i < 1000 && accepted == 0; ++i)
        io_context.run_one_for(std::chrono::seconds(10));
    ASSERT_EQ(accepted, 1);
    EXPECT_EQ(accepted_peer_port, second.local_endpoint().port());

    // The dropped connection was closed (its completion ran before the second one): its peer
    // reads the end of the stream.
    pollfd watch = { first.native_handle(), POLLIN, 0 };
    ASSERT_EQ(::poll(&watch, 1, 30000), 1);
    char byte = 0;
    EXPECT_EQ(::recv(first.native_handle(), &byte, 1, MSG_DONTWAIT), 0);
}

} // namespace
} // namespace base
