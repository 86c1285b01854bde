#include "client/chat/text_chat_session_window.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "client/chat/client_text_chat.h"
#include "client/session_state.h"
#include "common/ui/text_chat_widget.h"

#include <QApplication>
#include <QDateTime>
#include <QHostInfo>
#include <QVBoxLayout>

namespace client {

TextChatSessionWindow::TextChatSessionWindow(QWidget* parent)
    : SessionWindow(nullptr, parent)
{
    LOG(INFO) << "Ctor";

    setObjectName(QStringLiteral("TextChatSessionWindow"));
    resize(450, 500);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_2"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    text_chat_widget_ = new common::TextChatWidget(this);
    text_chat_widget_->setObjectName(QStringLiteral("text_chat_widget"));
    layout->addWidget(text_chat_widget_);

    connect(text_chat_widget_, &common::TextChatWidget::sig_sendMessage, this,
            [this](const proto::text_chat::Message& message) {
                proto::text_chat::TextChat text_chat;
                *text_chat.mutable_chat_message() = message;
                Q_EMIT sig_textChatMessage(text_chat);
            });
    connect(text_chat_widget_, &common::TextChatWidget::sig_sendStatus, this,
            [this](const proto::text_chat::Status& status) {
                proto::text_chat::TextChat text_chat;
                *text_chat.mutable_chat_status() = status;
                Q_EMIT sig_textChatMessage(text_chat);
            });
    connect(text_chat_widget_, &common::TextChatWidget::sig_textChatClosed, this, [this]() {
        proto::text_chat::TextChat text_chat;
        proto::text_chat::Status* status = text_chat.mutable_chat_status();
        status->set_code(proto::text_chat::Status::CODE_STOPPED);
        status->set_timestamp(QDateTime::currentSecsSinceEpoch());
        status->set_source(configDisplayName().toStdString());
        Q_EMIT sig_textChatMessage(text_chat);
    });
}

TextChatSessionWindow::~TextChatSessionWindow()
{
    LOG(INFO) << "Dtor";
}

void TextChatSessionWindow::onShowWindow()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Show window";
    QString display_name = configDisplayName();
    if (display_name.isEmpty())
        display_name = QHostInfo::localHostName();
    text_chat_widget_->setDisplayName(display_name);
    show();
    activateWindow();
}

void TextChatSessionWindow::onTextChatMessage(const proto::text_chat::TextChat& text_chat)
{
    DCHECK_ON_OWN_THREAD(this);
    if (text_chat.has_chat_message())
    {
        text_chat_widget_->readMessage(text_chat.chat_message());
        if (QApplication::applicationState() != Qt::ApplicationActive)
        {
            LOG(INFO) << "Activate text chat window";
            activateWindow();
        }
    }
    else if (text_chat.has_chat_status())
    {
        text_chat_widget_->readStatus(text_chat.chat_status());
    }
    else
    {
        LOG(ERROR) << "Unhandled text chat message";
    }
}

Client* TextChatSessionWindow::createClient()
{
    LOG(INFO) << "Create client";
    ClientTextChat* client = new ClientTextChat();
    connect(this, &TextChatSessionWindow::sig_textChatMessage, client, &ClientTextChat::onTextChatMessage,
            Qt::QueuedConnection);
    connect(client, &ClientTextChat::sig_showSessionWindow, this, &TextChatSessionWindow::onShowWindow,
            Qt::QueuedConnection);
    connect(client, &ClientTextChat::sig_textChatMessage, this, &TextChatSessionWindow::onTextChatMessage,
            Qt::QueuedConnection);
    return client;
}

void TextChatSessionWindow::onInternalReset()
{
    // Nothing to reset: the conversation stays.
}

QString TextChatSessionWindow::configDisplayName() const
{
    std::shared_ptr<SessionState> state = sessionState();
    return state ? state->config().display_name : QString();
}

} // namespace client
