// Fixtures for the host's tests: the crypto library set up once per test program, a minimal
// client session type, a loopback client that authenticates with a name and password, and
// atomic rewrites of a settings file.

#ifndef HOST_TESTING_HOST_TEST_SUPPORT_H
#define HOST_TESTING_HOST_TEST_SUPPORT_H

#include "base/net/tcp_channel.h"
#include "base/testing/file_log.h"
#include "host/client_session.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <QList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class QProcess;

namespace base::testing {
class WorkerThread;
} // namespace base::testing

namespace host::testing {

// The log collector of every test program (base/testing/file_log.h).
using LogLines = base::testing::LogLines;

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

    // Waits until authenticated (and resumed) or failed; true when authenticated, also when the
    // connection failed right after.
    bool waitForAuthentication(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the channel reported an error.
    bool waitForError(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until at least |count| messages arrived.
    bool waitForMessages(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    void send(const QByteArray& buffer, uint8_t channel_id = 0);
    // Holds back (or lets go on) what the host sends, as a client that reads slowly does.
    void setPaused(bool paused);
    // Ends the client's stream after what it has sent (see base::TcpChannel::closeAfterWrites).
    void closeAfterWrites();
    QList<QByteArray> messages() const;
    base::TcpChannel::ErrorCode error() const;
    bool isAuthenticated() const;
    // After authentication: the host said that nobody is logged on at its console.
    bool hostSaysNobodyLoggedOn() const;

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

// The NUL-separated items of /proc/<pid>/<name> ("cmdline", "environ"); empty when unreadable.
QList<QByteArray> procList(int64_t pid, const char* name);
// The real user ID of process |pid|, or -1 when it cannot be read.
int64_t procUid(int64_t pid);
// The processes owned by |uid| that run |program| with |argument| as their first argument.
QList<int64_t> processesOf(const QString& program, const QByteArray& argument, uint32_t uid);
// Asks |process| to end, kills it when it has not within |grace|, and waits for it (bounded).
void endProcess(QProcess& process, std::chrono::milliseconds grace = std::chrono::seconds(20));

// A TCP port that nothing listens on, reserved for this test process (base::testing::freeListenPorts).
uint16_t freeLocalPort();

// The messages a port-forwarding client sends: the target, the start, a piece of the stream.
QByteArray portForwardingRequest(const std::string& host, uint32_t port);
QByteArray portForwardingStart();
QByteArray portForwardingData(const QByteArray& data);

// Writes |object| to |path| through a temporary file and a rename, making its folder first.
bool writeJsonAtomically(const QString& path, const QJsonObject& object);
// Writes |data| over |path| in place.
bool writeFileInPlace(const QString& path, const QByteArray& data);

// Turns off the update checks of the host and of the window in the settings file at |path|, so
// that the processes a test starts reach nothing beyond 127.0.0.1.
bool turnOffUpdateChecks(const QString& path);

} // namespace host::testing

#endif // HOST_TESTING_HOST_TEST_SUPPORT_H
