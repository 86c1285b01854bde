#include "relay/testing/relay_test_util.h"

#include "base/net/relay_peer.h"
#include "relay/session_key.h"

#include <QObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace relay::testing {

std::string makeSecret(const std::string& random_data, uint64_t host_id)
{
    proto::relay::PeerToRelay::Secret secret;
    secret.set_random_data(random_data);
    secret.set_client_address("192.0.2.10");
    secret.set_client_user_name("alice");
    secret.set_host_address("192.0.2.20");
    secret.set_host_id(host_id);
    return secret.SerializeAsString();
}

QByteArray lengthPrefix(uint32_t length)
{
    QByteArray prefix(4, 0);
    prefix[0] = static_cast<char>(length >> 24);
    prefix[1] = static_cast<char>(length >> 16);
    prefix[2] = static_cast<char>(length >> 8);
    prefix[3] = static_cast<char>(length);
    return prefix;
}

QByteArray withLength(const QByteArray& body)
{
    return lengthPrefix(static_cast<uint32_t>(body.size())) + body;
}

QByteArray handOver(const proto::router::RelayKey& key, const std::string& secret)
{
    return withLength(base::RelayPeer::authenticationMessage(key, secret));
}

proto::router::RelayKey addKey(KeyPool* pool)
{
    SessionKey session_key = SessionKey::create();
    proto::router::RelayKey key;
    key.set_type(proto::router::RelayKey::TYPE_X25519);
    key.set_encryption(proto::router::RelayKey::ENCRYPTION_CHACHA20_POLY1305);
    key.set_public_key(session_key.publicKey().toStdString());
    key.set_iv(session_key.iv().toStdString());
    key.set_key_id(pool->addKey(std::move(session_key)));
    return key;
}

ManagerOnThread::ManagerOnThread()
    : ManagerOnThread(Options())
{
    // Nothing else.
}

ManagerOnThread::ManagerOnThread(const Options& options)
    : pool_(std::make_shared<KeyPool>(nullptr))
{
    thread_.run([&] {
        manager_ = new SessionManager(asio::ip::make_address("127.0.0.1"), 0,
                                      std::chrono::minutes(5), options.statistics_enabled,
                                      options.statistics_interval, options.max_pending);
        manager_->setPendingTimeoutForTesting(options.pending_timeout);
        manager_->setIdleTimingForTesting(options.idle_check_interval, options.idle_timeout);
        QObject::connect(manager_, &SessionManager::sig_sessionStarted, [this] { ++started_; });
        QObject::connect(manager_, &SessionManager::sig_sessionFinished, [this] { ++finished_; });
        QObject::connect(manager_, &SessionManager::sig_sessionStatistics,
                         [this](const proto::router::RelayStat& stat) {
                             std::lock_guard lock(mutex_);
                             statistics_.append(stat);
                         });
        if (manager_->start(pool_))
            port_ = manager_->localPort();
    });
}

ManagerOnThread::~ManagerOnThread()
{
    thread_.run([&] { delete manager_; });
}

QList<proto::router::RelayStat> ManagerOnThread::statistics() const
{
    std::lock_guard lock(mutex_);
    return statistics_;
}

qsizetype ManagerOnThread::pendingCount()
{
    qsizetype count = 0;
    thread_.run([&] { count = manager_->pendingCount(); });
    return count;
}

qsizetype ManagerOnThread::sessionCount()
{
    qsizetype count = 0;
    thread_.run([&] { count = manager_->sessionCount(); });
    return count;
}

qsizetype ManagerOnThread::waitingCount()
{
    qsizetype count = 0;
    thread_.run([&] { count = manager_->waitingCount(); });
    return count;
}

void ManagerOnThread::disconnectSession(uint64_t session_id)
{
    thread_.run([&] { manager_->disconnectSession(session_id); });
}

RawClient::RawClient(uint16_t port, bool ipv6)
    : fd_(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    if (fd_ < 0)
        return;
    if (ipv6)
    {
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        return;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

RawClient::~RawClient()
{
    close();
}

bool RawClient::send(const QByteArray& data)
{
    qsizetype offset = 0;
    while (offset < data.size())
    {
        pollfd entry = { fd_, POLLOUT, 0 };
        if (::poll(&entry, 1, 10000) != 1)
            return false;
        const ssize_t sent = ::send(fd_, data.constData() + offset,
                                    static_cast<size_t>(data.size() - offset), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        offset += sent;
    }
    return true;
}

QByteArray RawClient::read(size_t size, std::chrono::milliseconds timeout)
{
    QByteArray data;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (static_cast<size_t>(data.size()) < size)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry = { fd_, POLLIN, 0 };
        if (::poll(&entry, 1, static_cast<int>(left.count())) != 1)
            break;
        const size_t wanted = std::min(sizeof(buffer), size - static_cast<size_t>(data.size()));
        const ssize_t received = ::recv(fd_, buffer, wanted, 0);
        if (received <= 0)
            break;
        data.append(buffer, received);
    }
    return data;
}

bool RawClient::waitClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Looks at least once, so a zero time-out tells whether the close has happened already.
        pollfd entry = { fd_, POLLIN, 0 };
        if (::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) != 1)
            return false;
        const ssize_t received = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (received == 0 || (received < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
}

bool RawClient::readsEndOfStream(std::chrono::milliseconds timeout)
{
    pollfd entry = { fd_, POLLIN, 0 };
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1)
        return false;
    char byte = 0;
    return ::recv(fd_, &byte, 1, 0) == 0;
}

void RawClient::shutdownSend()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

void RawClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace relay::testing
