#include "host/tools/client_session_port_forwarding.h"

#include "base/proto_helpers.h"
#include "base/testing/test_support.h"
#include "host/testing/tool_session_fixture.h"
#include "proto/port_forwarding.pb.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace host {
namespace {

using base::testing::waitUntil;
using namespace std::chrono_literals;

constexpr uint32_t kPortForwarding = proto::peer::SESSION_TYPE_PORT_FORWARDING;

// A TCP echo server on 127.0.0.1 with its own thread. It serves one connection at a time and
// tells when that connection was closed by the other side; it can also close it itself.
class EchoServer
{
public:
    EchoServer()
        : acceptor_(io_context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          socket_(io_context_)
    {
        acceptor_.async_accept(socket_, [this](const std::error_code& error) {
            if (!error)
            {
                accepted_ = true;
                read();
            }
        });
        thread_ = std::thread([this]() { io_context_.run(); });
    }

    ~EchoServer()
    {
        asio::post(io_context_, [this]() {
            std::error_code ignored;
            acceptor_.close(ignored);
            socket_.close(ignored);
        });
        io_context_.stop();
        thread_.join();
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    bool accepted() const { return accepted_; }
    bool peerClosed() const { return peer_closed_; }

    void closeConnection()
    {
        asio::post(io_context_, [this]() {
            std::error_code ignored;
            socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            socket_.close(ignored);
        });
    }

private:
    void read()
    {
        socket_.async_read_some(asio::buffer(buffer_), [this](const std::error_code& error, size_t size) {
            if (error)
            {
                if (error != asio::error::operation_aborted)
                    peer_closed_ = true;
                return;
            }
            asio::async_write(socket_, asio::buffer(buffer_.data(), size),
                              [this](const std::error_code& error, size_t) {
                                  if (!error)
                                      read();
                              });
        });
    }

    asio::io_context io_context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket socket_;
    std::array<char, 16384> buffer_;
    std::atomic_bool accepted_{ false };
    std::atomic_bool peer_closed_{ false };
    std::thread thread_;
};

// A target on 127.0.0.1 that takes what it is sent slowly, on a thread of its own, until it has
// |expected| bytes or the connection ends: small reads with a pause after each, or, with
// |bytes_per_second|, reads that keep to about that pace.
class SlowTarget
{
public:
    explicit SlowTarget(size_t expected, size_t bytes_per_second = 0)
        : acceptor_(io_context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          expected_(expected),
          bytes_per_second_(bytes_per_second)
    {
        // Small socket buffers, so what the target has not taken waits in the host, not in
        // the kernel.
        acceptor_.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
        thread_ = std::thread([this]() { run(); });
    }

    ~SlowTarget()
    {
        stop_ = true;
        std::error_code ignored;
        // A connection of its own ends a wait for one; shutting the connection down ends a
        // wait for bytes.
        asio::ip::tcp::socket poke(io_context_);
        if (!accepted_)
            poke.connect(acceptor_.local_endpoint(), ignored);
        waitUntil([&]() { return accepted_.load(); }, 20s);
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        thread_.join();
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Until then the target accepts and reads nothing; its pace counts from here.
    void holdUntilReleased() { held_ = true; }
    void release() { held_ = false; }
    // Valid once done() is true.
    const QByteArray& received() const { return received_; }
    bool done() const { return done_; }

private:
    void run()
    {
        std::error_code error;
        acceptor_.accept(socket_, error);
        accepted_ = true;
        while (held_ && !stop_)
            std::this_thread::sleep_for(1ms);
        std::array<char, 4096> buffer;
        const auto start = std::chrono::steady_clock::now();
        // Bounded by the bytes expected and by the session: a closed connection ends it.
        while (!error && !stop_ && static_cast<size_t>(received_.size()) < expected_)
        {
            const size_t size = socket_.read_some(asio::buffer(buffer), error);
            received_.append(buffer.data(), static_cast<qsizetype>(size));
            if (bytes_per_second_ == 0)
            {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            // Not ahead of the pace: the next read waits until the bytes so far are due.
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(static_cast<int64_t>(received_.size()) * 1000000 /
                                                  static_cast<int64_t>(bytes_per_second_)));
        }
        done_ = true;
    }

    asio::io_context io_context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket socket_{ io_context_ };
    const size_t expected_;
    const size_t bytes_per_second_;
    QByteArray received_;
    std::atomic_bool stop_{ false };
    std::atomic_bool held_{ false };
    std::atomic_bool accepted_{ false };
    std::atomic_bool done_{ false };
    std::thread thread_;
};

// Shortens the keep-alive of every channel made while it exists (the host's and the client's),
// and optionally how long a held-back session waits for a target that reads nothing.
class ShortTimes
{
public:
    explicit ShortTimes(std::chrono::milliseconds keep_alive,
                        std::chrono::milliseconds stall = ClientSessionPortForwarding::kMaxTargetStall)
    {
        base::TcpChannel::setDefaultKeepAliveIntervalForTesting(keep_alive);
        ClientSessionPortForwarding::setMaxTargetStallForTesting(stall);
    }
    ~ShortTimes()
    {
        base::TcpChannel::setDefaultKeepAliveIntervalForTesting(base::TcpChannel::kKeepAliveInterval);
        ClientSessionPortForwarding::setMaxTargetStallForTesting(
            ClientSessionPortForwarding::kMaxTargetStall);
    }
};

std::vector<proto::port_forwarding::HostToClient> replies(const testing::TestClient& client)
{
    std::vector<proto::port_forwarding::HostToClient> result;
    for (const QByteArray& buffer : client.messages())
    {
        proto::port_forwarding::HostToClient message;
        EXPECT_TRUE(message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())));
        result.push_back(message);
    }
    return result;
}

QByteArray receivedData(const testing::TestClient& client)
{
    QByteArray data;
    for (const proto::port_forwarding::HostToClient& reply : replies(client))
    {
        if (reply.has_data())
            data.append(reply.data().data().data(), static_cast<qsizetype>(reply.data().data().size()));
    }
    return data;
}

bool hasSuccess(const testing::TestClient& client)
{
    for (const proto::port_forwarding::HostToClient& reply : replies(client))
    {
        if (reply.has_result() && reply.result().error_code() == proto::port_forwarding::Result::SUCCESS)
            return true;
    }
    return false;
}

class ClientSessionPortForwardingTest : public testing::ToolSessionTest
{
protected:
    // A client whose forwarding to the echo server is established and started.
    std::unique_ptr<testing::TestClient> forward(const std::string& host)
    {
        std::unique_ptr<testing::TestClient> client = connect(kPortForwarding);
        client->send(testing::portForwardingRequest(host, echo_.port()));
        EXPECT_TRUE(waitUntil([&]() { return hasSuccess(*client); }, 20s));
        client->send(testing::portForwardingStart());
        return client;
    }

    EchoServer echo_;
};

TEST_F(ClientSessionPortForwardingTest, OneMebibyteRoundTripsThroughTheHostToTheLoopback)
{
    // No remote host: the host itself at 127.0.0.1.
    std::unique_ptr<testing::TestClient> client = forward(std::string());
    ASSERT_TRUE(hasSuccess(*client));
    ASSERT_TRUE(waitUntil([&]() { return echo_.accepted(); }, 20s));

    QByteArray sent;
    for (int chunk = 0; chunk < 128; ++chunk)
    {
        QByteArray data(8192, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((chunk * 31 + i * 7) & 0xFF);
        sent.append(data);
        client->send(testing::portForwardingData(data));
    }
    ASSERT_TRUE(waitUntil([&]() { return receivedData(*client).size() >= sent.size(); }, 30s));
    EXPECT_TRUE(receivedData(*client) == sent);
}

TEST_F(ClientSessionPortForwardingTest, FaultyRequestsEndTheSessionWithoutAResult)
{
    struct Case
    {
        const char* name;
        std::vector<QByteArray> messages;
    } const cases[] = {
        { "port 0", { testing::portForwardingRequest("127.0.0.1", 0) } },
        { "port 65536", { testing::portForwardingRequest("127.0.0.1", 65536) } },
        { "nothing listens", { testing::portForwardingRequest("127.0.0.1", testing::freeLocalPort()) } },
        { "name does not resolve", { testing::portForwardingRequest("no-such-host.invalid", 80) } },
        { "start before the result", { testing::portForwardingStart() } },
        { "data before start", { testing::portForwardingData("x") } },
        { "not a message", { QByteArray("\xff\xff\xff", 3) } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<testing::TestClient> client = connect(kPortForwarding);
        for (const QByteArray& message : c.messages)
            client->send(message);
        EXPECT_TRUE(client->waitForError(20s));
        EXPECT_FALSE(hasSuccess(*client));
    }
}

TEST_F(ClientSessionPortForwardingTest, SecondRequestEndsTheSession)
{
    std::unique_ptr<testing::TestClient> client = forward("127.0.0.1");
    ASSERT_TRUE(hasSuccess(*client));
    client->send(testing::portForwardingRequest("127.0.0.1", echo_.port()));
    EXPECT_TRUE(client->waitForError(20s));
    EXPECT_TRUE(waitUntil([&]() { return echo_.peerClosed(); }, 20s));
}

TEST_F(ClientSessionPortForwardingTest, TargetClosingEndsTheClientsChannel)
{
    std::unique_ptr<testing::TestClient> client = forward("127.0.0.1");
    ASSERT_TRUE(hasSuccess(*client));
    client->send(testing::portForwardingData("ping"));
    ASSERT_TRUE(waitUntil([&]() { return receivedData(*client) == "ping"; }, 20s));

    echo_.closeConnection();
    EXPECT_TRUE(client->waitForError(20s));
}

TEST_F(ClientSessionPortForwardingTest, ClientLeavingClosesTheTargetConnection)
{
    std::unique_ptr<testing::TestClient> client = forward("127.0.0.1");
    ASSERT_TRUE(hasSuccess(*client));
    client.reset();
    EXPECT_TRUE(waitUntil([&]() { return echo_.peerClosed(); }, 20s));
}

TEST_F(ClientSessionPortForwardingTest, SlowTargetGetsAStreamPastTheCapWholeAndInOrder)
{
    // A client that sends everything at once, far more than the host may hold for the target.
    const size_t total = ClientSessionPortForwarding::kMaxQueuedBytes + 8 * 1024 * 1024;
    SlowTarget target(total);

    std::unique_ptr<testing::TestClient> client = connect(kPortForwarding);
    client->send(testing::portForwardingRequest("127.0.0.1", target.port()));
    ASSERT_TRUE(waitUntil([&]() { return hasSuccess(*client); }, 20s));
    client->send(testing::portForwardingStart());

    QByteArray sent;
    sent.reserve(static_cast<qsizetype>(total));
    for (size_t chunk = 0; static_cast<size_t>(sent.size()) < total; ++chunk)
    {
        QByteArray data(64 * 1024, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((chunk * 131 + static_cast<size_t>(i) * 7 + i / 251) & 0xFF);
        sent.append(data);
        client->send(testing::portForwardingData(data));
    }

    ASSERT_TRUE(waitUntil([&]() { return target.done(); }, 120s));
    EXPECT_EQ(target.received().size(), sent.size());
    EXPECT_TRUE(target.received() == sent);
    EXPECT_FALSE(client->waitForError(0ms));
}

TEST_F(ClientSessionPortForwardingTest, TargetThatNeverReadsHoldsTheClientBack)
{
    // A listener that never accepts: the connection completes in its backlog and nobody reads.
    asio::io_context io_context;
    asio::ip::tcp::acceptor silent(io_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));

    testing::LogLines log;
    std::unique_ptr<testing::TestClient> client = connect(kPortForwarding);
    client->send(testing::portForwardingRequest("127.0.0.1", silent.local_endpoint().port()));
    ASSERT_TRUE(waitUntil([&]() { return hasSuccess(*client); }, 20s));
    client->send(testing::portForwardingStart());

    // The cap plus more than the loopback's socket buffers can take.
    const QByteArray chunk(64 * 1024, 'x');
    const size_t chunks = (ClientSessionPortForwarding::kMaxQueuedBytes + 24 * 1024 * 1024) / chunk.size();
    for (size_t i = 0; i < chunks; ++i)
        client->send(testing::portForwardingData(chunk));
    // The host stops taking data from the client at its bound; the rest waits on the client's
    // side instead of in the service.
    EXPECT_TRUE(waitUntil([&]() { return log.contains("the client waits"); }, 60s));
    EXPECT_FALSE(client->waitForError(0ms));
    EXPECT_FALSE(log.contains("The target does not read:"));
}

// A target that reads about 768 KiB a second keeps the client held back for long stretches, far
// longer than the keep-alive interval (shortened here to 2 s, so the stream lasts some seven of
// them; a shorter one would end a channel whose peer a loaded machine leaves unscheduled for
// that long, which is not what is tested here). The tunnel stays: neither end takes the held-back time for a dead link, and every byte
// reaches the target in order. The target starts reading only once the client is held back: a
// client slowed by a loaded machine would otherwise send no faster than the target reads and
// the kernel's buffers take in.
TEST_F(ClientSessionPortForwardingTest, TargetReadingSlowlyKeepsItsTunnelPastTheKeepAlive)
{
    ShortTimes times(2s);
    const size_t total = 10 * 1024 * 1024;
    SlowTarget target(total, 768 * 1024);
    target.holdUntilReleased();

    std::unique_ptr<testing::TestClient> client = connect(kPortForwarding);
    client->send(testing::portForwardingRequest("127.0.0.1", target.port()));
    ASSERT_TRUE(waitUntil([&]() { return hasSuccess(*client); }, 20s));
    client->send(testing::portForwardingStart());

    testing::LogLines log;
    QByteArray sent;
    sent.reserve(static_cast<qsizetype>(total));
    for (size_t chunk = 0; static_cast<size_t>(sent.size()) < total; ++chunk)
    {
        QByteArray data(64 * 1024, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((chunk * 131 + static_cast<size_t>(i) * 7 + i / 251) & 0xFF);
        sent.append(data);
        client->send(testing::portForwardingData(data));
    }
    ASSERT_TRUE(waitUntil([&]() { return log.contains("the client waits"); }, 60s));
    target.release();

    ASSERT_TRUE(waitUntil([&]() { return target.done() || client->waitForError(0ms); }, 120s));
    EXPECT_FALSE(client->waitForError(0ms)) << static_cast<int>(client->error());
    EXPECT_EQ(target.received().size(), sent.size());
    EXPECT_TRUE(target.received() == sent);
}

// A target that takes nothing at all while the client is held back ends the session after the
// session's own bound, with its own words, not as a dead link.
TEST_F(ClientSessionPortForwardingTest, TargetThatStopsReadingEndsTheSessionAfterItsBound)
{
    // The session is held back for more than two keep-alive intervals before its bound ends it;
    // an interval shorter than a loaded machine can leave a thread unscheduled would end the
    // sign-in instead.
    ShortTimes times(2s, 5s);
    asio::io_context io_context;
    asio::ip::tcp::acceptor silent(io_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));

    testing::LogLines log;
    std::unique_ptr<testing::TestClient> client = connect(kPortForwarding);
    client->send(testing::portForwardingRequest("127.0.0.1", silent.local_endpoint().port()));
    ASSERT_TRUE(waitUntil([&]() { return hasSuccess(*client); }, 20s));
    client->send(testing::portForwardingStart());

    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 256; ++i)
        client->send(testing::portForwardingData(chunk));
    EXPECT_TRUE(client->waitForError(60s));
    EXPECT_TRUE(log.contains("The target does not read:"));
    EXPECT_FALSE(log.contains("SOCKET_TIMEOUT"));
}

} // namespace
} // namespace host
