// The session client of a shell session: turns the window's commands, raw input and session
// starts into proto::shell requests on channel 0 and the host's output, error output and exit
// code into signals. What the user types is never logged, only its length.
// Session thread; the window calls the slots through queued connections only.

#ifndef CLIENT_TOOLS_CLIENT_SHELL_H
#define CLIENT_TOOLS_CLIENT_SHELL_H

#include "client/client.h"

#include <QStringDecoder>

#include <cstdint>

namespace client {

class ClientShell final : public Client
{
    Q_OBJECT

public:
    explicit ClientShell(QObject* parent = nullptr);
    ~ClientShell() final;

public Q_SLOTS:
    void sendCommand(const QString& command);
    void sendInput(const QByteArray& input);
    void sendSessionStart(const QString& shell_type, uint32_t width, uint32_t height);
    void sendResize(uint32_t width, uint32_t height);

Q_SIGNALS:
    void sig_shellOutput(const QString& output);
    void sig_shellError(const QString& error);
    void sig_shellExit(int exit_code);

protected:
    void onSessionStarted() final;
    void onSessionMessageReceived(const QByteArray& buffer) final;
    void onSessionMessageWritten(size_t pending) final;

private:
    // One decoder per stream: a character split between two outputs is put together again.
    QStringDecoder output_decoder_{ QStringDecoder::Utf8 };
    QStringDecoder error_decoder_{ QStringDecoder::Utf8 };

    Q_DISABLE_COPY_MOVE(ClientShell)
};

} // namespace client

#endif // CLIENT_TOOLS_CLIENT_SHELL_H
