#include "client/tools/port_forwarding_session_window.h"

#include "base/proto_helpers.h"
#include "base/testing/test_support.h"
#include "client/testing/scripted_peer.h"
#include "common/ui/status_dialog.h"

#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QTest>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace client {
namespace {

using base::testing::waitUntil;
using namespace std::chrono_literals;

constexpr uint32_t kPortForwarding = 32;

Config configFor(uint16_t port)
{
    Config config;
    config.address_or_id = "127.0.0.1";
    config.port = port;
    config.username = "alice";
    config.password = "Secret123";
    config.session_type = kPortForwarding;
    return config;
}

proto::port_forwarding::Config forwarding(uint32_t local_port, uint32_t remote_port = 7)
{
    proto::port_forwarding::Config config;
    config.set_remote_host("target.example");
    config.set_remote_port(remote_port);
    config.set_local_port(local_port);
    return config;
}

// A host that connects at once and echoes every data chunk once forwarding started.
class EchoingHost
{
public:
    explicit EchoingHost(proto::port_forwarding::Result::ErrorCode result = proto::port_forwarding::Result::SUCCESS,
                         int results = 1)
    {
        peer_.setHandler([this, result, results](const QByteArray& buffer) {
            proto::port_forwarding::ClientToHost message;
            if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
                return;
            proto::port_forwarding::HostToClient reply;
            if (message.has_request())
            {
                requests_++;
                reply.mutable_result()->set_error_code(result);
                for (int i = 0; i < results; ++i)
                    peer_.send(base::protoToBytes(reply));
            }
            else if (message.has_start())
            {
                started_ = true;
                // Answers that come after the connection is in use.
                for (int i = 0; i < late_results_; ++i)
                {
                    proto::port_forwarding::HostToClient late;
                    late.mutable_result()->set_error_code(proto::port_forwarding::Result::SUCCESS);
                    peer_.send(base::protoToBytes(late));
                }
            }
            else if (message.has_data())
            {
                *reply.mutable_data() = message.data();
                peer_.send(base::protoToBytes(reply));
            }
        });
        EXPECT_TRUE(peer_.start());
    }

    uint16_t port() const { return peer_.port(); }
    int requests() const { return requests_; }
    bool started() const { return started_; }
    void setLateResults(int count) { late_results_ = count; }

private:
    testing::ScriptedPeer peer_{ "alice", "Secret123", kPortForwarding };
    std::atomic<int> requests_{ 0 };
    std::atomic_bool started_{ false };
    std::atomic<int> late_results_{ 0 };
};

// Counts the close events of a widget.
struct CloseCounter : QObject
{
    explicit CloseCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            ++count;
        return false;
    }
    int count = 0;
};

// A window on the heap, closed at the end of the test.
std::unique_ptr<PortForwardingSessionWindow> openWindow(const proto::port_forwarding::Config& config,
                                                        uint16_t host_port, uint16_t* listening_port)
{
    auto window = std::make_unique<PortForwardingSessionWindow>(config);
    QObject::connect(window.get(), &PortForwardingSessionWindow::sig_listening, window.get(),
                     [listening_port](uint16_t port) { *listening_port = port; });
    EXPECT_TRUE(window->connectToHost(configFor(host_port)));
    return window;
}

TEST(PortForwardingSessionWindowTest, LocalConnectionRoundTripsAMebibyteThroughTheHost)
{
    EchoingHost host;
    uint16_t listening_port = 0;
    // The listener takes the configured port; pick a free one on the loopback.
    uint16_t free_port = 0;
    {
        asio::io_context io_context;
        asio::ip::tcp::acceptor probe(io_context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        free_port = probe.local_endpoint().port();
    }
    std::unique_ptr<PortForwardingSessionWindow> window =
        openWindow(forwarding(free_port), host.port(), &listening_port);
    ASSERT_TRUE(waitUntil([&]() { return listening_port != 0; }, 20s));
    EXPECT_EQ(listening_port, free_port);
    EXPECT_EQ(window->findChild<QLabel*>("label_remote_host_value")->text(), "target.example");
    EXPECT_EQ(window->findChild<QLabel*>("label_local_port_value")->text(), QString::number(free_port));

    // The listener answers on the loopback only.
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
    {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        SCOPED_TRACE(address.toString().toStdString());
        asio::io_context io_context;
        asio::ip::tcp::socket socket(io_context);
        std::error_code error;
        socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address(address.toString().toStdString()),
                                               listening_port), error);
        EXPECT_TRUE(error) << "reachable on a non-loopback address";
    }

    const size_t kSize = 1024 * 1024;
    std::vector<uint8_t> sent(kSize);
    for (size_t i = 0; i < kSize; ++i)
        sent[i] = static_cast<uint8_t>((i * 13 + i / 4096) & 0xFF);
    std::vector<uint8_t> echoed(kSize);
    std::atomic_bool done{ false };
    std::error_code read_error;
    std::thread local([&]() {
        asio::io_context io_context;
        asio::ip::tcp::socket socket(io_context);
        std::error_code error;
        socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), listening_port), error);
        if (error)
        {
            read_error = error;
            done = true;
            return;
        }
        std::thread writer([&]() {
            std::error_code write_error;
            asio::write(socket, asio::buffer(sent), write_error);
        });
        asio::read(socket, asio::buffer(echoed), read_error);
        writer.join();
        done = true;
    });
    const bool finished = waitUntil([&]() { return done.load(); }, 60s);
    if (!finished)
        window.reset(); // Closes the local connection, so the reader ends.
    local.join();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(read_error) << read_error.message();
    EXPECT_TRUE(echoed == sent);
    EXPECT_TRUE(host.started());

    // The counts reach the window.
    ASSERT_TRUE(waitUntil([&]() {
        return window->findChild<QLabel*>("labelSentValue")->text() == QString::number(kSize) &&
               window->findChild<QLabel*>("labelReceivedValue")->text() == QString::number(kSize);
    }, 10s));
}

uint16_t freeLoopbackPort()
{
    asio::io_context io_context;
    asio::ip::tcp::acceptor probe(io_context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return probe.local_endpoint().port();
}

// A byte of the stream the flooding host sends: a pattern that shows a lost, doubled or
// misplaced piece.
char floodByte(size_t offset)
{
    return static_cast<char>((offset * 7 + offset / 8191) & 0xFF);
}

// A byte of the streams the tests below send either way.
char streamByte(size_t offset)
{
    return static_cast<char>((offset * 7 + offset / 251 + offset / 65521) & 0xFF);
}

std::string streamBytes(size_t offset, size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = streamByte(offset + i);
    return data;
}

QByteArray dataMessage(const std::string& piece)
{
    proto::port_forwarding::HostToClient reply;
    reply.mutable_data()->set_data(piece);
    return base::protoToBytes(reply);
}

// A host that answers the request and, once forwarding started, runs |on_start|; it counts the
// bytes of the stream the client passes on and whether they were the stream's, and runs
// |on_data| with the count after each piece. Its channels end when the client's do.
class StreamHost
{
public:
    StreamHost()
    {
        peer_.setKeepMessages(false);
        peer_.setHandler([this](const QByteArray& buffer) {
            proto::port_forwarding::ClientToHost message;
            if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
                return;
            if (message.has_request())
            {
                proto::port_forwarding::HostToClient reply;
                reply.mutable_result()->set_error_code(proto::port_forwarding::Result::SUCCESS);
                peer_.send(base::protoToBytes(reply));
            }
            else if (message.has_start())
            {
                if (on_start_)
                    on_start_();
            }
            else if (message.has_data())
            {
                const std::string& piece = message.data().data();
                for (size_t i = 0; i < piece.size(); ++i)
                    intact_ = intact_ && piece[i] == streamByte(received_ + i);
                received_ += piece.size();
                if (on_data_)
                    on_data_(received_);
            }
        });
        EXPECT_TRUE(peer_.start());
    }

    // Set before the client connects; both run on the peer's thread.
    void onStart(std::function<void()> handler) { on_start_ = std::move(handler); }
    void onData(std::function<void(size_t)> handler) { on_data_ = std::move(handler); }

    // Sends |size| bytes of the stream from |offset| in pieces of the protocol's size at most.
    void sendStream(size_t offset, size_t size)
    {
        for (size_t done = 0; done < size;)
        {
            const size_t piece = std::min<size_t>(ClientPortForwarding::kMaxDataSize, size - done);
            peer_.send(dataMessage(streamBytes(offset + done, piece)));
            done += piece;
        }
    }

    testing::ScriptedPeer& peer() { return peer_; }
    uint16_t port() const { return peer_.port(); }
    size_t received() const { return received_; }
    bool intact() const { return intact_; }

private:
    testing::ScriptedPeer peer_{ "alice", "Secret123", kPortForwarding };
    std::function<void()> on_start_;
    std::function<void(size_t)> on_data_;
    std::atomic<size_t> received_{ 0 };
    std::atomic_bool intact_{ true };
};

// The local program of the tests below: connects to the forwarding's port on its own thread,
// writes |upload| bytes of the stream (then, with |close_after_upload|, closes), and reads until
// the end of the stream, slowly with |slow| (a small socket buffer and a pause after each
// read, so that what it has not taken waits in the client).
class LocalProgram
{
public:
    LocalProgram(uint16_t port, size_t upload, bool close_after_upload, bool slow)
    {
        thread_ = std::thread([this, port, upload, close_after_upload, slow]() {
            asio::io_context io_context;
            asio::ip::tcp::socket socket(io_context);
            std::error_code error;
            socket.open(asio::ip::tcp::v4(), error);
            if (slow)
                socket.set_option(asio::socket_base::receive_buffer_size(64 * 1024), error);
            socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
            if (error)
            {
                done_ = true;
                return;
            }
            fd_ = socket.native_handle();
            std::thread writer([&]() {
                std::error_code write_error;
                for (size_t offset = 0; !write_error && offset < upload; offset += 64 * 1024)
                {
                    const std::string piece = streamBytes(offset, std::min<size_t>(64 * 1024, upload - offset));
                    asio::write(socket, asio::buffer(piece), write_error);
                }
                if (close_after_upload)
                {
                    std::error_code ignored;
                    socket.shutdown(asio::socket_base::shutdown_send, ignored);
                }
            });
            std::array<char, 8192> buffer;
            std::error_code read_error;
            while (!read_error)
            {
                const size_t size = socket.read_some(asio::buffer(buffer), read_error);
                std::lock_guard lock(mutex_);
                received_.append(buffer.data(), size);
                if (slow)
                    std::this_thread::sleep_for(1ms);
            }
            end_of_stream_ = read_error == asio::error::eof;
            writer.join();
            done_ = true;
        });
    }
    // A program the forwarding never ended is ended here, so that a failing test ends too.
    ~LocalProgram()
    {
        if (!done_ && fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
    }

    bool done() const { return done_; }
    // Valid once done().
    const std::string& received() const { return received_; }
    bool endOfStream() const { return end_of_stream_; }
    size_t receivedSize() const
    {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

private:
    mutable std::mutex mutex_;
    std::string received_;
    std::atomic_bool done_{ false };
    std::atomic_bool end_of_stream_{ false };
    std::atomic<int> fd_{ -1 };
    std::thread thread_;
};

TEST(PortForwardingSessionWindowTest, SlowLocalProgramGetsAStreamPastTheCapWholeAndInOrder)
{
    // A host that, once forwarding starts, sends far more than the client may hold for the
    // local program, all at once.
    const size_t total = ClientPortForwarding::kMaxQueuedBytes + 16 * 1024 * 1024;
    testing::ScriptedPeer peer("alice", "Secret123", kPortForwarding);
    peer.setHandler([&peer](const QByteArray& buffer) {
        proto::port_forwarding::ClientToHost message;
        if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
            return;
        proto::port_forwarding::HostToClient reply;
        if (message.has_request())
        {
            reply.mutable_result()->set_error_code(proto::port_forwarding::Result::SUCCESS);
            peer.send(base::protoToBytes(reply));
        }
        else if (message.has_start())
        {
            std::string piece;
            for (size_t offset = 0; offset < total; offset += piece.size())
            {
                piece.resize(std::min<size_t>(8192, total - offset));
                for (size_t i = 0; i < piece.size(); ++i)
                    piece[i] = floodByte(offset + i);
                reply.mutable_data()->set_data(piece);
                peer.send(base::protoToBytes(reply));
            }
        }
    });
    ASSERT_TRUE(peer.start());

    uint16_t listening_port = 0;
    std::unique_ptr<PortForwardingSessionWindow> window =
        openWindow(forwarding(freeLoopbackPort()), peer.port(), &listening_port);
    ASSERT_TRUE(waitUntil([&]() { return listening_port != 0; }, 20s));

    // The local program reads in small pieces with a pause after each; the loop ends with the
    // stream or with the connection.
    std::string received;
    std::atomic_bool done{ false };
    std::thread local([&]() {
        asio::io_context io_context;
        asio::ip::tcp::socket socket(io_context);
        std::error_code error;
        // A small socket buffer, so what the program has not taken waits in the client, not in
        // the kernel.
        socket.open(asio::ip::tcp::v4(), error);
        socket.set_option(asio::socket_base::receive_buffer_size(64 * 1024), error);
        socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), listening_port), error);
        std::array<char, 8192> buffer;
        while (!error && received.size() < total)
        {
            const size_t size = socket.read_some(asio::buffer(buffer), error);
            received.append(buffer.data(), size);
            std::this_thread::sleep_for(1ms);
        }
        done = true;
    });
    const bool finished = waitUntil([&]() { return done.load(); }, 180s);
    if (!finished)
        window.reset(); // Closes the local connection, so the reader ends.
    local.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(received.size(), total);
    size_t first_wrong = total;
    for (size_t i = 0; i < total && first_wrong == total; ++i)
    {
        if (received[i] != floodByte(i))
            first_wrong = i;
    }
    EXPECT_EQ(first_wrong, total);
}

// A host whose target sends a stream and ends it: the local program gets every byte and then
// the end of the stream, whether it reads at once or slowly, and the window says the
// connection was closed at the host's end, not that something failed.
TEST(PortForwardingSessionWindowTest, HostThatSendsAndClosesDeliversEveryByteToTheLocalProgram)
{
    struct Case
    {
        size_t size;
        bool slow;
    } const cases[] = {
        { 1, false },
        { 1, true },
        { 1024 * 1024, false },
        { 1024 * 1024, true },
        { 20 * 1000 * 1000, false },
        { ClientPortForwarding::kPauseQueuedBytes + 4 * 1024 * 1024, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.size << (c.slow ? " bytes, slow reader" : " bytes"));
        StreamHost host;
        host.onStart([&host, size = c.size]() {
            host.sendStream(0, size);
            host.peer().closeAfterWrites();
        });
        uint16_t listening_port = 0;
        std::unique_ptr<PortForwardingSessionWindow> window =
            openWindow(forwarding(freeLoopbackPort()), host.port(), &listening_port);
        ASSERT_TRUE(waitUntil([&]() { return listening_port != 0; }, 20s));

        auto local = std::make_unique<LocalProgram>(listening_port, 0, false, c.slow);
        const bool finished = waitUntil([&]() { return local->done(); }, 180s);
        if (!finished)
            window.reset(); // Closes the local connection, so the reader ends.
        ASSERT_TRUE(finished);
        EXPECT_TRUE(local->endOfStream());
        ASSERT_EQ(local->received().size(), c.size);
        EXPECT_TRUE(local->received() == streamBytes(0, c.size));
        EXPECT_TRUE(waitUntil([&]() {
            return window->statusDialog()->text().contains("was closed at the host's end");
        }, 20s)) << window->statusDialog()->text().toStdString();
        EXPECT_FALSE(window->statusDialog()->text().contains("ended the session"));
        local.reset();
    }
}

// A local program that uploads and waits for the answer of a server that answers and closes:
// the answer reaches it whole, then the end.
TEST(PortForwardingSessionWindowTest, AnswerAfterAnUploadReachesTheLocalProgramBeforeTheEnd)
{
    constexpr size_t kUpload = 20 * 1024 * 1024;
    constexpr size_t kAnswer = 74;
    StreamHost host;
    host.onData([&host](size_t received) {
        if (received != kUpload)
            return;
        host.sendStream(0, kAnswer);
        host.peer().closeAfterWrites();
    });
    uint16_t listening_port = 0;
    std::unique_ptr<PortForwardingSessionWindow> window =
        openWindow(forwarding(freeLoopbackPort()), host.port(), &listening_port);
    ASSERT_TRUE(waitUntil([&]() { return listening_port != 0; }, 20s));

    LocalProgram local(listening_port, kUpload, false, false);
    const bool finished = waitUntil([&]() { return local.done(); }, 180s);
    if (!finished)
        window.reset();
    ASSERT_TRUE(finished);
    EXPECT_EQ(host.received(), kUpload);
    EXPECT_TRUE(host.intact());
    EXPECT_TRUE(local.endOfStream());
    EXPECT_TRUE(local.received() == streamBytes(0, kAnswer));
}

// A local program that sends and closes: every byte reaches the host before the session ends,
// and the window then closes by itself.
TEST(PortForwardingSessionWindowTest, LocalProgramThatSendsAndClosesGetsEveryByteToTheHost)
{
    for (const size_t size : { size_t{ 1 }, size_t{ 20 * 1000 * 1000 } })
    {
        SCOPED_TRACE(size);
        StreamHost host;
        uint16_t listening_port = 0;
        std::unique_ptr<PortForwardingSessionWindow> window =
            openWindow(forwarding(freeLoopbackPort()), host.port(), &listening_port);
        CloseCounter closes(window.get());
        ASSERT_TRUE(waitUntil([&]() { return listening_port != 0; }, 20s));

        LocalProgram local(listening_port, size, true, false);
        ASSERT_TRUE(waitUntil([&]() { return closes.count > 0; }, 180s));
        EXPECT_EQ(host.received(), size);
        EXPECT_TRUE(host.intact());
        EXPECT_TRUE(waitUntil([&]() { return local.done(); }, 60s));
    }
}

// A data message larger than the protocol allows ends the forwarding with a message that says
// so; none of it reaches the local program.
TEST(PortForwardingSessionWindowTest, DataMessageOverTheLimitEndsTheForwardingWithAMessage)
{
    StreamHost host;
    host.onStart([&host]() {
        host.sendStream(0, 100);
        host.peer().send(dataMessage(streamBytes(100, ClientPortForwarding::kMaxDataSize + 1)));
        host.sendStream(100 + ClientPortForwarding::kMaxDataSize + 1, 100);
    });
    uint16_t listening_port = 0;
    std::unique_ptr<PortForwardingSessionWindow> window =
        openWindow(forwarding(freeLoopbackPort()), host.port(), &listening_port);
    ASSERT_TRUE(waitUntil([&]() { return listening_port != 0; }, 20s));

    LocalProgram local(listening_port, 0, false, false);
    ASSERT_TRUE(waitUntil([&]() { return local.done(); }, 60s));
    EXPECT_LE(local.received().size(), 100u);
    EXPECT_TRUE(waitUntil([&]() { return window->statusDialog()->text().contains("8193 bytes"); }, 20s))
        << window->statusDialog()->text().toStdString();
    EXPECT_FALSE(window->isVisible());
}

TEST(PortForwardingSessionWindowTest, OnlyTheFirstSuccessStartsTheProgramAndTheListener)
{
    // Three answers at once and two more once the local connection is in use.
    EchoingHost host(proto::port_forwarding::Result::SUCCESS, 3);
    host.setLateResults(2);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each start of the program leaves a file of its own in the folder.
    proto::port_forwarding::Config config = forwarding(freeLoopbackPort());
    config.set_command_line(
        QStringLiteral("/bin/mktemp \"%1\"").arg(dir.filePath(QStringLiteral("start.XXXXXX"))).toStdString());
    auto starts = [&dir]() { return QDir(dir.path()).entryList(QDir::Files).size(); };

    int listening = 0;
    uint16_t listening_port = 0;
    std::unique_ptr<PortForwardingSessionWindow> window = openWindow(config, host.port(), &listening_port);
    QObject::connect(window.get(), &PortForwardingSessionWindow::sig_listening, window.get(),
                     [&listening](uint16_t) { ++listening; });
    ASSERT_TRUE(waitUntil([&]() { return listening_port != 0; }, 20s));

    asio::io_context io_context;
    asio::ip::tcp::socket socket(io_context);
    std::error_code error;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), listening_port), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(waitUntil([&]() { return host.started(); }, 20s));

    // The connection in use still carries data both ways after the late answers.
    const std::string ping = "ping";
    asio::write(socket, asio::buffer(ping), error);
    ASSERT_FALSE(error) << error.message();
    std::string echoed(ping.size(), '\0');
    std::atomic_bool done{ false };
    std::thread reader([&]() {
        std::error_code read_error;
        asio::read(socket, asio::buffer(echoed), read_error);
        done = true;
    });
    const bool echoed_in_time = waitUntil([&]() { return done.load(); }, 20s);
    if (!echoed_in_time)
        window.reset();
    reader.join();
    ASSERT_TRUE(echoed_in_time);
    EXPECT_EQ(echoed, ping);

    ASSERT_TRUE(waitUntil([&]() { return starts() >= 1; }, 20s));
    // The late answers start no second program, listen no second time, ask the host no more.
    base::testing::expectNothingWithin([&]() { return starts() > 1 || listening > 1 || host.requests() > 1; });
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(host.requests(), 1);

    // The local end goes first and the session ends by itself, as a user's program would.
    CloseCounter closes(window.get());
    socket.close(error);
    EXPECT_TRUE(waitUntil([&]() { return closes.count > 0; }, 20s));
}

TEST(PortForwardingSessionWindowTest, LocalEndClosingEndsTheSession)
{
    EchoingHost host;
    uint16_t listening_port = 0;
    uint16_t free_port = 0;
    {
        asio::io_context io_context;
        asio::ip::tcp::acceptor probe(io_context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        free_port = probe.local_endpoint().port();
    }
    std::unique_ptr<PortForwardingSessionWindow> window = openWindow(forwarding(free_port), host.port(), &listening_port);
    CloseCounter closes(window.get());
    ASSERT_TRUE(waitUntil([&]() { return listening_port != 0 && window->isVisible(); }, 20s));
    {
        asio::io_context io_context;
        asio::ip::tcp::socket socket(io_context);
        std::error_code error;
        socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), listening_port), error);
        ASSERT_FALSE(error);
        ASSERT_TRUE(waitUntil([&]() { return host.started(); }, 20s));
    }
    // The window closes, which ends the session thread and with it the host's channel.
    EXPECT_TRUE(waitUntil([&]() { return closes.count > 0; }, 20s));
}

TEST(PortForwardingSessionWindowTest, WindowGoesAwayWhileTheLocalConnectionStreams)
{
    // The session's client is deleted on its thread while completions of the local connection
    // keep coming on the I/O thread; a few rounds give the two every chance to meet.
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE(round);
        EchoingHost host;
        uint16_t listening_port = 0;
        std::unique_ptr<PortForwardingSessionWindow> window =
            openWindow(forwarding(freeLoopbackPort()), host.port(), &listening_port);
        ASSERT_TRUE(waitUntil([&]() { return listening_port != 0; }, 20s));

        std::atomic_bool connected{ false };
        std::atomic<size_t> echoed{ 0 };
        std::thread local([&]() {
            asio::io_context io_context;
            asio::ip::tcp::socket socket(io_context);
            std::error_code error;
            socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), listening_port), error);
            if (error)
                return;
            connected = true;
            std::thread writer([&]() {
                const std::vector<char> chunk(64 * 1024, 'x');
                const auto deadline = std::chrono::steady_clock::now() + 60s;
                std::error_code write_error;
                while (!write_error && std::chrono::steady_clock::now() < deadline)
                    asio::write(socket, asio::buffer(chunk), write_error);
            });
            // Reads until the client closes its end (the window went away).
            std::vector<char> buffer(64 * 1024);
            std::error_code read_error;
            while (!read_error)
                echoed += socket.read_some(asio::buffer(buffer), read_error);
            std::error_code ignored;
            socket.shutdown(asio::socket_base::shutdown_both, ignored);
            writer.join();
        });
        const bool streaming = waitUntil([&]() { return echoed.load() >= 1024 * 1024; }, 30s);
        window.reset();
        local.join();
        ASSERT_TRUE(connected.load());
        ASSERT_TRUE(streaming);
    }
}

TEST(PortForwardingSessionWindowTest, InvalidPortsAreRefusedBeforeAnythingIsAsked)
{
    struct Case
    {
        const char* name;
        uint32_t local_port;
        uint32_t remote_port;
    } const cases[] = {
        { "local port 0", 0, 7 },
        { "local port above 65535", 65536 + 8080, 7 },
        { "remote port 0", 8080, 0 },
        { "remote port above 65535", 8080, 70000 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EchoingHost host;
        uint16_t listening_port = 0;
        std::unique_ptr<PortForwardingSessionWindow> window =
            openWindow(forwarding(c.local_port, c.remote_port), host.port(), &listening_port);
        CloseCounter closes(window.get());
        // The window shows the configured value in full.
        EXPECT_EQ(window->findChild<QLabel*>("label_local_port_value")->text(), QString::number(c.local_port));
        ASSERT_TRUE(waitUntil([&]() { return closes.count > 0; }, 20s));
        EXPECT_EQ(host.requests(), 0);
        EXPECT_EQ(listening_port, 0);
    }
}

} // namespace
} // namespace client
