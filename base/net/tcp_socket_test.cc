#include "base/net/tcp_socket.h"

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

namespace base {
namespace {

// Two connected sockets on 127.0.0.1.
struct SocketPair
{
    SocketPair()
    {
        asio::ip::tcp::acceptor acceptor(io_context,
                                         { asio::ip::make_address("127.0.0.1"), 0 });
        near.connect(acceptor.local_endpoint());
        acceptor.accept(far);
    }

    // Waits (bounded) until |near| has something to read or its end; false when it never does.
    bool nearReadable()
    {
        pollfd watch = { near.native_handle(), POLLIN, 0 };
        return ::poll(&watch, 1, 30000) == 1;
    }

    asio::io_context io_context;
    asio::ip::tcp::socket near{ io_context };
    asio::ip::tcp::socket far{ io_context };
};

TEST(TcpSocketTest, PeekTellsThePeersEndWithoutTakingItsBytes)
{
    enum class Far
    {
        SILENT,
        SENDS,
        CLOSES,
        RESETS
    };
    struct Case
    {
        const char* name;
        Far far;
        PeerEnd expected;
        int expected_errno;
    } const cases[] = {
        { "silent", Far::SILENT, PeerEnd::WAIT, 0 },
        { "sends a byte", Far::SENDS, PeerEnd::DATA, 0 },
        { "closes", Far::CLOSES, PeerEnd::CLOSED, 0 },
        { "resets", Far::RESETS, PeerEnd::FAILED, ECONNRESET },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        switch (c.far)
        {
            case Far::SILENT:
                break;
            case Far::SENDS:
                asio::write(pair.far, asio::buffer("x", 1));
                break;
            case Far::CLOSES:
                pair.far.close();
                break;
            case Far::RESETS:
                pair.far.set_option(asio::socket_base::linger(true, 0));
                pair.far.close();
                break;
        }
        if (c.far != Far::SILENT)
            ASSERT_TRUE(pair.nearReadable());

        std::error_code error;
        EXPECT_EQ(peekPeerEnd(pair.near, &error), c.expected);
        EXPECT_EQ(error.value(), c.expected_errno);
        if (c.far == Far::SENDS)
        {
            // The byte is still there for the read that follows.
            char byte = 0;
            EXPECT_EQ(::recv(pair.near.native_handle(), &byte, 1, MSG_DONTWAIT), 1);
            EXPECT_EQ(byte, 'x');
        }
    }
}

TEST(TcpSocketTest, MovedSocketKeepsTheConnectionAndTheOldOneLetsGo)
{
    SocketPair pair;
    asio::io_context other;
    std::error_code error;
    std::shared_ptr<asio::ip::tcp::socket> moved =
        moveToIoContext(pair.near, other, true, &error);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(error);
    EXPECT_FALSE(pair.near.is_open());
    ASSERT_TRUE(moved->is_open());
    EXPECT_EQ(&moved->get_executor().context(), &other);

    asio::write(*moved, asio::buffer("ab", 2));
    char received[2] = {};
    asio::read(pair.far, asio::buffer(received, 2));
    EXPECT_EQ(std::string(received, 2), "ab");

    // A socket that is not open has nothing to hand over and stays as it is.
    asio::ip::tcp::socket closed(pair.io_context);
    EXPECT_FALSE(moveToIoContext(closed, other, true, &error));
    EXPECT_FALSE(error);
}

} // namespace
} // namespace base
