#include "all_in_one/window/local_host.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "base/logging.h"
#include "base/sys/current_session.h"
#include "base/sys/process_table.h"
#include "base/win/session_status.h"
#include "common/ui/text_chat_widget.h"
#include "common/ui/window_place.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/ui/notifier_window.h"
#include "host/server/local_user_session_agent.h"
#include "proto/peer.pb.h"

#include <QDateTime>
#include <QEvent>
#include <QJsonObject>
#include <QJsonValue>

#include <cerrno>
#include <exception>

namespace kelto {

namespace {

// The host's part of |settings|, stored where the server reads it.
void storeHostSettings(const AllInOneSettings& settings)
{
    const QJsonObject& tree = settings.tree();
    auto value = [&tree](const char* path) {
        QJsonValue current = tree;
        for (const QString& key : QString::fromLatin1(path).split(QLatin1Char('.')))
            current = current.toObject().value(key);
        return current;
    };
    auto integer = [&value](const char* path, int fallback) {
        const QJsonValue current = value(path);
        return current.isDouble() ? current.toInt() : fallback;
    };
    auto boolean = [&value](const char* path, bool fallback) {
        const QJsonValue current = value(path);
        return current.isBool() ? current.toBool() : fallback;
    };
    host::SystemSettings system_settings(settings.filePath());
    system_settings.setRouterEnabled(settings.isRouterEnabled());
    system_settings.setRouterAddress(settings.routerAddress());
    system_settings.setRouterPort(static_cast<uint16_t>(settings.routerPort()));
    system_settings.setRouterPublicKey(settings.routerPublicKey());
    system_settings.setOneTimePasswordEnabled(boolean("host.security.one_time_password.enabled", true));
    system_settings.setOneTimePasswordLength(settings.oneTimePasswordLength());
    system_settings.setOneTimePasswordCharacters(static_cast<uint32_t>(settings.oneTimePasswordCharacters()));
    system_settings.setOneTimePasswordExpire(std::chrono::milliseconds(settings.oneTimePasswordExpire()));
    system_settings.setConnectConfirmationEnabled(boolean("host.security.connect_confirmation.enabled", false));
    system_settings.setConnectConfirmationNoUserAction(integer("host.security.connect_confirmation.no_user_action", 0));
    if (!system_settings.save())
        LOG(WARNING) << "Unable to store the host's settings before the start";
}

} // namespace

LocalHost::LocalHost(QObject* parent)
    : QObject(parent)
{
}

LocalHost::~LocalHost()
{
    if (notifier_window_)
    {
        notifier_window_->disconnect(this);
        notifier_window_->closeNotifier();
        delete notifier_window_.data();
    }
    if (text_chat_widget_)
    {
        text_chat_widget_->removeEventFilter(this);
        text_chat_widget_->disconnect(this);
        delete text_chat_widget_.data();
    }
    stop();
}

host::Server* LocalHost::server() const { return server_; }
host::LocalUserSessionAgent* LocalHost::agent() const { return agent_; }
host::NotifierWindow* LocalHost::notifierWindow() const { return notifier_window_; }
common::TextChatWidget* LocalHost::textChatWidget() const { return text_chat_widget_; }

void LocalHost::start(const AllInOneSettings& settings, const QString& listen_interface)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    storeHostSettings(settings);

    host::Server* server = new host::Server(this);
    server_ = server;
    connect(server, &host::Server::sig_routerStateChanged, this, &LocalHost::sig_routerStateChanged);

    host::LocalUserSessionAgent* agent = new host::LocalUserSessionAgent(server, this);
    agent_ = agent;

    connect(server, &host::Server::sig_credentialsUpdated, server,
            [this](base::HostId host_id, const QString& password) {
        LOG(INFO) << "=== sig_credentialsUpdated ===" << "host_id:" << host_id;
        if (agent_)
            agent_->sendCredentials(host_id, password);
        else
            LOG(ERROR) << "ERROR: local_agent is nullptr!";
    }, Qt::DirectConnection);

    Q_EMIT sig_agentStarted(agent);

    if (!listen_interface.isEmpty())
        server->setListenInterfaceForTesting(listen_interface);
    try
    {
        server->start();
    }
    catch (const std::exception&)
    {
        // The agent borrows the server: neither stays behind half-started.
        stop();
        throw;
    }

    const uint32_t sessions = static_cast<uint32_t>(settings.oneTimeSessions());
    LOG(INFO) << "Setting one-time sessions from all-in-one settings:" << sessions;
    QMetaObject::invokeMethod(server, [server, sessions]() { server->onChangeOneTimeSessions(sessions); },
                              Qt::QueuedConnection);

    agent->onConnectToService();

    if (const std::optional<uint32_t> session_id = base::sys::currentSessionId())
        server->setSessionEvent(base::SessionStatus::SESSION_LOGON, *session_id);
    else
        LOG(ERROR) << "Failed to get current session ID: " << errno;
}

void LocalHost::stop()
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (agent_)
        delete agent_.data();
    agent_ = nullptr;
    if (server_)
        delete server_.data();
    server_ = nullptr;
}

void LocalHost::onClientListChanged(const host::UserSessionAgentInterface::ClientList& clients)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    const qsizetype count = clients.size();
    if (count > 0 && !notifier_window_)
    {
        LOG(INFO) << "Creating NotifierWindow";
        host::NotifierWindow* notifier = new host::NotifierWindow();
        connect(notifier, &host::NotifierWindow::sig_killSession, this, &LocalHost::sig_killClient);
        connect(notifier, &host::NotifierWindow::sig_lockMouse, this, &LocalHost::sig_mouseLock);
        connect(notifier, &host::NotifierWindow::sig_lockKeyboard, this, &LocalHost::sig_keyboardLock);
        connect(notifier, &host::NotifierWindow::sig_pause, this, &LocalHost::sig_pause);
        notifier->setAttribute(Qt::WA_DeleteOnClose);
        notifier->onHoldsChanged(holds_);
        notifier_window_ = notifier;
        notifier->show();
    }
    if (notifier_window_ && count > 0)
        notifier_window_->onClientListChanged(clients);

    bool has_text_chat = false;
    for (const host::UserSessionAgentInterface::Client& client : clients)
    {
        if (client.session_type != proto::peer::SESSION_TYPE_TEXT_CHAT)
            continue;
        has_text_chat = true;
        if (text_chat_widget_ || text_chat_user_closed_)
            continue;
        openChat();
    }

    if (!has_text_chat)
    {
        closeChat();
        if (text_chat_user_closed_)
        {
            text_chat_user_closed_ = false;
            LOG(INFO) << "Reset text_chat_user_closed_ flag (no TEXT_CHAT clients)";
        }
    }

    if (count == 0 && notifier_window_)
    {
        LOG(INFO) << "Closing NotifierWindow (no clients)";
        host::NotifierWindow* notifier = notifier_window_;
        notifier->disconnect(this);
        notifier->closeNotifier();
        if (notifier_window_)
            notifier->deleteLater();
        notifier_window_ = nullptr;
    }
}

void LocalHost::onHoldsChanged(const proto::internal::DesktopHolds& holds)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    holds_ = holds;
    if (notifier_window_)
        notifier_window_->onHoldsChanged(holds);
}

void LocalHost::openChat()
{
    LOG(INFO) << "Creating TextChatWidget";
    common::TextChatWidget* chat = new common::TextChatWidget();
    // The person at this computer is named by their account: the computer's name, the panel's
    // own choice, is the other side's too when both sit at one computer.
    const QString user_name = base::sys::ownUserName();
    if (!user_name.isEmpty())
        chat->setDisplayName(user_name);
    text_chat_widget_ = chat;
    connect(chat, &common::TextChatWidget::sig_sendMessage, this, [this](const proto::text_chat::Message& message) {
        proto::text_chat::TextChat text_chat;
        *text_chat.mutable_chat_message() = message;
        Q_EMIT sig_textChat(text_chat);
    });
    connect(chat, &common::TextChatWidget::sig_sendStatus, this, [this](const proto::text_chat::Status& status) {
        proto::text_chat::TextChat text_chat;
        *text_chat.mutable_chat_status() = status;
        Q_EMIT sig_textChat(text_chat);
    });
    connect(chat, &QObject::destroyed, this, [this]() {
        LOG(INFO) << "TextChatWidget destroyed, clearing pointer";
        text_chat_widget_ = nullptr;
    });
    chat->setAttribute(Qt::WA_DeleteOnClose);
    chat->installEventFilter(this);
    LOG(INFO) << "Showing TextChatWidget";
    // No window of this program is where the person looks: the screen's centre.
    common::placeOver(chat, nullptr);
    chat->show();
}

void LocalHost::closeChat()
{
    if (!text_chat_widget_)
        return;
    LOG(INFO) << "Closing text chat widget (no TEXT_CHAT clients)";
    common::TextChatWidget* chat = text_chat_widget_;
    // Closing by the program is not the person closing it.
    chat->removeEventFilter(this);
    chat->close();
    chat->deleteLater();
    text_chat_widget_ = nullptr;
}

void LocalHost::onTextChat(const proto::text_chat::TextChat& text_chat)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    LOG(INFO) << "Text chat message received";
    if (!text_chat_widget_)
        return;
    if (text_chat.has_chat_message())
        text_chat_widget_->readMessage(text_chat.chat_message());
    else if (text_chat.has_chat_status())
        text_chat_widget_->readStatus(text_chat.chat_status());
}

bool LocalHost::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the chat window also sends events while it is being destroyed, when it
    // may no longer be looked at as a chat window.
    if (event->type() == QEvent::Close && text_chat_widget_ && watched == text_chat_widget_.data())
    {
        LOG(INFO) << "User closed text chat window";
        text_chat_user_closed_ = true;

        proto::text_chat::TextChat text_chat;
        proto::text_chat::Status* status = text_chat.mutable_chat_status();
        status->set_code(proto::text_chat::Status::CODE_STOPPED);
        status->set_timestamp(QDateTime::currentSecsSinceEpoch());
        status->set_source("Host");
        Q_EMIT sig_textChat(text_chat);

        if (notifier_window_)
        {
            const QList<uint32_t> ids = notifier_window_->sessionIdsByType(proto::peer::SESSION_TYPE_TEXT_CHAT);
            for (uint32_t id : ids)
            {
                LOG(INFO) << "Killing TEXT_CHAT session:" << id;
                Q_EMIT sig_killClient(id);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kelto
