// The service's end of the UI control channel for tests of the main window's link: listens on the
// control port of a host port (that port + 1, on the loopback address) and records the commands
// of the links it accepts. It can refuse links the way the service refuses a user it does not
// serve: accepted, then closed without a byte.

#ifndef ALL_IN_ONE_WINDOW_TESTING_CONTROL_PORT_PEER_H
#define ALL_IN_ONE_WINDOW_TESTING_CONTROL_PORT_PEER_H

#include "all_in_one/control/ui_control.h"
#include "base/testing/test_support.h"

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <functional>

namespace all_in_one::testing {

// Runs the event loop for |within| and tells whether |happened| stayed false all along. The wait
// is no pass condition: a slow machine can only make it miss a late fault, never fail.
inline bool expectNothingWithin(const std::function<bool()>& happened, std::chrono::milliseconds within)
{
    return !base::testing::waitUntil(happened, within);
}

// A response of |type| with the given status and host ID; everything else at its default.
inline UiControlResponse responseOf(qint32 type, qint32 status = 0, qint64 host_id = 0)
{
    UiControlResponse result;
    result.type = type;
    result.status = status;
    result.host_id = host_id;
    return result;
}

class ControlPortPeer
{
public:
    bool listen()
    {
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            const uint16_t host_port = base::testing::freeListenPorts(2);
            if (host_port == 0 || host_port == 65535)
                continue;
            if (!server_.listen(QHostAddress::LocalHost, static_cast<uint16_t>(host_port + 1)))
                continue;
            host_port_ = host_port;
            QObject::connect(&server_, &QTcpServer::newConnection, [this]() {
                while (QTcpSocket* socket = server_.nextPendingConnection())
                {
                    socket_ = socket;
                    ++links_;
                    if (refusing_)
                    {
                        socket->disconnectFromHost();
                        continue;
                    }
                    QObject::connect(socket, &QTcpSocket::readyRead, [this, socket]() {
                        buffer_ += socket->readAll();
                        QByteArray payload;
                        while (takeCommandFrame(&buffer_, &payload) == FrameResult::FRAME)
                            commands_.append(UiControlCommand::deserialize(payload));
                    });
                }
            });
            return true;
        }
        return false;
    }

    // Closes every link it accepts, unanswered.
    void setRefusing(bool refusing) { refusing_ = refusing; }
    // Nothing listens on the control port any more.
    void close() { server_.close(); }

    void send(const UiControlResponse& response) { sendRaw(frameResponse(response.serialize())); }
    void sendRaw(const QByteArray& bytes)
    {
        socket_->write(bytes);
        socket_->flush();
    }

    uint16_t hostPort() const { return host_port_; }
    // The last link accepted; null before the first.
    QTcpSocket* socket() const { return socket_; }
    int links() const { return links_; }
    QList<UiControlCommand>& commands() { return commands_; }
    QList<qint32> types() const
    {
        QList<qint32> result;
        for (const UiControlCommand& command : commands_)
            result.append(command.type);
        return result;
    }

private:
    QTcpServer server_;
    QTcpSocket* socket_ = nullptr;
    QByteArray buffer_;
    QList<UiControlCommand> commands_;
    uint16_t host_port_ = 0;
    int links_ = 0;
    bool refusing_ = false;
};

} // namespace all_in_one::testing

#endif // ALL_IN_ONE_WINDOW_TESTING_CONTROL_PORT_PEER_H
