// The window of a port-forwarding session: shows the configuration and the bytes carried each
// way. It closes (ending the session) when the local program has ended the forwarding; when
// the host's side ended it, or the forwarding failed, the status dialog says so. GUI thread; the
// client lives on the session thread and reaches the window by queued signals.

#ifndef CLIENT_TOOLS_PORT_FORWARDING_SESSION_WINDOW_H
#define CLIENT_TOOLS_PORT_FORWARDING_SESSION_WINDOW_H

#include "client/tools/client_port_forwarding.h"
#include "client/session_window.h"
#include "proto/port_forwarding.pb.h"

class QLabel;

namespace client {

class PortForwardingSessionWindow final : public SessionWindow
{
    Q_OBJECT

public:
    explicit PortForwardingSessionWindow(const proto::port_forwarding::Config& config,
                                         QWidget* parent = nullptr);
    ~PortForwardingSessionWindow() final;

public Q_SLOTS:
    void onShowWindow();
    void onStatisticsChanged(const client::ClientPortForwarding::Statistics& statistics);

Q_SIGNALS:
    // The local listener is ready at |port| (for the launcher and tests).
    void sig_listening(uint16_t port);

protected:
    Client* createClient() final;
    void onInternalReset() final;
    QString hostEndingText(base::TcpChannel::ErrorCode error_code, SessionState::HostStage stage) const final;

private:
    void onForwardingFinished(const QString& reason);
    void onForwardingFailed(const QString& message);

    // The local program ended the forwarding: the window closes itself once the host has it.
    bool local_ended_ = false;
    // The forwarding ended with a message of its own.
    bool failed_ = false;

    const proto::port_forwarding::Config config_;

    QLabel* label_remote_host_value_;
    QLabel* label_remote_port_value_;
    QLabel* label_local_port_value_;
    QLabel* label_received_value_;
    QLabel* label_sent_value_;

    Q_DISABLE_COPY_MOVE(PortForwardingSessionWindow)
};

} // namespace client

#endif // CLIENT_TOOLS_PORT_FORWARDING_SESSION_WINDOW_H
