#include "base/net/tcp_socket.h"

#include "base/logging.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace base {

namespace {

// The log lines of one direction's buffer, as they have always read.
struct BufferTexts
{
    const char* set_failed;
    const char* get_failed;
    const char* changed;
    const char* smaller;
};

template <class Option>
bool setBufferSize(asio::ip::tcp::socket& socket, bool quiet, const BufferTexts& texts)
{
    std::error_code error_code;
    socket.set_option(Option(TcpChannel::kSocketBufferSize), error_code);
    if (error_code)
    {
        LOG_UNLESS(quiet, ERROR) << texts.set_failed << error_code;
        return false;
    }

    Option option;
    socket.get_option(option, error_code);
    if (error_code)
    {
        LOG_UNLESS(quiet, ERROR) << texts.get_failed << error_code;
        return false;
    }

    if (option.value() == TcpChannel::kSocketBufferSize)
        LOG_UNLESS(quiet, INFO) << texts.changed << TcpChannel::kSocketBufferSize;
    else
    {
        LOG_UNLESS(quiet, WARNING) << texts.smaller << option.value()
                     << "expected:" << TcpChannel::kSocketBufferSize;
    }
    return true;
}

} // namespace

bool setReadBufferSize(asio::ip::tcp::socket& socket, bool quiet)
{
    return setBufferSize<asio::socket_base::receive_buffer_size>(
        socket, quiet,
        { "Failed to set read buffer size:", "Failed to get read buffer size:",
          "Read buffer size is changed:", "Read buffer size set successfully, but actual size:" });
}

bool setWriteBufferSize(asio::ip::tcp::socket& socket, bool quiet)
{
    // The failed read-back has always been logged as a failed set for this direction.
    return setBufferSize<asio::socket_base::send_buffer_size>(
        socket, quiet,
        { "Failed to set write buffer size:", "Failed to set write buffer size:",
          "Write buffer size is changed:", "Write buffer size set successfully, but actual size:" });
}

QString peerAddress(const asio::ip::tcp::socket& socket, bool quiet)
{
    std::error_code error_code;
    const asio::ip::tcp::endpoint endpoint = socket.remote_endpoint(error_code);
    if (error_code)
    {
        LOG_UNLESS(quiet, ERROR) << "Unable to get peer address:" << error_code;
        return QString();
    }

    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());

    return QString::fromStdString(address.to_string());
}

bool endpoints(const asio::ip::tcp::socket& socket, asio::ip::tcp::endpoint* local,
               asio::ip::tcp::endpoint* peer)
{
    std::error_code error_code;
    *local = socket.local_endpoint(error_code);
    if (!error_code)
        *peer = socket.remote_endpoint(error_code);
    return !error_code;
}

QStringList endpointsToStringList(const asio::ip::tcp::resolver::results_type& endpoints)
{
    QStringList list;
    for (const auto& entry : endpoints)
        list.append(QString::fromStdString(entry.endpoint().address().to_string()));
    return list;
}

TcpChannel::ErrorCode errorCodeFromAsio(const std::error_code& error_code)
{
    using ErrorCode = TcpChannel::ErrorCode;
    if (error_code == asio::error::host_not_found)
        return ErrorCode::SPECIFIED_HOST_NOT_FOUND;
    if (error_code == asio::error::eof)
        return ErrorCode::REMOTE_HOST_CLOSED;

    if (error_code.category() == std::system_category() ||
        error_code.category() == asio::error::get_system_category())
    {
        switch (error_code.value())
        {
            case ECONNREFUSED:
                return ErrorCode::CONNECTION_REFUSED;
            case EADDRINUSE:
                return ErrorCode::ADDRESS_IN_USE;
            case ETIMEDOUT:
                return ErrorCode::SOCKET_TIMEOUT;
            case EHOSTUNREACH:
                return ErrorCode::ADDRESS_NOT_AVAILABLE;
            case ECONNRESET:
            case EPIPE:
                return ErrorCode::REMOTE_HOST_CLOSED;
            case ENETDOWN:
                return ErrorCode::NETWORK_ERROR;
            default:
                break;
        }
    }
    return ErrorCode::UNKNOWN;
}

std::shared_ptr<asio::ip::tcp::socket> moveToIoContext(asio::ip::tcp::socket& socket,
                                                       asio::io_context& io_context, bool quiet,
                                                       std::error_code* error)
{
    std::error_code error_code;
    const asio::ip::tcp::endpoint local = socket.local_endpoint(error_code);
    if (error_code)
        return nullptr;
    const asio::ip::tcp::socket::native_handle_type handle = socket.release(error_code);
    if (error_code)
    {
        LOG_UNLESS(quiet, ERROR) << "Unable to release the socket:" << error_code;
        return nullptr;
    }

    auto moved = std::make_shared<asio::ip::tcp::socket>(io_context);
    moved->assign(local.protocol(), handle, *error);
    if (*error)
    {
        LOG_UNLESS(quiet, ERROR) << "Unable to take the socket over:" << *error;
        ::close(handle);
    }
    return moved;
}

PeerEnd peekPeerEnd(asio::ip::tcp::socket& socket, std::error_code* error)
{
    char byte = 0;
    const ssize_t count = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (count > 0)
        return PeerEnd::DATA;
    if (count == 0)
        return PeerEnd::CLOSED;
    const int code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR)
        return PeerEnd::WAIT;
    *error = std::error_code(code, std::system_category());
    return PeerEnd::FAILED;
}

} // namespace base
