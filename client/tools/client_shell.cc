#include "client/tools/client_shell.h"

#include "base/logging.h"
#include "base/proto_helpers.h"
#include "proto/shell.pb.h"

namespace client {

ClientShell::ClientShell(QObject* parent)
    : Client(parent)
{
    LOG(INFO) << "Ctor";
}

ClientShell::~ClientShell()
{
    LOG(INFO) << "Dtor";
}

void ClientShell::sendCommand(const QString& command)
{
    const QByteArray bytes = command.toUtf8();
    // Commands may hold passwords: their length only.
    LOG(INFO) << "Sending shell command (" << bytes.size() << "bytes)";

    proto::shell::ClientToHost message;
    message.mutable_shell_request()->set_command(bytes.constData(), static_cast<size_t>(bytes.size()));
    sendMessage(base::protoToBytes(message));
}

void ClientShell::sendInput(const QByteArray& input)
{
    proto::shell::ClientToHost message;
    message.mutable_shell_request()->set_input(input.constData(), static_cast<size_t>(input.size()));
    sendMessage(base::protoToBytes(message));
}

void ClientShell::sendSessionStart(const QString& shell_type, uint32_t width, uint32_t height)
{
    proto::shell::ClientToHost message;
    proto::shell::ShellSession* session = message.mutable_shell_request()->mutable_session();
    session->set_shell_type(shell_type.toStdString());
    session->set_cols(width);
    session->set_rows(height);
    sendMessage(base::protoToBytes(message));
}

void ClientShell::sendResize(uint32_t width, uint32_t height)
{
    proto::shell::ClientToHost message;
    proto::shell::ShellResize* resize = message.mutable_shell_request()->mutable_resize();
    resize->set_cols(width);
    resize->set_rows(height);
    sendMessage(base::protoToBytes(message));
}

void ClientShell::onSessionStarted()
{
    LOG(INFO) << "Shell session started";
}

void ClientShell::onSessionMessageReceived(const QByteArray& buffer)
{
    proto::shell::HostToClient message;
    if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from host";
        Q_EMIT sig_statusChanged(Status::STOPPED, 1);
        return;
    }

    if (!message.has_shell_output())
    {
        LOG(ERROR) << "Unhandled message from host";
        return;
    }

    const proto::shell::ShellOutput& output = message.shell_output();
    if (output.exited())
    {
        Q_EMIT sig_shellExit(output.exit_code());
        return;
    }

    if (output.data().empty())
        return;

    const QByteArrayView data(output.data().data(), static_cast<qsizetype>(output.data().size()));
    if (output.is_error())
        Q_EMIT sig_shellError(error_decoder_.decode(data));
    else
        Q_EMIT sig_shellOutput(output_decoder_.decode(data));
}

void ClientShell::onSessionMessageWritten(size_t /* pending */)
{
    // Nothing to do.
}

} // namespace client
