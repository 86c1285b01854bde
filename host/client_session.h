// The host's side of one authenticated connection: one session of one type. The base owns the
// connection's channel, keeps the session's identity (a process-wide number, the login session
// it serves, its state) and turns the channel's messages into calls of the subclass. create()
// picks the subclass from the session type the client asked for during authentication.
//
// Session types make themselves known with setCreator() at start-up; a type without a creator
// is refused like an unknown one.
//
// Life: CREATED (create) -> STARTED (start) -> FINISHED (stop or a channel error); the owner
// deletes a finished session. Threading: a session and its channel live on the session's own
// thread, where every slot runs; other threads use queued invocations. create() and the id
// counter belong to the host server's thread.

#ifndef HOST_CLIENT_SESSION_H
#define HOST_CLIENT_SESSION_H

#include "base/net/tcp_channel.h"
#include "base/proto_helpers.h"
#include "base/win/session_status.h"
#include "proto/peer.pb.h"
#include "proto/text_chat.pb.h"

#include <QObject>
#include <QVersionNumber>

#include <cstdint>
#include <functional>

namespace host {

class ClientSession : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        CREATED = 0,
        STARTED = 1,
        FINISHED = 2
    };
    Q_ENUM(State)

    ~ClientSession() override;

    // Makes the session for the channel's agreed session type and takes the channel over; null
    // (the channel deleted later) for an unknown type or one without a creator.
    static ClientSession* create(base::TcpChannel* channel);

    // The constructor of one session type; it takes the channel over.
    using Creator = std::function<ClientSession*(base::TcpChannel* channel)>;
    // Sets (or with an empty creator removes) the constructor for |session_type|, one of the
    // seven single session-type bits. Call at start-up, before any connection is served.
    static void setCreator(proto::peer::SessionType session_type, Creator creator);

    // Queues |buffer| for the client on the session channel. Without a channel: an error line.
    void sendMessage(const QByteArray& buffer);
    bool hasChannel() const { return channel_ != nullptr; }

Q_SIGNALS:
    void sig_clientSessionConfigured();
    void sig_clientSessionFinished();
    void sig_clientSessionVideoRecording(const QString& computer_name, const QString& user_name,
                                         bool started);
    void sig_clientSessionTextChat(uint32_t id, const proto::text_chat::TextChat& text_chat);

public Q_SLOTS:
    void start();
    void stop();
    State state() const { return state_; }
    uint32_t id() const { return id_; }
    QVersionNumber clientVersion() const;
    QString userName() const;
    QString computerName() const;
    QString displayName() const;
    proto::peer::SessionType sessionType() const;
    void setSessionId(base::SessionId session_id) { session_id_ = session_id; }
    base::SessionId sessionId() const { return session_id_; }
    base::HostId hostId() const;

protected:
    // Takes |channel| over; the session itself has no parent so that it can move threads.
    explicit ClientSession(base::TcpChannel* channel);

    // The session has started: send whatever opens it.
    virtual void onStarted() = 0;
    // One message from the client on the session channel. Untrusted: parse and check it here.
    virtual void onReceived(const QByteArray& buffer) = 0;

    // The session's channel; null once it is gone.
    base::TcpChannel* channel() const { return channel_; }

    // The channel has ended (the client closed it, or it failed). By default the session
    // finishes with it; a session that still has something to pass on elsewhere finishes
    // later, with finishAfterChannel().
    virtual void onChannelEnded(base::TcpChannel::ErrorCode error_code);
    // Marks the session finished after its channel has ended, for its owner to delete it.
    void finishAfterChannel();

private Q_SLOTS:
    void onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code);
    void onTcpMessageReceived(uint8_t channel_id, const QByteArray& buffer);

private:
    base::SessionId session_id_ = 0xFFFFFFFF;
    State state_ = State::CREATED;
    const uint32_t id_;
    base::TcpChannel* channel_;

    Q_DISABLE_COPY_MOVE(ClientSession)
};

// Stops |session| on its own thread, deletes it there and waits for its thread to end; for
// owners that go away while sessions still run. The caller's thread must not be the session's.
void destroyClientSession(ClientSession* session);

} // namespace host

#endif // HOST_CLIENT_SESSION_H
