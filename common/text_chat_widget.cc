#include "common/text_chat_widget.h"

#include "base/logging.h"
#include "common/text_chat_message.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextStream>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace common {

namespace {

constexpr int kStatusTimeoutMs = 1000;

const char kToolButtonStyle[] =
    "QToolButton { font: bold 11px; color: #505050; background: #E9E9E9; border: 1px solid #CDCDCD; "
    "border-radius: 3px; padding: 2px; }"
    "QToolButton:hover { background: #EBEBEB; border: 1px solid #AAAAAA; border-radius: 2px; }"
    "QToolButton:pressed { background: #D7D7D7; border: 1px solid #AAAAAA; border-radius: 2px; }";

int64_t nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

TextChatWidget::TextChatWidget(QWidget* parent)
    : QWidget(parent),
      display_name_(QHostInfo::localHostName())
{
    LOG(INFO) << "Ctor";

    setObjectName(QStringLiteral("TextChatWidget"));
    setWindowTitle(QCoreApplication::translate("TextChatWidget", "Kelto Chat"));
    resize(450, 500);
    setMinimumSize(400, 300);
    setStyleSheet(QStringLiteral("#TextChatWindow {\nbackground: white;\n}"));

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    list_messages_ = new QListWidget(this);
    list_messages_->setObjectName(QStringLiteral("list_messages"));
    list_messages_->setFrameShape(QFrame::NoFrame);
    list_messages_->setSelectionMode(QAbstractItemView::NoSelection);
    list_messages_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_messages_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(list_messages_);

    label_status_ = new QLabel(this);
    label_status_->setObjectName(QStringLiteral("label_status"));
    label_status_->setTextFormat(Qt::PlainText);
    label_status_->setStyleSheet(QStringLiteral(
        "color: gray; font-style: italic; font-size: 10px; background: white; "
        "border-bottom: 1px solid #CDCDCD; padding: 2px;"));
    label_status_->setFixedHeight(label_status_->sizeHint().height() + 6);
    layout->addWidget(label_status_);

    QHBoxLayout* bottom = new QHBoxLayout();
    bottom->setSpacing(6);
    bottom->setContentsMargins(6, 6, 6, 6);

    edit_message_ = new QLineEdit(this);
    edit_message_->setObjectName(QStringLiteral("edit_message"));
    edit_message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    edit_message_->setFixedHeight(32);
    edit_message_->setMaxLength(kMaxMessageLength);
    edit_message_->setStyleSheet(QStringLiteral(
        "border: 1px solid #CDCDCD; border-radius: 3px; background: #FAFAFA; color: #505050; padding: 4px;"));
    bottom->addWidget(edit_message_, 0, Qt::AlignBottom);

    button_send_ = new QToolButton(this);
    button_send_->setObjectName(QStringLiteral("button_send"));
    button_send_->setMinimumSize(32, 32);
    button_send_->setIcon(QIcon(QStringLiteral(":/img/send.svg")));
    button_send_->setToolTip(QCoreApplication::translate("TextChatWidget", "Send message"));
    button_send_->setStyleSheet(QString::fromLatin1(kToolButtonStyle));
    bottom->addWidget(button_send_, 0, Qt::AlignBottom);

    button_tools_ = new QToolButton(this);
    button_tools_->setObjectName(QStringLiteral("button_tools"));
    button_tools_->setFixedSize(32, 32);
    button_tools_->setText(QStringLiteral("\u00B7\u00B7\u00B7"));
    button_tools_->setToolTip(QCoreApplication::translate("TextChatWidget", "Tools"));
    button_tools_->setStyleSheet(QString::fromLatin1(kToolButtonStyle));
    bottom->addWidget(button_tools_, 0, Qt::AlignBottom);

    layout->addLayout(bottom);

    status_timer_ = new QTimer(this);
    connect(status_timer_, &QTimer::timeout, label_status_, &QLabel::clear);

    edit_message_->installEventFilter(this);
    list_messages_->verticalScrollBar()->installEventFilter(this);
    list_messages_->horizontalScrollBar()->installEventFilter(this);
    list_messages_->viewport()->installEventFilter(this);

    connect(button_send_, &QToolButton::clicked, this, &TextChatWidget::sendMessage);
    connect(button_tools_, &QToolButton::clicked, this, &TextChatWidget::showToolMenu);

    edit_message_->setFocus();
}

TextChatWidget::~TextChatWidget()
{
    LOG(INFO) << "Dtor";
}

void TextChatWidget::readMessage(const proto::text_chat::Message& message)
{
    TextChatIncomingMessage* row = new TextChatIncomingMessage(list_messages_);
    row->setTime(message.timestamp());
    row->setSource(QString::fromStdString(message.source()));
    row->setMessageText(QString::fromStdString(message.text()));
    appendRow(row);
}

void TextChatWidget::readStatus(const proto::text_chat::Status& status)
{
    status_timer_->stop();

    // The peer chooses its name: shown as text, never as markup of the status line.
    const QString source = QString::fromStdString(status.source()).toHtmlEscaped();
    const QString time = QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat);

    switch (status.code())
    {
        case proto::text_chat::Status::CODE_STARTED:
            addStatusMessage(tr("User %1 has joined the chat (%2)").arg(source, time));
            break;
        case proto::text_chat::Status::CODE_STOPPED:
            addStatusMessage(tr("User %1 has left the chat (%2)").arg(source, time));
            break;
        case proto::text_chat::Status::CODE_TYPING:
            label_status_->setText(tr("%1 is typing...").arg(QString::fromStdString(status.source())));
            break;
        case proto::text_chat::Status::CODE_USER_DISCONNECTED:
            addStatusMessage(tr("User %1 is not logged in (%2)").arg(source, time));
            break;
        case proto::text_chat::Status::CODE_USER_CONNECTED:
            addStatusMessage(tr("User %1 is logged in (%2)").arg(source, time));
            break;
        default:
            LOG(ERROR) << "Unhandled status code:" << static_cast<int>(status.code());
            return;
    }

    status_timer_->start(kStatusTimeoutMs);
}

void TextChatWidget::setDisplayName(const QString& display_name)
{
    display_name_ = display_name;
}

QString TextChatWidget::chatText() const
{
    QString text;
    QTextStream stream(&text);
    for (int i = 0; i < list_messages_->count(); ++i)
    {
        auto* row = qobject_cast<TextChatMessage*>(list_messages_->itemWidget(list_messages_->item(i)));
        if (!row)
            continue;
        switch (row->kind())
        {
            case TextChatMessage::KIND_INCOMING:
                stream << "[" << row->messageTime() << "] "
                       << static_cast<TextChatIncomingMessage*>(row)->source() << "\n"
                       << row->messageText() << "\n";
                break;
            case TextChatMessage::KIND_OUTGOING:
                stream << "[" << row->messageTime() << "] " << "\n" << row->messageText() << "\n";
                break;
            default:
                stream << row->messageText() << "\n";
                break;
        }
        stream << "\n";
    }
    return text;
}

bool TextChatWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_message_ && event->type() == QEvent::KeyPress)
    {
        auto* key_event = static_cast<QKeyEvent*>(event);
        if (key_event->key() == Qt::Key_Return)
        {
            sendMessage();
            return true;
        }

        proto::text_chat::Status status;
        status.set_timestamp(nowSeconds());
        status.set_source(display_name_.toStdString());
        status.set_code(proto::text_chat::Status::CODE_TYPING);
        Q_EMIT sig_sendStatus(status);
        return false;
    }

    if ((watched == list_messages_->verticalScrollBar() || watched == list_messages_->horizontalScrollBar()) &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide))
    {
        updateMessageSizes();
    }
    // The rows follow the width of the area they are shown in, whatever changed it.
    if (watched == list_messages_->viewport() && event->type() == QEvent::Resize)
        updateMessageSizes();

    return QWidget::eventFilter(watched, event);
}

void TextChatWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateMessageSizes();
}

void TextChatWidget::closeEvent(QCloseEvent* event)
{
    LOG(INFO) << "Close event detected";
    Q_EMIT sig_textChatClosed();
    QWidget::closeEvent(event);
}

void TextChatWidget::sendMessage()
{
    const QString text = edit_message_->text();
    if (text.isEmpty())
        return;

    if (text.length() > kMaxMessageLength)
    {
        LOG(ERROR) << "Too long message:" << text.length();
        QMessageBox::warning(this, tr("Warning"),
                             tr("The message is too long. The maximum message length is %n characters.",
                                "", kMaxMessageLength),
                             QMessageBox::Ok);
        return;
    }

    const int64_t time = nowSeconds();

    TextChatOutgoingMessage* row = new TextChatOutgoingMessage(list_messages_);
    row->setTime(time);
    row->setMessageText(text);
    appendRow(row);

    edit_message_->clear();
    edit_message_->setFocus();

    proto::text_chat::Message message;
    message.set_timestamp(time);
    message.set_source(display_name_.toStdString());
    message.set_text(text.toStdString());
    Q_EMIT sig_sendMessage(message);
}

void TextChatWidget::showToolMenu()
{
    LOG(INFO) << "[ACTION] Show tool menu";

    QMenu menu;
    QAction* save_action = menu.addAction(tr("Save chat..."));
    QAction* clear_action = menu.addAction(tr("Clear chat"));

    // Shown once to learn its size, then run with its bottom-right corner at the button's
    // top-right corner.
    menu.show();
    const QSize size = menu.size();
    menu.hide();
    const QPoint corner = button_tools_->mapToGlobal(button_tools_->rect().topRight());
    QAction* action = menu.exec(QPoint(corner.x() - size.width(), corner.y() - size.height()));

    if (action == clear_action)
    {
        LOG(INFO) << "[ACTION] Clear history";
        for (int i = list_messages_->count() - 1; i >= 0; --i)
            delete list_messages_->takeItem(i);
    }
    else if (action == save_action)
    {
        saveChat();
    }
}

void TextChatWidget::saveChat()
{
    LOG(INFO) << "[ACTION] Save chat";

    QString selected_filter;
    const QString path = QFileDialog::getSaveFileName(this, tr("Save File"), QString(),
                                                      tr("TXT files (*.txt)"), &selected_filter);
    if (path.isEmpty() || selected_filter.isEmpty())
    {
        LOG(INFO) << "File path not selected";
        return;
    }

    LOG(INFO) << "Selected file path:" << path;

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
    {
        LOG(ERROR) << "Unable to open file:" << file.errorString();
        QMessageBox::warning(this, tr("Warning"), tr("Could not open file for writing."), QMessageBox::Ok);
        return;
    }

    QTextStream stream(&file);
    stream << chatText();
}

void TextChatWidget::addStatusMessage(const QString& message)
{
    TextChatStatusMessage* row = new TextChatStatusMessage(list_messages_);
    row->setMessageText(message);
    appendRow(row);
}

void TextChatWidget::appendRow(QWidget* row)
{
    QListWidgetItem* item = new QListWidgetItem(list_messages_);
    list_messages_->setItemWidget(item, row);

    const int width = list_messages_->viewport()->width();
    if (width == rows_width_)
        sizeRow(item, row, width);
    else
        updateMessageSizes();
    list_messages_->scrollToBottom();
}

// static
void TextChatWidget::sizeRow(QListWidgetItem* item, QWidget* row, int width)
{
    row->setFixedWidth(width);
    int height = row->heightForWidth(width);
    if (height < 0)
        height = row->sizeHint().height();
    row->setFixedHeight(height);
    item->setSizeHint(row->size());
}

void TextChatWidget::updateMessageSizes()
{
    const int width = list_messages_->viewport()->width();
    if (width != rows_width_)
    {
        rows_width_ = width;
        for (int i = 0; i < list_messages_->count(); ++i)
        {
            QListWidgetItem* item = list_messages_->item(i);
            if (QWidget* row = list_messages_->itemWidget(item))
                sizeRow(item, row, width);
        }
    }
    list_messages_->scrollToBottom();
}

} // namespace common
