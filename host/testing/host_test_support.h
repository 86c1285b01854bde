// Fixtures for the host's tests: the crypto library set up once per test program, a minimal
// client session type, a loopback client that authenticates with a name and password, and
// atomic rewrites of a settings file.

#ifndef HOST_TESTING_HOST_TEST_SUPPORT_H
#define HOST_TESTING_HOST_TEST_SUPPORT_H

#include "base/net/tcp_channel.h"
#include "host/client_session.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <QList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace base::testing {
class WorkerThread;
} // namespace base::testing

namespace host::testing {

// Collects the log lines written while it exists (those the current level lets through) and
// passes them on. Log lines come from every thread; the handler and the destructor share one
// lock, so no line is added while the collector goes away. One at a time.
class LogLines
{
public:
    LogLines();
    ~LogLines();

    bool contains(const QString& text) const;
    int count(const QString& text) const;

private:
    Q_DISABLE_COPY_MOVE(LogLines)
};

// A session that greets the client with "hello" when it starts and answers each message with
// "echo:" and the message.
class EchoSession final : public ClientSession
{
public:
    explicit EchoSession(base::TcpChannel* channel) : ClientSession(channel) {}

protected:
    void onStarted() final;
    void onReceived(const QByteArray& buffer) final;
};

// Makes EchoSession the session of every session type (for the lifetime of the process).
void registerEchoSessions();

// A client that stays connected until it is destroyed. Its channel lives on a thread of its
// own; the accessors may be called from the test's thread.
class TestClient
{
public:
    TestClient(uint16_t port, const QString& user_name, const QString& password,
               uint32_t session_type);
    ~TestClient();

    // Waits until authenticated (and resumed) or failed; true when authenticated.
    bool waitForAuthentication(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the channel reported an error.
    bool waitForError(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until at least |count| messages arrived.
    bool waitForMessages(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    void send(const QByteArray& buffer, uint8_t channel_id = 0);
    QList<QByteArray> messages() const;
    base::TcpChannel::ErrorCode error() const;
    bool isAuthenticated() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<base::testing::WorkerThread> thread_;
    base::TcpChannel* channel_ = nullptr;
};

struct ConnectResult
{
    bool authenticated = false;
    base::TcpChannel::ErrorCode error = base::TcpChannel::ErrorCode::SUCCESS;
    // The first message the session sent, when |authenticated|.
    QByteArray greeting;
};

// Connects to 127.0.0.1:|port| on a thread of its own, authenticates with SRP and, once
// authenticated, waits for the session's greeting. Bounded by |timeout|.
ConnectResult connectToHost(uint16_t port, const QString& user_name, const QString& password,
                            uint32_t session_type,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A TCP port that was free a moment ago, out of the ephemeral range (base::testing::freeListenPorts).
uint16_t freeLocalPort();

// The messages a port-forwarding client sends: the target, the start, a piece of the stream.
QByteArray portForwardingRequest(const std::string& host, uint32_t port);
QByteArray portForwardingStart();
QByteArray portForwardingData(const QByteArray& data);

// Writes |object| to |path| through a temporary file and a rename.
bool writeJsonAtomically(const QString& path, const QJsonObject& object);
// Writes |data| over |path| in place.
bool writeFileInPlace(const QString& path, const QByteArray& data);

} // namespace host::testing

#endif // HOST_TESTING_HOST_TEST_SUPPORT_H
