#include "client/tools/port_forwarding_session_window.h"

#include "base/logging.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace client {

namespace {

QString formText(const char* text)
{
    return QCoreApplication::translate("PortForwardingSessionWindow", text);
}

QLabel* addRow(QWidget* parent, QFormLayout* layout, const char* label_name, const char* label_text,
               const char* value_name, const QString& value_text)
{
    QLabel* label = new QLabel(formText(label_text), parent);
    label->setObjectName(QString::fromLatin1(label_name));
    QLabel* value = new QLabel(value_text, parent);
    value->setObjectName(QString::fromLatin1(value_name));
    layout->addRow(label, value);
    return value;
}

} // namespace

PortForwardingSessionWindow::PortForwardingSessionWindow(const proto::port_forwarding::Config& config,
                                                         QWidget* parent)
    : SessionWindow(nullptr, parent),
      config_(config)
{
    LOG(INFO) << "Ctor";

    setObjectName(QStringLiteral("PortForwardingSessionWindow"));
    resize(402, 330);
    setWindowTitle(formText("Port Forwarding"));

    QVBoxLayout* main_layout = new QVBoxLayout(this);
    main_layout->setObjectName(QStringLiteral("verticalLayout_2"));

    QGroupBox* group = new QGroupBox(formText("Statistics"), this);
    group->setObjectName(QStringLiteral("groupBox"));
    QVBoxLayout* group_layout = new QVBoxLayout(group);
    group_layout->setObjectName(QStringLiteral("verticalLayout"));
    QFormLayout* form = new QFormLayout();
    form->setObjectName(QStringLiteral("formLayout"));
    group_layout->addLayout(form);

    label_remote_host_value_ = addRow(group, form, "label_remote_host", "Remote host:",
                                      "label_remote_host_value", QStringLiteral("remote_host"));
    label_remote_port_value_ = addRow(group, form, "label_remote_port", "Remote port:",
                                      "label_remote_port_value", QStringLiteral("remote_port"));
    label_local_port_value_ = addRow(group, form, "label_local_port", "Local port:",
                                     "label_local_port_value", QStringLiteral("local_port"));
    label_received_value_ = addRow(group, form, "labelReceived", "Data received:", "labelReceivedValue",
                                   QStringLiteral("0"));
    label_sent_value_ = addRow(group, form, "labelSent", "Data sent:", "labelSentValue", QStringLiteral("0"));
    main_layout->addWidget(group);

    main_layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    QCheckBox* hide_to_tray = new QCheckBox(formText("Hide to tray on startup"), this);
    hide_to_tray->setObjectName(QStringLiteral("checkbox_hide_to_tray"));
    main_layout->addWidget(hide_to_tray);

    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    QPushButton* button_hide = new QPushButton(formText("Hide to tray"), this);
    button_hide->setObjectName(QStringLiteral("button_hide_to_tray"));
    QPushButton* button_close = new QPushButton(formText("Close session"), this);
    button_close->setObjectName(QStringLiteral("button_close"));
    buttons->addWidget(button_hide);
    buttons->addWidget(button_close);
    main_layout->addLayout(buttons);

    // The values of the configuration, in full as configured.
    // No host (an address book gives none): the host connects to its own loopback.
    label_remote_host_value_->setText(config_.remote_host().empty()
                                          ? tr("127.0.0.1 (the host itself)")
                                          : QString::fromStdString(config_.remote_host()));
    label_remote_port_value_->setText(QString::number(config_.remote_port()));
    label_local_port_value_->setText(QString::number(config_.local_port()));
}

PortForwardingSessionWindow::~PortForwardingSessionWindow()
{
    LOG(INFO) << "Dtor";
}

void PortForwardingSessionWindow::onShowWindow()
{
    LOG(INFO) << "Show window";
    show();
    activateWindow();
}

void PortForwardingSessionWindow::onStatisticsChanged(const ClientPortForwarding::Statistics& statistics)
{
    label_received_value_->setText(QString::number(statistics.bytes_received));
    label_sent_value_->setText(QString::number(statistics.bytes_sent));
}

Client* PortForwardingSessionWindow::createClient()
{
    LOG(INFO) << "Create client";
    ClientPortForwarding* client = new ClientPortForwarding();

    constexpr Qt::ConnectionType kQueued = Qt::QueuedConnection;
    connect(client, &ClientPortForwarding::sig_showSessionWindow, this,
            &PortForwardingSessionWindow::onShowWindow, kQueued);
    connect(client, &ClientPortForwarding::sig_statistics, this,
            &PortForwardingSessionWindow::onStatisticsChanged, kQueued);
    connect(client, &ClientPortForwarding::sig_forwardingFinished, this,
            &PortForwardingSessionWindow::onForwardingFinished, kQueued);
    connect(client, &ClientPortForwarding::sig_listening, this, &PortForwardingSessionWindow::sig_listening,
            kQueued);
    connect(client, &ClientPortForwarding::sig_localEnded, this, [this]() { local_ended_ = true; }, kQueued);
    connect(client, &ClientPortForwarding::sig_forwardingFailed, this,
            &PortForwardingSessionWindow::onForwardingFailed, kQueued);

    client->setConfig(config_);
    LOG(INFO) << "Session config received (remote host:" << config_.remote_host()
              << "remote port:" << config_.remote_port() << "local port:" << config_.local_port()
              << "command line:" << config_.command_line() << ")";
    return client;
}

void PortForwardingSessionWindow::onInternalReset()
{
    // Nothing to reset.
}

void PortForwardingSessionWindow::onForwardingFinished(const QString& reason)
{
    LOG(INFO) << "Forwarding finished (" << reason << "): closing the session";
    close();
}

void PortForwardingSessionWindow::onForwardingFailed(const QString& message)
{
    LOG(INFO) << "Forwarding failed:" << message;
    failed_ = true;
    onErrorStatus(message);
}

QString PortForwardingSessionWindow::hostEndingText(base::TcpChannel::ErrorCode error_code,
                                                    SessionState::HostStage stage) const
{
    // Both statuses come from the session thread in order, before the host's end.
    if (local_ended_ || failed_)
        return QString();
    if (error_code == base::TcpChannel::ErrorCode::REMOTE_HOST_CLOSED &&
        stage == SessionState::HostStage::SERVING)
    {
        // The close of a connection that was in use: the remote side (or the host) ended it
        // after its data, all of which the local program gets.
        return tr("The forwarded connection to %1 port %2 was closed at the host's end.")
            .arg(label_remote_host_value_->text(), label_remote_port_value_->text());
    }
    return SessionWindow::hostEndingText(error_code, stage);
}

} // namespace client
