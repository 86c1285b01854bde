#include "all_in_one/service/control_channel.h"

#include "base/logging.h"
#include "base/net/own_sockets.h"
#include "base/sequence_checker.h"
#include "base/sys/identity.h"
#include "base/sys/proc_net.h"
#include "base/sys/process_info.h"
#include "base/sys/sessions.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

namespace all_in_one {

namespace {

QString canonicalExecutable(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// The other end of |socket| is a socket this process opened to forward a client's connection.
bool comesFromForwarding(QTcpSocket* socket)
{
    std::error_code error;
    const asio::ip::address address =
        asio::ip::make_address(socket->peerAddress().toString().toStdString(), error);
    return !error && base::own_sockets::isForwardingPeer(asio::ip::tcp::endpoint(address, socket->peerPort()));
}

} // namespace

ControlChannel::ControlChannel(const QString& trusted_executable, Delegate* delegate, QObject* parent)
    : QObject(parent),
      trusted_executable_(trusted_executable),
      delegate_(delegate)
{
}

ControlChannel::~ControlChannel()
{
    // A check under way posts its result to this object: it must finish first.
    if (peer_check_pool_)
        peer_check_pool_->waitForDone();
    base::own_sockets::removeListener(registered_port_);
}

// static
QString ControlChannel::portOwnerDescription(uint16_t port)
{
    bool any_listener = false;
    for (const base::sys::TcpSocketEntry& entry : base::sys::tcpTable())
    {
        if (entry.state != base::sys::kTcpStateListen || entry.local_port != port)
            continue;
        any_listener = true;
        const std::optional<int64_t> pid = entry.inode ? base::sys::processOfSocketInode(entry.inode)
                                                       : std::nullopt;
        if (!pid)
            return QStringLiteral("unknown");
        QString path = base::sys::processImagePath(*pid);
        if (path.isEmpty())
            path = QStringLiteral("unknown");
        return QStringLiteral("PID %1 (%2)").arg(*pid).arg(path);
    }
    return any_listener ? QStringLiteral("unknown") : QStringLiteral("no listener");
}

void ControlChannel::listen(uint16_t port)
{
    port_ = port;
    startListening();
}

uint16_t ControlChannel::listeningPort() const
{
    if (!server_ || !server_->isListening())
        return 0;
    return server_->serverPort();
}

void ControlChannel::startListening()
{
    if (!server_)
    {
        server_ = new QTcpServer(this);
        connect(server_, &QTcpServer::newConnection, this, &ControlChannel::onNewTcpConnection);
    }

    if (server_->listen(QHostAddress(QHostAddress::LocalHost), port_))
    {
        if (retry_timer_)
            retry_timer_->stop();
        LOG(INFO) << "UI control server started successfully on port" << port_;
        if (!registered_port_)
        {
            registered_port_ = server_->serverPort();
            base::own_sockets::addListener(registered_port_);
        }
        publishControlPort(port_);
        return;
    }

    if (!listen_failure_reported_)
    {
        listen_failure_reported_ = true;
        LOG(ERROR) << "Failed to start UI control server on port" << port_ << ":"
                   << server_->errorString() + QStringLiteral(", held by ") + portOwnerDescription(port_)
                   << "; retrying every" << kRetryMs / 1000 << "s";
    }

    if (!retry_timer_)
    {
        retry_timer_ = new QTimer(this);
        retry_timer_->setInterval(kRetryMs);
        connect(retry_timer_, &QTimer::timeout, this, &ControlChannel::startListening);
    }
    if (!retry_timer_->isActive())
        retry_timer_->start();
}

void ControlChannel::closeClients()
{
    const QList<QTcpSocket*> sockets = std::exchange(sockets_, {});
    buffers_.clear();
    roles_.clear();
    sessions_.clear();
    for (QTcpSocket* socket : sockets)
    {
        socket->disconnect(this);
        socket->disconnectFromHost();
        socket->deleteLater();
    }
}

bool ControlChannel::isAdministrator(QTcpSocket* socket) const
{
    return roles_.value(socket, PeerRole::REFUSED) == PeerRole::ADMINISTRATOR;
}

uint32_t ControlChannel::sessionOf(QTcpSocket* socket) const
{
    return sessions_.value(socket, 0);
}

// static
ControlChannel::PeerEnds ControlChannel::peerEnds(QTcpSocket* socket)
{
    PeerEnds ends;
    bool ok = false;
    ends.peer_address = socket->peerAddress().toIPv4Address(&ok);
    bool local_ok = false;
    ends.local_address = socket->localAddress().toIPv4Address(&local_ok);
    ends.valid = ok && local_ok;
    ends.peer_port = socket->peerPort();
    ends.local_port = socket->localPort();
    ends.peer_text = socket->peerAddress().toString();
    return ends;
}

// static
QList<ControlChannel::PeerCheck> ControlChannel::peerChecks(const QList<PeerEnds>& ends,
                                                            const QString& trusted_executable)
{
    const QList<base::sys::TcpSocketEntry> table = base::sys::tcpTable();
    std::optional<uint32_t> console_uid;
    bool console_read = false;

    QList<PeerCheck> checks;
    std::unique_ptr<base::sys::Sessions> sessions;
    for (const PeerEnds& end : ends)
    {
        // The peer's own end: its pair is our peer pair, its other end is us.
        const base::sys::TcpSocketEntry* row = nullptr;
        for (const base::sys::TcpSocketEntry& entry : table)
        {
            if (end.valid && entry.state != base::sys::kTcpStateListen &&
                entry.local_address == end.peer_address && entry.local_port == end.peer_port &&
                entry.remote_address == end.local_address && entry.remote_port == end.local_port)
            {
                row = &entry;
                break;
            }
        }
        if (!row)
        {
            LOG(WARNING) << "Refused UI control connection from" << end.peer_text << "port"
                         << end.peer_port << ": its process is unknown";
            checks.append(PeerCheck());
            continue;
        }

        // The user first: it costs nothing, while finding the process scans every process's
        // descriptors, which a flood of another user's connections must not make us do.
        PeerRole role = PeerRole::REFUSED;
        if (base::sys::isAdministrator(row->uid))
        {
            role = PeerRole::ADMINISTRATOR;
        }
        else
        {
            if (!console_read)
            {
                console_read = true;
                sessions = base::sys::Sessions::create();
                const uint32_t console_id =
                    sessions ? sessions->consoleSessionId() : base::sys::kInvalidSessionId;
                if (console_id != base::sys::kInvalidSessionId)
                {
                    const std::optional<base::sys::SessionRecord> console = sessions->query(console_id);
                    if (console && console->uid >= 0)
                        console_uid = static_cast<uint32_t>(console->uid);
                }
            }
            if (console_uid == row->uid)
                role = PeerRole::CONSOLE_USER;
        }
        if (role == PeerRole::REFUSED)
        {
            LOG(WARNING) << "Refused UI control connection from" << end.peer_text << "port"
                         << end.peer_port << ": user" << row->uid
                         << "is neither an administrator nor the console's user";
            checks.append(PeerCheck());
            continue;
        }

        const std::optional<int64_t> pid =
            row->inode ? base::sys::processOfSocketInode(row->inode) : std::nullopt;
        const QString image = pid ? base::sys::processImagePath(*pid) : QString();
        if (image.isEmpty() || canonicalExecutable(image) != canonicalExecutable(trusted_executable))
        {
            LOG(WARNING) << "Refused UI control connection from" << end.peer_text << "PID"
                         << pid.value_or(-1) << ": it runs" << image;
            checks.append(PeerCheck());
            continue;
        }
        if (!sessions)
            sessions = base::sys::Sessions::create();
        checks.append(PeerCheck{ role, sessions ? sessions->sessionOfProcess(*pid) : 0 });
    }
    return checks;
}

void ControlChannel::onNewTcpConnection()
{
    DCHECK_ON_OWN_THREAD(this);
    while (server_ && server_->hasPendingConnections())
    {
        QTcpSocket* socket = server_->nextPendingConnection();
        if (!socket)
            break;

        if (comesFromForwarding(socket))
        {
            // Whatever the socket's process, the connection is a remote client's.
            LOG(WARNING) << "Refused UI control connection from" << socket->peerAddress().toString()
                         << "port" << socket->peerPort() << ": it is a client's port forwarding";
            socket->abort();
            delete socket;
            continue;
        }

        if (waiting_peers_.size() + peer_checks_ >= kMaxPeerChecks)
        {
            LOG(WARNING) << "Refused UI control connection from" << socket->peerAddress().toString()
                         << ":" << waiting_peers_.size() + peer_checks_ << "peer checks are under way";
            socket->abort();
            delete socket;
            continue;
        }

        // The socket is read only once its peer is trusted; what it sends meanwhile waits.
        waiting_peers_.append(socket);
    }
    startPeerChecks();
}

void ControlChannel::startPeerChecks()
{
    if (peer_checks_ > 0 || waiting_peers_.isEmpty())
        return;
    if (!peer_check_pool_)
    {
        peer_check_pool_ = new QThreadPool(this);
        peer_check_pool_->setMaxThreadCount(1);
    }

    QList<QPointer<QTcpSocket>> batch;
    QList<PeerEnds> ends;
    for (const QPointer<QTcpSocket>& socket : std::exchange(waiting_peers_, {}))
    {
        if (!socket)
            continue;
        batch.append(socket);
        ends.append(peerEnds(socket));
    }
    if (batch.isEmpty())
        return;
    peer_checks_ = static_cast<int>(batch.size());
    const QString trusted = trusted_executable_;
    peer_check_pool_->start([this, batch, ends, trusted]() {
        const QList<PeerCheck> checks = peerChecks(ends, trusted);
        // The channel waits for its pool before it goes, so |this| is alive here.
        QMetaObject::invokeMethod(this, [this, batch, checks]() {
            peer_checks_ = 0;
            for (qsizetype i = 0; i < batch.size(); ++i)
            {
                QTcpSocket* socket = batch[i].data();
                if (!socket)
                    continue;
                const PeerCheck check = checks.value(i);
                onPeerChecked(socket, check.role);
                if (sockets_.contains(socket))
                    sessions_.insert(socket, check.session);
            }
            startPeerChecks();
        }, Qt::QueuedConnection);
    });
}

void ControlChannel::onPeerChecked(QTcpSocket* socket, PeerRole role)
{
    DCHECK_ON_OWN_THREAD(this);
    if (role == PeerRole::REFUSED || socket->state() != QAbstractSocket::ConnectedState)
    {
        socket->abort();
        socket->deleteLater();
        return;
    }
    admit(socket, role);
}

void ControlChannel::admit(QTcpSocket* socket, PeerRole role)
{
    LOG(INFO) << "New UI control connection from" << socket->peerAddress().toString();
    roles_.insert(socket, role);
    // Little of what waits for a slow reader hides in the kernel, so the cap below bites.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBufferSize);
    sockets_.append(socket);
    connect(socket, &QTcpSocket::readyRead, this, &ControlChannel::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &ControlChannel::onDisconnected);

    delegate_->onControlClientAdmitted(socket);

    // Commands sent while the check ran.
    if (sockets_.contains(socket) && socket->bytesAvailable() > 0)
        readCommands(socket);
}

void ControlChannel::forget(QTcpSocket* socket)
{
    sockets_.removeAll(socket);
    buffers_.remove(socket);
    roles_.remove(socket);
    sessions_.remove(socket);
}

void ControlChannel::drop(QTcpSocket* socket)
{
    forget(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void ControlChannel::onReadyRead()
{
    DCHECK_ON_OWN_THREAD(this);
    QTcpSocket* socket = qobject_cast<QTcpSocket*>(sender());
    if (socket)
        readCommands(socket);
}

void ControlChannel::readCommands(QTcpSocket* socket)
{
    if (!sockets_.contains(socket))
        return;

    buffers_[socket].append(socket->readAll());

    // A command may stop the service's servers but never closes this socket, so it stays
    // valid; a command may however broadcast, which does not touch the buffers.
    for (;;)
    {
        QByteArray payload;
        const FrameResult result = takeCommandFrame(&buffers_[socket], &payload);
        if (result == FrameResult::NEED_MORE)
            break;
        if (result == FrameResult::INVALID)
        {
            LOG(WARNING) << "Invalid UI control frame length; closing the connection from"
                         << socket->peerAddress().toString();
            drop(socket);
            return;
        }

        const UiControlCommand command = UiControlCommand::deserialize(payload);
        LOG(INFO) << "Received UI control command:" << command.type;
        if (!refuseUnlessPermitted(socket, command))
            delegate_->onControlCommand(command, socket);

        if (!sockets_.contains(socket))
            return;
    }
}

bool ControlChannel::refuseUnlessPermitted(QTcpSocket* socket, const UiControlCommand& command)
{
    if (isAdministrator(socket) || !isAdministratorOnly(command.type))
        return false;

    const QString refusal = administratorRefusal(command.type);
    LOG(WARNING) << "Refused UI control command" << command.type << "from"
                 << socket->peerAddress().toString() << "port" << socket->peerPort() << ":" << refusal;
    sendRefusal(socket, refusal);
    return true;
}

void ControlChannel::sendRefusal(QTcpSocket* socket, const QString& refusal)
{
    // Only the asking window learns of it; the others have nothing to show.
    UiControlResponse response = delegate_->refusalResponse();
    response.type = UiControlResponse::SERVICE_ERROR;
    response.error_message = refusal;
    send(socket, response);
}

void ControlChannel::send(QTcpSocket* socket, const UiControlResponse& response)
{
    writeFrame(socket, frameResponse(response.serialize()));
}

void ControlChannel::broadcast(const UiControlResponse& response)
{
    const QByteArray frame = frameResponse(response.serialize());
    const QList<QTcpSocket*> sockets = sockets_;
    for (QTcpSocket* socket : sockets)
        writeFrame(socket, frame);
}

void ControlChannel::writeFrame(QTcpSocket* socket, const QByteArray& frame)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (socket->bytesToWrite() + frame.size() > kMaxPendingBytes)
    {
        LOG(WARNING) << "UI control client" << socket->peerAddress().toString() << "port"
                     << socket->peerPort() << "does not read; closing it";
        drop(socket);
        return;
    }
    socket->write(frame);
    socket->flush();
}

void ControlChannel::onDisconnected()
{
    DCHECK_ON_OWN_THREAD(this);
    QTcpSocket* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    LOG(INFO) << "UI control connection disconnected";
    forget(socket);
    socket->deleteLater();
    LOG(INFO) << "Remaining UI control channels:" << sockets_.size();
}

} // namespace all_in_one
