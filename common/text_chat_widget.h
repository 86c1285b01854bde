// The conversation panel of a text chat: the list of rows (text_chat_message.h), the typing
// line, the input box and its tool menu (save, clear). It does no networking: its owner feeds
// it the messages and statuses of the peer (readMessage, readStatus) and forwards what it
// emits. Every key typed in the input box emits one typing status; Return sends the text.
// GUI thread.

#ifndef COMMON_TEXT_CHAT_WIDGET_H
#define COMMON_TEXT_CHAT_WIDGET_H

#include "proto/text_chat.pb.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTimer;
class QToolButton;

namespace common {

class TextChatWidget final : public QWidget
{
    Q_OBJECT

public:
    explicit TextChatWidget(QWidget* parent = nullptr);
    ~TextChatWidget() final;

    // The longest message in characters.
    static constexpr int kMaxMessageLength = 2048;

    void readMessage(const proto::text_chat::Message& message);
    void readStatus(const proto::text_chat::Status& status);

    // The source of what the widget sends; the computer's host name until set.
    void setDisplayName(const QString& display_name);
    QString displayName() const { return display_name_; }

    // The conversation as "Save chat..." writes it: each row followed by an empty line.
    QString chatText() const;

Q_SIGNALS:
    void sig_sendMessage(const proto::text_chat::Message& message);
    void sig_sendStatus(const proto::text_chat::Status& status);
    void sig_textChatClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) final;
    void resizeEvent(QResizeEvent* event) final;
    void closeEvent(QCloseEvent* event) final;

private:
    void sendMessage();
    void showToolMenu();
    void saveChat();
    void addStatusMessage(const QString& message);
    // Adds a row at the bottom, sized for the current width, and scrolls to it.
    void appendRow(QWidget* row);
    // Re-sizes every row when the list's width has changed since they were last sized; a new
    // row is sized once when it is added, so the cost of a row does not grow with the chat.
    void updateMessageSizes();
    static void sizeRow(QListWidgetItem* item, QWidget* row, int width);

    QListWidget* list_messages_;
    QLabel* label_status_;
    QLineEdit* edit_message_;
    QToolButton* button_send_;
    QToolButton* button_tools_;
    QTimer* status_timer_;
    QString display_name_;
    // Width in pixels that every row was last sized for; -1 before the first sizing.
    int rows_width_ = -1;

    Q_DISABLE_COPY_MOVE(TextChatWidget)
};

} // namespace common

#endif // COMMON_TEXT_CHAT_WIDGET_H
