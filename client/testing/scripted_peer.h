// A scripted peer for the client's tests: a base::TcpServer with one SRP account on its own
// asio worker thread, on 127.0.0.1 and an ephemeral port. It keeps every authenticated channel,
// records every message they deliver, and lets the test send on the newest one. Stopping it
// closes the listener and every channel (a host that went away); starting it again listens on
// the same port.
//
// The tests run their clients on a second worker thread; all waiting is bounded
// (base::testing::waitUntil).

#ifndef CLIENT_TESTING_SCRIPTED_PEER_H
#define CLIENT_TESTING_SCRIPTED_PEER_H

#include "base/net/tcp_test_util.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace base {
class TcpChannel;
class TcpServer;
} // namespace base

namespace client::testing {

class ScriptedPeer
{
public:
    // |session_types|: the account's allowed session bits.
    ScriptedPeer(const QString& user, const QString& password, uint32_t session_types);
    ~ScriptedPeer();

    // Listens on |port| (0: a new ephemeral port); true on success.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return port_; }

    // Called on the peer's thread for every message of every channel; may reply with send().
    using Handler = std::function<void(const QByteArray& message)>;
    void setHandler(Handler handler);
    // Messages sent to a channel as soon as it is accepted, before it is resumed.
    void setGreeting(QList<QByteArray> messages);
    // Whether messages() keeps what the channels deliver (the default). A peer that only answers
    // turns it off: a kept message holds its buffer, so the channel has to take a new one for
    // the next message, and a long transfer would stay in memory whole.
    void setKeepMessages(bool keep);

    // Sends on the newest channel (any thread). From another thread it first waits, up to 30 s,
    // for the first connection to be taken: a client is in before this end has read its login.
    void send(const QByteArray& message, uint8_t channel_id = 0);
    // Ends the newest channel after what was sent on it, as a host whose stream has ended does
    // (any thread).
    void closeAfterWrites();

    int connectionCount() const;
    QList<QByteArray> messages() const;

private:
    void onNewConnection();

    base::testing::WorkerThread thread_;
    const QString user_;
    const QString password_;
    const uint32_t session_types_;
    uint16_t port_ = 0;
    base::TcpServer* server_ = nullptr;
    QList<base::TcpChannel*> channels_;

    mutable std::mutex lock_;
    Handler handler_;
    QList<QByteArray> greeting_;
    QList<QByteArray> messages_;
    bool keep_messages_ = true;
    int connection_count_ = 0;
};

} // namespace client::testing

#endif // CLIENT_TESTING_SCRIPTED_PEER_H
