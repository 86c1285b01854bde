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

// The byte at |offset| of the streams these tests send: no period a shift or a lost piece of
// the stream could hide in.
char streamByte(size_t offset)
{
    return static_cast<char>((offset * 7 + offset / 251 + offset / 65521) & 0xFF);
}

QByteArray streamBytes(size_t offset, size_t size)
{
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (size_t i = 0; i < size; ++i)
        data[static_cast<qsizetype>(i)] = streamByte(offset + i);
    return data;
}

// A target on 127.0.0.1, on a thread of its own, that serves one connection as a server whose
// answer ends with its close: it reads |upload| bytes (none: it does not wait), then sends
// |answer| bytes of the stream and closes the connection.
class AnsweringTarget
{
public:
    AnsweringTarget(size_t upload, size_t answer)
        : acceptor_(io_context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          upload_(upload),
          answer_(answer)
    {
        thread_ = std::thread([this]() { run(); });
    }

    ~AnsweringTarget()
    {
        std::error_code ignored;
        if (!accepted_)
        {
            asio::ip::tcp::socket poke(io_context_);
            poke.connect(acceptor_.local_endpoint(), ignored);
        }
        thread_.join();
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Bytes of the answer the kernel has taken so far.
    size_t written() const { return written_; }
    // The answer is sent whole and the connection closed.
    bool closed() const { return closed_; }
    // Bytes of the upload read, and whether they were the stream's.
    size_t uploaded() const { return uploaded_; }
    bool uploadIntact() const { return upload_intact_; }

private:
    void run()
    {
        std::error_code error;
        asio::ip::tcp::socket socket(io_context_);
        acceptor_.accept(socket, error);
        accepted_ = true;
        std::array<char, 64 * 1024> buffer;
        while (!error && uploaded_ < upload_)
        {
            const size_t size = socket.read_some(
                asio::buffer(buffer.data(), std::min(buffer.size(), upload_ - uploaded_)), error);
            for (size_t i = 0; i < size; ++i)
                upload_intact_ = upload_intact_ && buffer[i] == streamByte(uploaded_ + i);
            uploaded_ += size;
        }
        for (size_t offset = 0; !error && offset < answer_; offset += buffer.size())
        {
            const size_t size = std::min(buffer.size(), answer_ - offset);
            for (size_t i = 0; i < size; ++i)
                buffer[i] = streamByte(offset + i);
            asio::write(socket, asio::buffer(buffer.data(), size), error);
            if (!error)
                written_ += size;
        }
        // An orderly end right behind the last byte, as a server that answers and closes does.
        socket.close(error);
        closed_ = true;
    }

    asio::io_context io_context_;
    asio::ip::tcp::acceptor acceptor_;
    const size_t upload_;
    const size_t answer_;
    std::atomic<size_t> written_{ 0 };
    std::atomic<size_t> uploaded_{ 0 };
    std::atomic_bool upload_intact_{ true };
    std::atomic_bool accepted_{ false };
    std::atomic_bool closed_{ false };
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

// A target that sends a known stream and closes: the client gets every byte, then the end of
// the channel, whether it reads at once, is held back until the target has gone, or reads in
// steps.
TEST_F(ClientSessionPortForwardingTest, TargetThatSendsAndClosesDeliversEveryByteBeforeTheEnd)
{
    enum class Reader { FAST, PAUSED, STEPS };
    struct Case
    {
        size_t size;
        Reader reader;
    } const cases[] = {
        { 1, Reader::FAST },
        { 1, Reader::PAUSED },
        { 8193, Reader::PAUSED },
        { 1024 * 1024, Reader::FAST },
        { 1024 * 1024, Reader::PAUSED },
        // Around what the sockets' buffers hold, so that the end comes while the host still
        // holds part of the stream for a client that does not read.
        { 3 * 1024 * 1024, Reader::PAUSED },
        { 4 * 1024 * 1024 + 512 * 1024, Reader::PAUSED },
        { 6 * 1024 * 1024, Reader::PAUSED },
        { 5 * 1024 * 1024, Reader::STEPS },
        { 50 * 1000 * 1000, Reader::FAST },
        { 50 * 1000 * 1000, Reader::PAUSED },
        { 50 * 1000 * 1000, Reader::STEPS },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes, reader " << static_cast<int>(c.reader));
        AnsweringTarget target(0, c.size);
        std::unique_ptr<testing::TestClient> client = connect(kPortForwarding);
        client->send(testing::portForwardingRequest("127.0.0.1", target.port()));
        ASSERT_TRUE(waitUntil([&]() { return hasSuccess(*client); }, 20s));
        if (c.reader != Reader::FAST)
            client->setPaused(true);
        client->send(testing::portForwardingStart());

        if (c.reader == Reader::PAUSED)
        {
            // Held back until the target has closed, or (a stream larger than the sockets and
            // the host hold for a client that does not read) has sent a good part of it.
            ASSERT_TRUE(waitUntil([&]() { return target.closed() || target.written() >= 8 * 1024 * 1024; }, 60s));
            client->setPaused(false);
        }
        else if (c.reader == Reader::STEPS)
        {
            for (int step = 0; step < 10000 && !client->waitForError(0ms); ++step)
            {
                const int count = static_cast<int>(client->messages().size());
                client->setPaused(false);
                client->waitForMessages(count + 32, 20s);
                client->setPaused(true);
            }
            client->setPaused(false);
        }

        ASSERT_TRUE(client->waitForError(120s));
        EXPECT_EQ(client->error(), base::TcpChannel::ErrorCode::REMOTE_HOST_CLOSED);
        const QByteArray received = receivedData(*client);
        ASSERT_EQ(static_cast<size_t>(received.size()), c.size);
        EXPECT_TRUE(received == streamBytes(0, c.size));
    }
}

// A target that takes a whole upload and then answers and closes, as a request-reply server
// does: the answer reaches the client whole before the end.
TEST_F(ClientSessionPortForwardingTest, TargetThatAnswersAnUploadAndClosesGetsItsAnswerToTheClient)
{
    constexpr size_t kUpload = 20 * 1024 * 1024;
    constexpr size_t kAnswer = 74;
    AnsweringTarget target(kUpload, kAnswer);
    std::unique_ptr<testing::TestClient> client = connect(kPortForwarding);
    client->send(testing::portForwardingRequest("127.0.0.1", target.port()));
    ASSERT_TRUE(waitUntil([&]() { return hasSuccess(*client); }, 20s));
    client->send(testing::portForwardingStart());
    for (size_t offset = 0; offset < kUpload; offset += 8192)
        client->send(testing::portForwardingData(streamBytes(offset, 8192)));

    ASSERT_TRUE(client->waitForError(120s));
    EXPECT_EQ(target.uploaded(), kUpload);
    EXPECT_TRUE(target.uploadIntact());
    EXPECT_TRUE(receivedData(*client) == streamBytes(0, kAnswer));
}

// A client that sends and then ends its stream: every byte reaches the target, a slow one
// included, and then the target sees the end.
TEST_F(ClientSessionPortForwardingTest, ClientThatSendsAndClosesGetsEveryByteToTheTarget)
{
    struct Case
    {
        size_t size;
        size_t bytes_per_second; // 0: the slow target's small steps.
    } const cases[] = {
        { 1, 0 },
        { 3 * 1024 * 1024, 0 },
        { ClientSessionPortForwarding::kPauseQueuedBytes + 6 * 1024 * 1024, 1024 * 1024 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        SlowTarget target(c.size + 1, c.bytes_per_second);
        std::unique_ptr<testing::TestClient> client = connect(kPortForwarding);
        client->send(testing::portForwardingRequest("127.0.0.1", target.port()));
        ASSERT_TRUE(waitUntil([&]() { return hasSuccess(*client); }, 20s));
        client->send(testing::portForwardingStart());
        for (size_t offset = 0; offset < c.size; offset += 8192)
            client->send(testing::portForwardingData(streamBytes(offset, std::min<size_t>(8192, c.size - offset))));
        client->closeAfterWrites();

        // The target reads until the end of the stream (one byte more than was sent never comes).
        ASSERT_TRUE(waitUntil([&]() { return target.done(); }, 120s));
        EXPECT_EQ(static_cast<size_t>(target.received().size()), c.size);
        EXPECT_TRUE(target.received() == streamBytes(0, c.size));
        EXPECT_TRUE(client->waitForError(60s));
    }
}

} // namespace
} // namespace host
