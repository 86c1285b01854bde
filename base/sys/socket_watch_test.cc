#include "base/sys/socket_watch.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace base::sys {
namespace {

template <typename Predicate>
bool runUntil(asio::io_context& io_context, Predicate done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        io_context.run_one_for(std::chrono::milliseconds(50));
    return done();
}

// Runs every handler that is ready, a bounded number of rounds.
void drain(asio::io_context& io_context)
{
    for (int i = 0; i < 100; ++i)
    {
        if (io_context.poll() == 0)
            return;
    }
}

class SocketWatchTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_), 0);
    }

    void TearDown() override
    {
        close(fds_[0]);
        close(fds_[1]);
    }

    void send(const char* text)
    {
        ssize_t length = static_cast<ssize_t>(strlen(text));
        ASSERT_EQ(write(fds_[1], text, static_cast<size_t>(length)), length);
    }

    asio::io_context io_context_;
    // Keeps the context from stopping whenever it runs out of outstanding work.
    asio::executor_work_guard<asio::io_context::executor_type> work_ =
        asio::make_work_guard(io_context_);
    int fds_[2] = { -1, -1 };
};

TEST_F(SocketWatchTest, ReportsReadAgainWhileTheOwnerLeavesDataUnread)
{
    SocketWatch watch(io_context_, fds_[0]);
    ASSERT_TRUE(watch.isValid());

    std::string received;
    watch.arm(QSocketNotifier::Read, [&]()
    {
        char byte;
        if (read(fds_[0], &byte, 1) == 1)
            received.push_back(byte);
    });

    send("abcdefgh");
    ASSERT_TRUE(runUntil(io_context_, [&] { return received.size() == 8; }));
    EXPECT_EQ(received, "abcdefgh");

    // Drained: the watch is back to waiting for an edge, and the next data produces one.
    drain(io_context_);
    EXPECT_EQ(received.size(), 8u);
    send("xyz");
    ASSERT_TRUE(runUntil(io_context_, [&] { return received.size() == 11; }));
    EXPECT_EQ(received, "abcdefghxyz");
}

TEST_F(SocketWatchTest, ArmingATypeThatIsAlreadyReadyReports)
{
    // Edge-triggered waits never report a state that is already there; a notifier that Qt
    // disables and enables again must still fire.
    struct Case
    {
        QSocketNotifier::Type type;
        bool with_data;
    } const cases[] = {
        { QSocketNotifier::Write, false },
        { QSocketNotifier::Read, true },
    };

    for (const Case& test_case : cases)
    {
        SCOPED_TRACE(static_cast<int>(test_case.type));
        if (test_case.with_data)
            send("unread");

        SocketWatch watch(io_context_, fds_[0]);
        ASSERT_TRUE(watch.isValid());

        int reports = 0;
        std::function<void()> once = [&]()
        {
            ++reports;
            watch.disarm(test_case.type);
        };
        for (int round = 1; round <= 3; ++round)
        {
            watch.arm(test_case.type, once);
            ASSERT_TRUE(runUntil(io_context_, [&] { return reports == round; }));
            EXPECT_FALSE(watch.isArmed(test_case.type));
        }
        drain(io_context_);
        EXPECT_EQ(reports, 3);
    }
}

TEST_F(SocketWatchTest, ArmingNeverReportsInline)
{
    send("ready");
    SocketWatch watch(io_context_, fds_[0]);
    int reports = 0;
    watch.arm(QSocketNotifier::Read, [&]() { ++reports; watch.disarm(QSocketNotifier::Read); });
    EXPECT_EQ(reports, 0);
    ASSERT_TRUE(runUntil(io_context_, [&] { return reports == 1; }));
}

TEST_F(SocketWatchTest, CallbackMayDestroyTheWatch)
{
    auto watch = std::make_unique<SocketWatch>(io_context_, fds_[0]);
    int reports = 0;
    watch->arm(QSocketNotifier::Read, [&]()
    {
        ++reports;
        watch.reset();
    });
    watch->arm(QSocketNotifier::Write, [&]() { ++reports; });

    send("left unread");
    ASSERT_TRUE(runUntil(io_context_, [&] { return watch == nullptr; }));
    drain(io_context_);
    // The write report may come first; nothing reports after the watch is gone.
    EXPECT_LE(reports, 2);

    // The socket is still open and usable: the watch never owned it.
    char buffer[32];
    EXPECT_EQ(read(fds_[0], buffer, sizeof(buffer)), 11);
}

TEST_F(SocketWatchTest, DisarmedTypeStaysQuiet)
{
    SocketWatch watch(io_context_, fds_[0]);
    int reads = 0;
    watch.arm(QSocketNotifier::Read, [&]() { ++reads; });
    watch.disarm(QSocketNotifier::Read);
    EXPECT_FALSE(watch.isArmed(QSocketNotifier::Read));

    send("data");
    drain(io_context_);
    io_context_.run_one_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reads, 0);
}

TEST(SocketWatchTcpTest, ExceptionReportsUrgentDataOnly)
{
    // The sockets belong to a context of their own: a descriptor can be in one reactor once.
    asio::io_context socket_context;
    asio::ip::tcp::acceptor acceptor(
        socket_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::ip::tcp::socket client(socket_context);
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();

    asio::io_context io_context;
    auto work = asio::make_work_guard(io_context);
    SocketWatch watch(io_context, server.native_handle());
    ASSERT_TRUE(watch.isValid());

    int reads = 0;
    int exceptions = 0;
    watch.arm(QSocketNotifier::Read, [&]()
    {
        ++reads;
        char buffer[16];
        [[maybe_unused]] ssize_t ignored = recv(server.native_handle(), buffer, sizeof(buffer), 0);
    });
    watch.arm(QSocketNotifier::Exception, [&]()
    {
        ++exceptions;
        char byte;
        [[maybe_unused]] ssize_t ignored = recv(server.native_handle(), &byte, 1, MSG_OOB);
    });

    ASSERT_EQ(::send(client.native_handle(), "plain", 5, 0), 5);
    ASSERT_TRUE(runUntil(io_context, [&] { return reads >= 1; }));
    EXPECT_EQ(exceptions, 0);

    ASSERT_EQ(::send(client.native_handle(), "!", 1, MSG_OOB), 1);
    ASSERT_TRUE(runUntil(io_context, [&] { return exceptions >= 1; }));
}

TEST_F(SocketWatchTest, SecondWatchOfOneSocketIsRefusedAndLeavesTheFirstWorking)
{
    SocketWatch first(io_context_, fds_[0]);
    ASSERT_TRUE(first.isValid());

    int second_reports = 0;
    {
        SocketWatch second(io_context_, fds_[0]);
        EXPECT_FALSE(second.isValid());
        EXPECT_NE(second.error(), 0);
        second.arm(QSocketNotifier::Read, [&]() { ++second_reports; });
    }

    int first_reports = 0;
    first.arm(QSocketNotifier::Read, [&]()
    {
        ++first_reports;
        first.disarm(QSocketNotifier::Read);
    });
    send("x");
    ASSERT_TRUE(runUntil(io_context_, [&] { return first_reports == 1; }));
    drain(io_context_);
    EXPECT_EQ(second_reports, 0);
}

} // namespace
} // namespace base::sys
