// The rows of a text chat's message list and how they are drawn: a message from the peer
// (light bubble with the user icon, the sender's name and the time at its right), one of the
// local user (blue bubble, time at its left) and a centred presence line. The rows live in a
// list model and a delegate lays them out and paints them, so a row costs no widget: the list
// stays cheap however long the chat grows. Every text is shown literally (no markup). GUI thread.

#ifndef COMMON_UI_TEXT_CHAT_MESSAGE_H
#define COMMON_UI_TEXT_CHAT_MESSAGE_H

#include <QAbstractListModel>
#include <QFont>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <cstdint>
#include <vector>

namespace common {

// One row of the chat as it is shown.
struct TextChatMessage
{
    enum Kind
    {
        KIND_INCOMING = 0,
        KIND_OUTGOING = 1,
        KIND_STATUS = 2
    };

    int kind = KIND_STATUS;
    // Seconds since the epoch: the message's timestamp (incoming) or the sending time
    // (outgoing); 0 for a status row. The time shown is `time_text`, not this.
    int64_t time = 0;
    // The sender's name of an incoming row; empty otherwise.
    QString source;
    QString text;
    // The local time the row was added, in the system locale's short format; empty for a
    // status row.
    QString time_text;

    // The current local time as the rows show it.
    static QString currentTimeText();
};

// The rows of one chat, oldest first. Rows are only appended or all cleared, so a row keeps its
// number for its whole life and the height it was measured at can be kept beside it.
class TextChatMessageModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        KindRole = Qt::UserRole + 1, // int, TextChatMessage::Kind
        TimeRole,                    // qint64, TextChatMessage::time
        SourceRole,                  // QString
        TimeTextRole                 // QString
    };

    explicit TextChatMessageModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const final;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const final;

    void append(TextChatMessage message);
    void clear();

    int count() const { return static_cast<int>(rows_.size()); }
    // `row` must be in [0, count()).
    const TextChatMessage& message(int row) const { return rows_[static_cast<size_t>(row)].message; }

    // The height of `row` measured for `width` pixels, or -1 when it was last measured for
    // another width (or never).
    int measuredHeight(int row, int width) const;
    void setMeasuredHeight(int row, int width, int height) const;

private:
    struct Row
    {
        TextChatMessage message;
        mutable int measured_width = -1;
        mutable int measured_height = 0;
    };

    std::vector<Row> rows_;

    Q_DISABLE_COPY_MOVE(TextChatMessageModel)
};

// Lays out and paints the rows of a TextChatMessageModel at the width it is given (the width of
// the list's viewport). A row is measured once per width: its height is kept in the model, so
// a list layout after an appended row measures that row only.
class TextChatMessageDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TextChatMessageDelegate(QObject* parent = nullptr);

    // The width in pixels every row is laid out at; rows measured at another width are
    // measured again when the list asks for their size.
    void setWidth(int width);
    int width() const { return width_; }

    // How many times a row was measured (its text laid out for a size) since construction.
    int64_t measureCount() const { return measure_count_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const final;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const final;

private:
    struct Geometry;
    Geometry layoutRow(const TextChatMessage& message, const QFont& base_font, int width) const;
    const QFont& rowFont(const QFont& base_font) const;
    const QPixmap& userIcon() const;

    int width_ = 0;
    mutable int64_t measure_count_ = 0;
    mutable QFont base_font_;
    mutable QFont row_font_;
    mutable bool row_font_valid_ = false;
    mutable QPixmap user_icon_;

    Q_DISABLE_COPY_MOVE(TextChatMessageDelegate)
};

} // namespace common

#endif // COMMON_UI_TEXT_CHAT_MESSAGE_H
