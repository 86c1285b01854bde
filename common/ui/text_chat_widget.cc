#include "common/ui/text_chat_widget.h"

#include "base/logging.h"
#include "common/ui/text_chat_message.h"
#include "common/visible_text.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextStream>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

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

    model_ = new TextChatMessageModel(this);
    list_messages_ = new QListView(this);
    list_messages_->setObjectName(QStringLiteral("list_messages"));
    delegate_ = new TextChatMessageDelegate(list_messages_);
    list_messages_->setItemDelegate(delegate_);
    list_messages_->setModel(model_);
    list_messages_->setFrameShape(QFrame::NoFrame);
    // Rows are selected whole, to be copied; the rows follow the viewport's width, so there is
    // nothing to scroll sideways.
    list_messages_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_messages_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_messages_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_messages_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_messages_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_messages_->setUniformItemSizes(false);
    list_messages_->setResizeMode(QListView::Fixed);
    layout->addWidget(list_messages_);

    QAction* copy_action = new QAction(tr("Copy"), list_messages_);
    copy_action->setShortcut(QKeySequence::Copy);
    copy_action->setShortcutContext(Qt::WidgetShortcut);
    connect(copy_action, &QAction::triggered, this, &TextChatWidget::copySelectedRows);
    list_messages_->addAction(copy_action);
    list_messages_->setContextMenuPolicy(Qt::ActionsContextMenu);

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
    TextChatMessage row;
    row.kind = TextChatMessage::KIND_INCOMING;
    row.time = message.timestamp();
    row.source = QString::fromStdString(message.source());
    row.text = QString::fromStdString(message.text());
    row.time_text = TextChatMessage::currentTimeText();
    appendRow(std::move(row));
}

void TextChatWidget::readStatus(const proto::text_chat::Status& status)
{
    status_timer_->stop();

    // The peer chooses its name; the rows show every text as it is, never as markup. Its
    // invisible characters show as their codes and its direction cannot reorder the sentence
    // around it.
    const QString source = isolatedText(visibleText(QString::fromStdString(status.source())));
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
            label_status_->setText(tr("%1 is typing...").arg(source));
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
    QList<int> rows;
    rows.reserve(model_->count());
    for (int i = 0; i < model_->count(); ++i)
        rows.append(i);
    return rowsText(rows);
}

QString TextChatWidget::rowsText(const QList<int>& rows) const
{
    QString text;
    QTextStream stream(&text);
    for (int i : rows)
    {
        const TextChatMessage& row = model_->message(i);
        switch (row.kind)
        {
            case TextChatMessage::KIND_INCOMING:
                stream << "[" << row.time_text << "] " << row.source << "\n" << row.text << "\n";
                break;
            case TextChatMessage::KIND_OUTGOING:
                stream << "[" << row.time_text << "] " << "\n" << row.text << "\n";
                break;
            default:
                stream << row.text << "\n";
                break;
        }
        stream << "\n";
    }
    return text;
}

void TextChatWidget::copySelectedRows()
{
    QList<int> rows;
    const QModelIndexList selected = list_messages_->selectionModel()->selectedRows();
    rows.reserve(selected.size());
    for (const QModelIndex& index : selected)
        rows.append(index.row());
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    QGuiApplication::clipboard()->setText(rowsText(rows));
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
        scheduleUpdate();
    }
    // The rows follow the width of the area they are shown in, whatever changed it.
    if (watched == list_messages_->viewport() && event->type() == QEvent::Resize)
        scheduleUpdate();

    return QWidget::eventFilter(watched, event);
}

void TextChatWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scheduleUpdate();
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

    TextChatMessage row;
    row.kind = TextChatMessage::KIND_OUTGOING;
    row.time = time;
    row.text = text;
    row.time_text = TextChatMessage::currentTimeText();
    appendRow(std::move(row));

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
        model_->clear();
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
    TextChatMessage row;
    row.kind = TextChatMessage::KIND_STATUS;
    row.text = message;
    appendRow(std::move(row));
}

void TextChatWidget::appendRow(TextChatMessage row)
{
    // Measured at the width it is shown at; the insertion lays the list out again anyway, so a
    // changed width costs no layout of its own here.
    const int width = list_messages_->viewport()->width();
    if (width != rows_width_)
    {
        rows_width_ = width;
        delegate_->setWidth(width);
    }
    model_->append(std::move(row));
    scheduleUpdate();
}

void TextChatWidget::scheduleUpdate()
{
    if (update_pending_)
        return;
    update_pending_ = true;
    QMetaObject::invokeMethod(this, [this]() {
        update_pending_ = false;
        updateMessageSizes();
    }, Qt::QueuedConnection);
}

void TextChatWidget::updateMessageSizes()
{
    const int width = list_messages_->viewport()->width();
    if (width != rows_width_)
    {
        rows_width_ = width;
        delegate_->setWidth(width);
        list_messages_->doItemsLayout();
    }
    list_messages_->scrollToBottom();
}

} // namespace common
