#include "common/text_chat_message.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QTime>
#include <QVBoxLayout>

namespace common {

namespace {

QLabel* makeLabel(QWidget* parent, const char* object_name, const QString& style)
{
    QLabel* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(object_name));
    label->setStyleSheet(style);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

TextChatMessage::TextChatMessage(int kind, QWidget* parent)
    : QWidget(parent),
      kind_(kind)
{
    // Nothing else.
}

// static
QString TextChatMessage::currentTimeText()
{
    return QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat);
}

//--------------------------------------------------------------------------------------------

TextChatIncomingMessage::TextChatIncomingMessage(QWidget* parent)
    : TextChatMessage(KIND_INCOMING, parent)
{
    setObjectName(QStringLiteral("TextChatIncomingMessage"));
    resize(397, 66);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    QWidget* bubble = new QWidget(this);
    bubble->setObjectName(QStringLiteral("widget_message"));
    bubble->setAttribute(Qt::WA_StyledBackground);
    bubble->setStyleSheet(QStringLiteral(
        "#widget_message { background: #EFF1F7; border: 1px solid #EFF1F7; border-radius: 3px; }"));
    QHBoxLayout* bubble_layout = new QHBoxLayout(bubble);
    bubble_layout->setSpacing(0);
    bubble_layout->setContentsMargins(0, 0, 0, 0);

    QWidget* left = new QWidget(bubble);
    left->setObjectName(QStringLiteral("widget_left"));
    QVBoxLayout* left_layout = new QVBoxLayout(left);
    left_layout->setSpacing(0);
    left_layout->setContentsMargins(0, 0, 0, 0);
    QLabel* icon = new QLabel(left);
    icon->setObjectName(QStringLiteral("label_icon"));
    icon->setPixmap(QPixmap(QStringLiteral(":/img/user.svg")));
    left_layout->addWidget(icon, 0, Qt::AlignTop);
    left_layout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    bubble_layout->addWidget(left);

    QVBoxLayout* text_layout = new QVBoxLayout();
    text_layout->setSpacing(0);
    text_layout->setContentsMargins(0, 0, 0, 0);
    label_source_ = makeLabel(bubble, "label_source", QStringLiteral("color: gray; font-family: Verdana;"));
    label_source_->setText(QCoreApplication::translate("TextChatIncomingMessage", "Source"));
    label_message_ = makeLabel(bubble, "label_message", QStringLiteral("color: #606161; font-family: Verdana;"));
    label_message_->setWordWrap(true);
    label_message_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    label_message_->setText(QCoreApplication::translate("TextChatIncomingMessage", "Message"));
    text_layout->addWidget(label_source_);
    text_layout->addWidget(label_message_);
    bubble_layout->addLayout(text_layout, 1);

    layout->addWidget(bubble, 1);

    label_time_ = makeLabel(this, "label_time",
                            QStringLiteral("color: gray; font-family: Verdana; padding-bottom: 1px;"));
    label_time_->setAlignment(Qt::AlignBottom | Qt::AlignLeft);
    label_time_->setText(currentTimeText());
    layout->addWidget(label_time_);
}

void TextChatIncomingMessage::setMessageText(const QString& text)
{
    label_message_->setText(text);
}

QString TextChatIncomingMessage::messageText() const
{
    return label_message_->text();
}

QString TextChatIncomingMessage::messageTime() const
{
    return label_time_->text();
}

void TextChatIncomingMessage::setSource(const QString& source)
{
    label_source_->setText(source);
}

QString TextChatIncomingMessage::source() const
{
    return label_source_->text();
}

//--------------------------------------------------------------------------------------------

TextChatOutgoingMessage::TextChatOutgoingMessage(QWidget* parent)
    : TextChatMessage(KIND_OUTGOING, parent)
{
    setObjectName(QStringLiteral("TextChatOutgoingMessage"));
    resize(400, 48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    label_time_ = makeLabel(this, "label_time",
                            QStringLiteral("color: gray; font-family: Verdana; padding-bottom: 1px;"));
    label_time_->setAlignment(Qt::AlignBottom | Qt::AlignRight);
    label_time_->setText(currentTimeText());
    label_time_->setFixedWidth(label_time_->sizeHint().width());
    layout->addWidget(label_time_);

    label_message_ = makeLabel(this, "label_message",
                               QStringLiteral("color: white; background: #52A7FC; border: 1px solid #52A7FC; "
                                              "border-radius: 4px; font-family: Verdana; padding: 6px;"));
    label_message_->setWordWrap(true);
    label_message_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    label_message_->setText(QCoreApplication::translate("TextChatOutgoingMessage", "Message"));
    layout->addWidget(label_message_, 1);
}

void TextChatOutgoingMessage::setMessageText(const QString& text)
{
    label_message_->setText(text);
    adjustSize();
}

QString TextChatOutgoingMessage::messageText() const
{
    return label_message_->text();
}

QString TextChatOutgoingMessage::messageTime() const
{
    return label_time_->text();
}

void TextChatOutgoingMessage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    adjustSize();
}

//--------------------------------------------------------------------------------------------

TextChatStatusMessage::TextChatStatusMessage(QWidget* parent)
    : TextChatMessage(KIND_STATUS, parent)
{
    setObjectName(QStringLiteral("TextChatStatusMessage"));
    resize(397, 21);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    label_message_ = makeLabel(this, "label_message",
                               QStringLiteral("color: gray; font-family: Verdana; padding-top: 3px; padding-bottom: 3px;"));
    label_message_->setAlignment(Qt::AlignCenter);
    label_message_->setWordWrap(true);
    // Markup of the widget's own; whatever a peer put in the text arrives escaped.
    label_message_->setTextFormat(Qt::RichText);
    label_message_->setOpenExternalLinks(true);
    layout->addWidget(label_message_);
}

void TextChatStatusMessage::setMessageText(const QString& text)
{
    label_message_->setText(text);
}

QString TextChatStatusMessage::messageText() const
{
    return label_message_->text();
}

} // namespace common
