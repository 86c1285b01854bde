// The router's session of one authenticated peer: the base of the admin, client, host and relay
// sessions. It owns the peer's channel, hands messages of channel 0 to its kind and reports its
// end (a channel error) to the session manager, which removes it at once and deletes it later.
//
// A session does not store its kind: it is the channel's peer session type, chosen by the peer
// during authentication (ADMIN 1, CLIENT 2, HOST 4, RELAY 8).
// Threading: the router's thread only.

#ifndef ROUTER_SESSION_H
#define ROUTER_SESSION_H

#include "base/net/tcp_channel.h"
#include "base/serializer.h"
#include "base/shared_pointer.h"
#include "router/database.h"
#include "router/key_pool.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

namespace google::protobuf {
class MessageLite;
} // namespace google::protobuf

namespace router {

class SessionManager;

class Session : public QObject
{
    Q_OBJECT

public:
    // Counted from 1 per process and never reused while the process runs.
    using SessionId = int64_t;

    // Takes |channel| over; |parent| keeps the list of live sessions.
    Session(base::TcpChannel* channel, SessionManager* parent);
    ~Session() override;

    void setDatabaseFactory(base::SharedPointer<DatabaseFactory> factory);
    void setRelayKeyPool(base::SharedPointer<KeyPool> pool);

    // Starts reading from the channel. Without a channel, key pool or database factory the
    // session logs why and stays idle.
    void start();

    SessionId sessionId() const { return session_id_; }
    // Seconds since 1970 at start(); 0 before.
    int64_t startTime() const { return start_time_; }
    const QString& address() const { return address_; }
    base::TcpChannel* tcpChannel() const { return tcp_channel_; }
    // The peer's router session type; 0 without a channel.
    uint32_t sessionType() const;

    // Handles one message of channel 0. The buffer comes from the peer and may hold anything.
    virtual void onSessionMessageReceived(const QByteArray& buffer) = 0;

Q_SIGNALS:
    void sig_sessionFinished(int64_t session_id);

protected:
    virtual void onSessionReady() = 0;
    virtual void onSessionMessageWritten(size_t pending) = 0;

    // Serialises |message| and sends it on channel 0; nothing without a channel.
    void sendMessage(const google::protobuf::MessageLite& message);

    SessionManager* sessionManager() const;
    DatabaseFactory* databaseFactory() const { return database_factory_.get(); }
    KeyPool* relayKeyPool() const { return relay_key_pool_.get(); }

private:
    void onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code);
    void onTcpMessageReceived(uint8_t channel_id, const QByteArray& buffer);
    void onTcpMessageWritten(uint8_t channel_id, size_t pending);

    const SessionId session_id_;
    int64_t start_time_ = 0;
    QPointer<base::TcpChannel> tcp_channel_;
    base::SharedPointer<DatabaseFactory> database_factory_;
    base::SharedPointer<KeyPool> relay_key_pool_;
    QString address_;
    base::Serializer serializer_;

    Q_DISABLE_COPY_MOVE(Session)
};

} // namespace router

#endif // ROUTER_SESSION_H
