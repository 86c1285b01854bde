#include "all_in_one/control/ui_control.h"

#include "base/logging.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/store_file.h"

#include <QFile>

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace all_in_one {

namespace {

// Responses carry a password, a short text and two small messages; anything near this size is
// not a response of the service.
constexpr quint32 kMaxResponseSize = 16 * 1024 * 1024;

QByteArray messageBytes(const google::protobuf::MessageLite& message)
{
    if (message.ByteSizeLong() == 0)
        return QByteArray("", 0);
    const std::string bytes = message.SerializeAsString();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void parseMessage(const QByteArray& bytes, google::protobuf::MessageLite* message)
{
    if (bytes.isEmpty())
        return;
    if (!message->ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())))
        message->Clear();
}

} // namespace

namespace {

const CommandRight* commandRight(qint32 type)
{
    for (const CommandRight& right : kCommandRights)
    {
        if (right.type == type)
            return &right;
    }
    return nullptr;
}

} // namespace

bool isAdministratorOnly(qint32 type)
{
    const CommandRight* right = commandRight(type);
    return right && right->administrator_only;
}

QString administratorRefusal(qint32 type)
{
    const CommandRight* right = commandRight(type);
    const QString description = right && right->administrator_only ? QString::fromUtf8(right->description)
                                                                   : QStringLiteral("change the service");
    return QStringLiteral("Only an administrator may %1.").arg(description);
}

QByteArray UiControlCommand::serialize() const
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream << type << messageBytes(confirmation);
    return payload;
}

// static
UiControlCommand UiControlCommand::deserialize(const QByteArray& payload)
{
    UiControlCommand command;
    QDataStream stream(payload);
    QByteArray confirmation;
    stream >> command.type >> confirmation;
    if (stream.status() == QDataStream::Ok)
        parseMessage(confirmation, &command.confirmation);
    return command;
}

QByteArray UiControlResponse::serialize() const
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream << type << status << host_id << password << error_message << messageBytes(router_state)
           << messageBytes(confirmation_request) << router_server_state;
    return payload;
}

// static
UiControlResponse UiControlResponse::deserialize(const QByteArray& payload)
{
    UiControlResponse response;
    QDataStream stream(payload);
    QByteArray router_state;
    QByteArray confirmation_request;
    stream >> response.type >> response.status >> response.host_id >> response.password >>
        response.error_message >> router_state >> confirmation_request;
    if (stream.status() != QDataStream::Ok)
        return response;
    parseMessage(router_state, &response.router_state);
    parseMessage(confirmation_request, &response.confirmation_request);
    if (!stream.atEnd())
    {
        qint32 router_server_state = 0;
        stream >> router_server_state;
        if (stream.status() == QDataStream::Ok)
            response.router_server_state = router_server_state;
    }
    return response;
}

FrameResult takeCommandFrame(QByteArray* buffer, QByteArray* payload)
{
    if (buffer->size() < 4)
        return FrameResult::NEED_MORE;
    const qint32 length = qFromBigEndian<qint32>(buffer->constData());
    if (length < 0 || length > kMaxCommandSize)
        return FrameResult::INVALID;
    if (buffer->size() - 4 < length)
        return FrameResult::NEED_MORE;
    *payload = buffer->mid(4, length);
    buffer->remove(0, length + 4);
    return FrameResult::FRAME;
}

FrameResult takeResponseFrame(QByteArray* buffer, QByteArray* payload)
{
    if (buffer->size() < 4)
        return FrameResult::NEED_MORE;
    const quint32 length = qFromLittleEndian<quint32>(buffer->constData());
    if (length > kMaxResponseSize)
        return FrameResult::INVALID;
    if (static_cast<quint64>(buffer->size() - 4) < length)
        return FrameResult::NEED_MORE;
    *payload = buffer->mid(4, static_cast<qsizetype>(length));
    buffer->remove(0, static_cast<qsizetype>(length) + 4);
    return FrameResult::FRAME;
}

QByteArray frameCommand(const QByteArray& payload)
{
    QByteArray frame;
    QDataStream stream(&frame, QIODevice::WriteOnly);
    stream << static_cast<qint32>(payload.size());
    frame.append(payload);
    return frame;
}

QByteArray frameResponse(const QByteArray& payload)
{
    QByteArray frame(4, '\0');
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
    frame.append(payload);
    return frame;
}

QString publishedControlPortPath()
{
    return base::sys::ipcDirectory() + QStringLiteral("/ui_control_port");
}

bool publishControlPort(uint16_t port)
{
    if (!base::sys::prepareIpcDirectory(base::sys::ipcDirectory()))
    {
        LOG(ERROR) << "Unable to prepare the folder of the control port file:" << base::sys::ipcDirectory();
        return false;
    }
    base::sys::StoreWriteOptions options;
    options.mode = 0644;
    if (!base::sys::writeStoreFile(publishedControlPortPath(), QByteArray::number(port), options))
    {
        LOG(ERROR) << "Unable to write the control port file:" << publishedControlPortPath();
        return false;
    }
    return true;
}

uint16_t publishedControlPort()
{
    QFile file(publishedControlPortPath());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const uint port = file.read(16).trimmed().toUInt(&ok);
    return ok && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

} // namespace all_in_one
