// The service's end of the local control channel (127.0.0.1, host port + 1): the listener with
// its retry, the check of every peer, the framing of both directions, the administrator rule
// and the broadcast to every admitted window. What a command does is the service's: the channel
// hands each admitted, permitted command to its delegate.
//
// Only processes that run the trusted executable, as an administrator or as the user of the
// active console session, are admitted. A connection from one of the service's own
// port-forwarding sockets is never served, whatever process holds it. Finding a peer's process
// scans /proc, so it runs on a small pool, a few checks at a time, and a connection past those is
// closed at once; a trusted client that stops reading is dropped once a small amount waits to be
// written to it.
//
// Threading: everything but the peer checks runs on the thread that owns the channel; the checks
// run on the pool and their results come back to that thread.

#ifndef ALL_IN_ONE_SERVICE_CONTROL_CHANNEL_H
#define ALL_IN_ONE_SERVICE_CONTROL_CHANNEL_H

#include "all_in_one/control/ui_control.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class QTcpServer;
class QTcpSocket;
class QThreadPool;
class QTimer;

namespace all_in_one {

class ControlChannel final : public QObject
{
    Q_OBJECT

public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        // |socket| was admitted; the delegate greets it (and everybody) with the status.
        virtual void onControlClientAdmitted(QTcpSocket* socket) = 0;
        // A command the window at |socket| may give. The socket stays open during the call,
        // though a write in it may drop a client that does not read.
        virtual void onControlCommand(const UiControlCommand& command, QTcpSocket* socket) = 0;
        // A SERVICE_ERROR with the status fields the service holds, for a refusal.
        virtual UiControlResponse refusalResponse() const = 0;
    };

    ControlChannel(const QString& trusted_executable, Delegate* delegate, QObject* parent = nullptr);
    ~ControlChannel() final;

    // Control-channel peers waiting for their check or in it, at most. One check serves every
    // waiting peer with one read of the socket tables, so a flood of one user fills this only
    // when it connects that many times during one check.
    static constexpr int kMaxPeerChecks = 256;
    // A trusted client that does not read is dropped when this much waits to be written to it.
    static constexpr qint64 kMaxPendingBytes = 64 * 1024;
    static constexpr int kSendBufferSize = 16 * 1024;
    static constexpr int kRetryMs = 5000;

    // Who listens on TCP |port|: "PID <pid> (<path>)", "no listener" or "unknown".
    static QString portOwnerDescription(uint16_t port);

    // Listens on 127.0.0.1:|port|, retrying every 5 s while another program holds it, and
    // publishes the port once it listens.
    void listen(uint16_t port);
    // The port it listens on; 0 when not.
    uint16_t listeningPort() const;

    // Closes every admitted window (the service stops).
    void closeClients();

    const QList<QTcpSocket*>& clients() const { return sockets_; }
    bool isAdministrator(QTcpSocket* socket) const;
    // The login session the window at |socket| runs in; 0 when unknown.
    uint32_t sessionOf(QTcpSocket* socket) const;

    void broadcast(const UiControlResponse& response);
    void send(QTcpSocket* socket, const UiControlResponse& response);
    // Answers |socket| alone with a SERVICE_ERROR carrying |refusal|.
    void sendRefusal(QTcpSocket* socket, const QString& refusal);

    // The executable a peer must run.
    const QString& trustedExecutable() const { return trusted_executable_; }
    void setTrustedExecutable(const QString& path) { trusted_executable_ = path; }

    // What a control-channel peer may do.
    enum class PeerRole
    {
        REFUSED,        // Not served at all.
        CONSOLE_USER,   // The status and credentials, confirmation answers.
        ADMINISTRATOR   // Every command.
    };

private Q_SLOTS:
    void onNewTcpConnection();
    void onReadyRead();
    void onDisconnected();

private:
    void startListening();
    // Where a control-channel connection comes from and goes to (IPv4, host order).
    struct PeerEnds
    {
        bool valid = false;
        uint32_t peer_address = 0;
        uint16_t peer_port = 0;
        uint32_t local_address = 0;
        uint16_t local_port = 0;
        QString peer_text;
    };
    static PeerEnds peerEnds(QTcpSocket* socket);
    // What the check of one peer found: its role, and the login session of its process (0
    // when refused or when it cannot be told).
    struct PeerCheck
    {
        PeerRole role = PeerRole::REFUSED;
        uint32_t session = 0;
    };
    // The check of each peer at |ends|: REFUSED (after a WARNING) when its process may not use
    // the channel. The user comes from one read of the socket tables for all of them; only a
    // peer whose user may use the channel has its process looked up (a scan of /proc). Runs on
    // the check pool, never on the channel's thread.
    static QList<PeerCheck> peerChecks(const QList<PeerEnds>& ends, const QString& trusted_executable);
    // Starts the check of the waiting peers unless one runs.
    void startPeerChecks();
    void onPeerChecked(QTcpSocket* socket, PeerRole role);
    void admit(QTcpSocket* socket, PeerRole role);
    void drop(QTcpSocket* socket);
    void forget(QTcpSocket* socket);
    void readCommands(QTcpSocket* socket);
    // True (after answering |socket| with a SERVICE_ERROR) when |socket|'s user may not give
    // |command|.
    bool refuseUnlessPermitted(QTcpSocket* socket, const UiControlCommand& command);
    // Writes |frame| to |socket| when it is connected; drops a client that does not read.
    void writeFrame(QTcpSocket* socket, const QByteArray& frame);

    QString trusted_executable_;
    Delegate* const delegate_;

    QTcpServer* server_ = nullptr;
    QTimer* retry_timer_ = nullptr;
    uint16_t port_ = 0;
    bool listen_failure_reported_ = false;
    // The port while it counts as one of the service's own listeners; 0 otherwise.
    uint16_t registered_port_ = 0;

    QList<QTcpSocket*> sockets_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    QMap<QTcpSocket*, PeerRole> roles_;
    // The login session each admitted window runs in (0 when unknown).
    QMap<QTcpSocket*, uint32_t> sessions_;

    // Peer checks run here, a few at a time; past kMaxPeerChecks waiting ones a newcomer is
    // closed at once, so a local flood of connections costs the service's thread nothing.
    QThreadPool* peer_check_pool_ = nullptr;
    QList<QPointer<QTcpSocket>> waiting_peers_;
    int peer_checks_ = 0;  // Peers in the running check.

    Q_DISABLE_COPY_MOVE(ControlChannel)
};

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_CONTROL_CHANNEL_H
