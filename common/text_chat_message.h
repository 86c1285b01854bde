// The rows of a text chat's message list: a message from the peer (light bubble with the
// sender's name and the time at its right), one of the local user (blue bubble, time at its
// left) and a centred presence line. The chat widget creates and fills them and fixes their
// width to its list; the rows show every text literally (no markup). GUI thread.

#ifndef COMMON_TEXT_CHAT_MESSAGE_H
#define COMMON_TEXT_CHAT_MESSAGE_H

#include <QWidget>

#include <cstdint>

class QLabel;

namespace common {

class TextChatMessage : public QWidget
{
    Q_OBJECT

public:
    enum Kind
    {
        KIND_INCOMING = 0,
        KIND_OUTGOING = 1,
        KIND_STATUS = 2
    };

    ~TextChatMessage() override = default;

    int kind() const { return kind_; }
    // Seconds since the epoch: the message's timestamp (incoming) or the sending time
    // (outgoing); 0 until set. The time shown is the time label's text, not this.
    int64_t time() const { return time_; }
    void setTime(int64_t time) { time_ = time; }

    virtual void setMessageText(const QString& text) = 0;
    virtual QString messageText() const = 0;
    // The time label's text; empty for a status row.
    virtual QString messageTime() const = 0;

protected:
    TextChatMessage(int kind, QWidget* parent);

    // The current local time as the time labels show it.
    static QString currentTimeText();

private:
    const int kind_;
    int64_t time_ = 0;

    Q_DISABLE_COPY_MOVE(TextChatMessage)
};

class TextChatIncomingMessage final : public TextChatMessage
{
    Q_OBJECT

public:
    explicit TextChatIncomingMessage(QWidget* parent = nullptr);

    void setMessageText(const QString& text) final;
    QString messageText() const final;
    QString messageTime() const final;

    void setSource(const QString& source);
    QString source() const;

private:
    QLabel* label_source_;
    QLabel* label_message_;
    QLabel* label_time_;
};

class TextChatOutgoingMessage final : public TextChatMessage
{
    Q_OBJECT

public:
    explicit TextChatOutgoingMessage(QWidget* parent = nullptr);

    void setMessageText(const QString& text) final;
    QString messageText() const final;
    QString messageTime() const final;

protected:
    void resizeEvent(QResizeEvent* event) final;

private:
    QLabel* label_message_;
    QLabel* label_time_;
};

class TextChatStatusMessage final : public TextChatMessage
{
    Q_OBJECT

public:
    explicit TextChatStatusMessage(QWidget* parent = nullptr);

    void setMessageText(const QString& text) final;
    QString messageText() const final;
    QString messageTime() const final { return QString(); }

private:
    QLabel* label_message_;
};

} // namespace common

#endif // COMMON_TEXT_CHAT_MESSAGE_H
