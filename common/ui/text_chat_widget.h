// The conversation panel of a text chat: the list of rows (text_chat_message.h), the typing
// line, the input box and its tool menu (save, clear). It does no networking: its owner feeds
// it the messages and statuses of the peer (readMessage, readStatus) and forwards what it
// emits. Every key typed in the input box emits one typing status; Return sends the text.
// Selected rows are copied as "Save chat..." writes them. GUI thread.

#ifndef COMMON_UI_TEXT_CHAT_WIDGET_H
#define COMMON_UI_TEXT_CHAT_WIDGET_H

#include "proto/text_chat.pb.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QTimer;
class QToolButton;

namespace common {

struct TextChatMessage;
class TextChatMessageDelegate;
class TextChatMessageModel;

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
    // Adds a row at the bottom; it is measured for the current width once, and the list
    // scrolls to it when the events at hand are done.
    void appendRow(TextChatMessage row);
    // Asks for updateMessageSizes once the events at hand are done, however often it is asked
    // for until then: a burst of rows costs one layout of the list.
    void scheduleUpdate();
    // Lays the rows out again for the list's width when it has changed since they were last
    // laid out (a row is measured once per width), then scrolls to the bottom.
    void updateMessageSizes();
    // The rows in `rows` (numbers in the list) as "Save chat..." writes them.
    QString rowsText(const QList<int>& rows) const;
    void copySelectedRows();

    QListView* list_messages_;
    TextChatMessageModel* model_;
    TextChatMessageDelegate* delegate_;
    QLabel* label_status_;
    QLineEdit* edit_message_;
    QToolButton* button_send_;
    QToolButton* button_tools_;
    QTimer* status_timer_;
    QString display_name_;
    // Width in pixels that the rows were last laid out for; -1 before the first layout.
    int rows_width_ = -1;
    bool update_pending_ = false;

    Q_DISABLE_COPY_MOVE(TextChatWidget)
};

} // namespace common

#endif // COMMON_UI_TEXT_CHAT_WIDGET_H
