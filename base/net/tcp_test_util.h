// Test helpers for the channel and server tests: worker threads with an asio dispatcher on which
// network objects are created, used and destroyed, and a raw loopback peer that speaks bytes.

#ifndef BASE_NET_TCP_TEST_UTIL_H
#define BASE_NET_TCP_TEST_UTIL_H

#include "base/thread.h"

#include <QMetaObject>
#include <QObject>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <openssl/crypto.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace base::testing {

// A started base::Thread with an asio dispatcher; run() executes a function there and waits.
class WorkerThread
{
public:
    WorkerThread()
        : thread_(Thread::ASIO_DISPATCHER)
    {
        thread_.start();
        context_ = std::make_unique<QObject>();
        context_->moveToThread(&thread_);
    }

    ~WorkerThread()
    {
        // The crypto library keeps random generators per thread; free them before the thread
        // ends, as leak checking otherwise sees them now and then.
        run([this] {
            context_.reset();
            OPENSSL_thread_stop();
        });
        thread_.stop();
    }

    template <class Function>
    void run(Function function)
    {
        QMetaObject::invokeMethod(context_.get(), function, Qt::BlockingQueuedConnection);
    }

    QThread* thread() { return &thread_; }

private:
    Thread thread_;
    std::unique_ptr<QObject> context_;
};

// A listening socket on 127.0.0.1 and the one connection it accepts, driven synchronously with
// bounded waits on a private io_context.
class RawPeer
{
public:
    RawPeer()
        : acceptor_(io_context_,
                    asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          socket_(io_context_)
    {
        // Nothing else.
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    bool accept(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        bool done = false;
        acceptor_.async_accept(socket_, [&](const std::error_code& error) { done = !error; });
        return runUntil(done, timeout);
    }

    // Reads exactly |size| bytes; empty on time-out or error.
    std::vector<uint8_t> read(size_t size,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::vector<uint8_t> data(size);
        bool done = false;
        asio::async_read(socket_, asio::buffer(data),
                         [&](const std::error_code& error, size_t) { done = !error; });
        if (!runUntil(done, timeout))
            return {};
        return data;
    }

    // Reads one frame: its size field and payload; a service frame is returned whole.
    std::vector<uint8_t> readFrame()
    {
        std::vector<uint8_t> frame;
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
        {
            const std::vector<uint8_t> byte = read(1);
            if (byte.empty())
                return {};
            frame.push_back(byte[0]);
            size |= static_cast<uint32_t>(i == 3 ? byte[0] : (byte[0] & 0x7F)) << (7 * i);
            if (i < 3 && !(byte[0] & 0x80))
                break;
        }
        if (size == 0)
        {
            std::vector<uint8_t> header = read(8);
            if (header.empty())
                return {};
            frame.insert(frame.end(), header.begin(), header.end());
            size = header[4] | (header[5] << 8) | (header[6] << 16) | (header[7] << 24);
        }
        std::vector<uint8_t> payload = read(size);
        if (payload.size() != size)
            return {};
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    }

    bool write(const std::vector<uint8_t>& data)
    {
        std::error_code error;
        asio::write(socket_, asio::buffer(data), error);
        return !error;
    }

    void close()
    {
        std::error_code ignored;
        socket_.close(ignored);
    }

private:
    bool runUntil(bool& done, std::chrono::milliseconds timeout)
    {
        io_context_.restart();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done && std::chrono::steady_clock::now() < deadline)
            io_context_.run_one_for(std::chrono::milliseconds(50));
        if (!done)
        {
            std::error_code ignored;
            socket_.cancel(ignored);
            acceptor_.cancel(ignored);
            io_context_.restart();
            io_context_.poll();
        }
        return done;
    }

    asio::io_context io_context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket socket_;
};

// A plain TCP connection to 127.0.0.1:|port| that says nothing; tells when the other side
// closes it.
class RawClient
{
public:
    // |source|: the loopback address to connect from (127.0.0.2, say); the system's choice when
    // null.
    explicit RawClient(uint16_t port, const char* source = nullptr)
        : socket_(io_context_)
    {
        std::error_code error;
        if (source)
        {
            socket_.open(asio::ip::tcp::v4(), error);
            if (!error)
                socket_.bind(asio::ip::tcp::endpoint(asio::ip::make_address(source), 0), error);
        }
        if (!error)
        {
            socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                            error);
        }
        connected_ = !error;
    }

    bool connected() const { return connected_; }

    bool write(const std::vector<uint8_t>& data)
    {
        std::error_code error;
        asio::write(socket_, asio::buffer(data), error);
        return !error;
    }

    // True when the peer closed the connection (end of stream or reset) within |timeout|.
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        // Whatever the peer sends meanwhile is read and dropped.
        bool closed = false;
        bool done = false;
        std::vector<uint8_t> sink(4096);
        std::function<void(const std::error_code&, size_t)> on_read =
            [&](const std::error_code& error, size_t) {
                if (!error)
                {
                    socket_.async_read_some(asio::buffer(sink), on_read);
                    return;
                }
                done = true;
                closed = error != asio::error::operation_aborted;
            };
        socket_.async_read_some(asio::buffer(sink), on_read);
        io_context_.restart();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done && std::chrono::steady_clock::now() < deadline)
            io_context_.run_one_for(std::chrono::milliseconds(50));
        if (!done)
        {
            std::error_code ignored;
            socket_.cancel(ignored);
            io_context_.restart();
            io_context_.poll();
        }
        return closed;
    }

private:
    asio::io_context io_context_;
    asio::ip::tcp::socket socket_;
    bool connected_ = false;
};

} // namespace base::testing

#endif // BASE_NET_TCP_TEST_UTIL_H
