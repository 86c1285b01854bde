#include "client/testing/scripted_peer.h"

#include "base/net/tcp_channel.h"
#include "base/net/tcp_server.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"

#include <QDeadlineTimer>
#include <QThread>

#include <chrono>


namespace client::testing {

ScriptedPeer::ScriptedPeer(const QString& user, const QString& password, uint32_t session_types)
    : user_(user),
      password_(password),
      session_types_(session_types)
{
    // Nothing else.
}

ScriptedPeer::~ScriptedPeer()
{
    stop();
}

bool ScriptedPeer::start(uint16_t port)
{
    bool started = false;
    thread_.run([&] {
        auto users = std::make_shared<base::UserList>();
        base::User user = base::User::create(user_, password_);
        user.sessions = session_types_;
        user.flags = base::User::FLAG_ENABLED;
        users->add(user);

        server_ = new base::TcpServer();
        server_->setUserList(users);
        QObject::connect(server_, &base::TcpServer::sig_newConnection, server_,
                         [this] { onNewConnection(); });
        started = server_->start(port, QStringLiteral("127.0.0.1"));
        port_ = server_->localPort();
    });
    return started;
}

void ScriptedPeer::stop()
{
    thread_.run([&] {
        for (base::TcpChannel* channel : channels_)
            delete channel;
        channels_.clear();
        delete server_;
        server_ = nullptr;
    });
}

void ScriptedPeer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(lock_);
    handler_ = std::move(handler);
}

void ScriptedPeer::setGreeting(QList<QByteArray> messages)
{
    std::lock_guard<std::mutex> lock(lock_);
    greeting_ = std::move(messages);
}

void ScriptedPeer::setKeepMessages(bool keep)
{
    std::lock_guard<std::mutex> lock(lock_);
    keep_messages_ = keep;
}

void ScriptedPeer::send(const QByteArray& message, uint8_t channel_id)
{
    auto send_now = [&] {
        if (!channels_.isEmpty())
            channels_.last()->send(channel_id, message);
    };
    // Handlers reply from the peer's own thread.
    if (QThread::currentThread() == thread_.thread())
    {
        send_now();
        return;
    }

    // A client counts itself logged in once it has sent its last login message; this end takes
    // the connection only when it has read that message. A test that sends as soon as its
    // client is in must not lose the message to that moment, however late this thread runs.
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (connectionCount() == 0 && !deadline.hasExpired())
        QThread::msleep(5);
    thread_.run(send_now);
}

void ScriptedPeer::closeAfterWrites()
{
    auto close_now = [&] {
        if (!channels_.isEmpty())
            channels_.last()->closeAfterWrites();
    };
    if (QThread::currentThread() == thread_.thread())
        close_now();
    else
        thread_.run(close_now);
}

int ScriptedPeer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return connection_count_;
}

QList<QByteArray> ScriptedPeer::messages() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return messages_;
}

void ScriptedPeer::onNewConnection()
{
    while (server_ && server_->hasPendingConnections())
    {
        base::TcpChannel* channel = server_->nextPendingConnection();
        channels_.append(channel);

        QList<QByteArray> greeting;
        {
            std::lock_guard<std::mutex> lock(lock_);
            ++connection_count_;
            greeting = greeting_;
        }

        QObject::connect(channel, &base::TcpChannel::sig_messageReceived, channel,
                         [this](uint8_t /* channel_id */, const QByteArray& message) {
                             Handler handler;
                             {
                                 std::lock_guard<std::mutex> lock(lock_);
                                 if (keep_messages_)
                                     messages_.append(message);
                                 handler = handler_;
                             }
                             if (handler)
                                 handler(message);
                         });

        for (const QByteArray& message : greeting)
            channel->send(0, message);
        channel->resume();
    }
}

} // namespace client::testing
