#include "common/ui/text_chat_message.h"

#include "common/visible_text.h"

#include <QLocale>
#include <QPainter>
#include <QTextLayout>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <utility>

namespace common {

namespace {

// Space around a message row and between its bubble and its time.
constexpr int kRowMargin = 6;
constexpr int kSpacing = 6;
constexpr int kBubbleBorder = 1;
// The outgoing bubble's padding inside its border.
constexpr int kOutgoingPadding = 6;
// The column of the user icon in an incoming bubble.
constexpr int kIconColumn = 20;
// Space above and below the text of a status row.
constexpr int kStatusPadding = 3;

const QColor kIncomingBubble(0xEF, 0xF1, 0xF7);
const QColor kIncomingText(0x60, 0x61, 0x61);
const QColor kOutgoingBubble(0x52, 0xA7, 0xFC);
const QColor kGray(Qt::gray);

// Lays `layout` out in lines of `width` pixels, breaking between words where it can and
// anywhere in a word longer than a line; returns the height of the text.
int layoutLines(QTextLayout* layout, int width, Qt::Alignment alignment)
{
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);

    qreal height = 0;
    layout->beginLayout();
    for (;;)
    {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout->endLayout();
    return static_cast<int>(std::ceil(height));
}

// The text as a text layout takes it: line ends of the message become line separators, so a
// message of several lines shows them as lines.
QString layoutText(const QString& text)
{
    QString result = text;
    result.replace(QLatin1String("\r\n"), QString(QLatin1Char('\n')));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The lines of one message are one paragraph: each is isolated so that its direction, or an
    // override in it, cannot reorder the next.
    result = isolatedText(result);
    result.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return result;
}

} // namespace

// static
QString TextChatMessage::currentTimeText()
{
    return QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat);
}

//--------------------------------------------------------------------------------------------

TextChatMessageModel::TextChatMessageModel(QObject* parent)
    : QAbstractListModel(parent)
{
    // Nothing else.
}

int TextChatMessageModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant TextChatMessageModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= count())
        return QVariant();

    const TextChatMessage& row = message(index.row());
    switch (role)
    {
        case Qt::DisplayRole:
            return row.text;
        case KindRole:
            return row.kind;
        case TimeRole:
            return static_cast<qint64>(row.time);
        case SourceRole:
            return row.source;
        case TimeTextRole:
            return row.time_text;
        default:
            return QVariant();
    }
}

void TextChatMessageModel::append(TextChatMessage message)
{
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    rows_.push_back(Row{ std::move(message) });
    endInsertRows();
}

void TextChatMessageModel::clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

int TextChatMessageModel::measuredHeight(int row, int width) const
{
    const Row& entry = rows_[static_cast<size_t>(row)];
    return entry.measured_width == width ? entry.measured_height : -1;
}

void TextChatMessageModel::setMeasuredHeight(int row, int width, int height) const
{
    const Row& entry = rows_[static_cast<size_t>(row)];
    entry.measured_width = width;
    entry.measured_height = height;
}

//--------------------------------------------------------------------------------------------

struct TextChatMessageDelegate::Geometry
{
    int height = 0;
    QRect bubble;
    QRect icon;
    QRect source;
    QRect text;
    QRect time;
};

TextChatMessageDelegate::TextChatMessageDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
    // Nothing else.
}

void TextChatMessageDelegate::setWidth(int width)
{
    width_ = std::max(width, 0);
}

const QFont& TextChatMessageDelegate::rowFont(const QFont& base_font) const
{
    if (!row_font_valid_ || base_font != base_font_)
    {
        base_font_ = base_font;
        row_font_ = base_font;
        row_font_.setFamilies({ QStringLiteral("Verdana") });
        row_font_valid_ = true;
    }
    return row_font_;
}

const QPixmap& TextChatMessageDelegate::userIcon() const
{
    if (user_icon_.isNull())
        user_icon_ = QPixmap(QStringLiteral(":/img/user.svg"));
    return user_icon_;
}

TextChatMessageDelegate::Geometry TextChatMessageDelegate::layoutRow(
    const TextChatMessage& message, const QFont& base_font, int width) const
{
    const QFont& font = rowFont(base_font);
    const QFontMetrics metrics(font);
    Geometry geometry;

    switch (message.kind)
    {
        case TextChatMessage::KIND_INCOMING:
        {
            const int time_width = metrics.horizontalAdvance(message.time_text);
            geometry.bubble = QRect(kRowMargin, kRowMargin,
                                    std::max(width - 2 * kRowMargin - kSpacing - time_width, 2 * kBubbleBorder + kIconColumn + 1),
                                    0);
            const int text_left = geometry.bubble.left() + kBubbleBorder + kIconColumn;
            const int text_width = geometry.bubble.right() - kBubbleBorder - text_left + 1;
            QTextLayout layout(layoutText(message.text), font);
            const int text_height = layoutLines(&layout, text_width, Qt::AlignLeft);
            const int top = geometry.bubble.top() + kBubbleBorder;
            geometry.icon = QRect(geometry.bubble.left() + kBubbleBorder, top, kIconColumn, kIconColumn);
            geometry.source = QRect(text_left, top, text_width, metrics.height());
            geometry.text = QRect(text_left, geometry.source.bottom() + 1, text_width, text_height);
            geometry.bubble.setHeight(2 * kBubbleBorder + std::max(kIconColumn, metrics.height() + text_height));
            geometry.height = geometry.bubble.bottom() + 1 + kRowMargin;
            geometry.time = QRect(geometry.bubble.right() + 1 + kSpacing, kRowMargin, time_width,
                                  geometry.bubble.height() - 1);
            break;
        }

        case TextChatMessage::KIND_OUTGOING:
        {
            const int time_width = metrics.horizontalAdvance(message.time_text);
            const int inset = kBubbleBorder + kOutgoingPadding;
            geometry.bubble = QRect(kRowMargin + time_width + kSpacing, kRowMargin,
                                    std::max(width - 2 * kRowMargin - kSpacing - time_width, 2 * inset + 1), 0);
            const int text_width = geometry.bubble.width() - 2 * inset;
            QTextLayout layout(layoutText(message.text), font);
            const int text_height = layoutLines(&layout, text_width, Qt::AlignLeft);
            geometry.text = QRect(geometry.bubble.left() + inset, geometry.bubble.top() + inset, text_width, text_height);
            geometry.bubble.setHeight(2 * inset + text_height);
            geometry.height = geometry.bubble.bottom() + 1 + kRowMargin;
            geometry.time = QRect(kRowMargin, kRowMargin, time_width, geometry.bubble.height() - 1);
            break;
        }

        default:
        {
            QTextLayout layout(layoutText(message.text), font);
            const int text_height = layoutLines(&layout, width, Qt::AlignHCenter);
            geometry.text = QRect(0, kStatusPadding, std::max(width, 1), text_height);
            geometry.height = text_height + 2 * kStatusPadding;
            break;
        }
    }
    return geometry;
}

QSize TextChatMessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const TextChatMessageModel*>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->count())
        return QStyledItemDelegate::sizeHint(option, index);

    int height = model->measuredHeight(index.row(), width_);
    if (height < 0)
    {
        ++measure_count_;
        height = layoutRow(model->message(index.row()), option.font, width_).height;
        model->setMeasuredHeight(index.row(), width_, height);
    }
    return QSize(width_, height);
}

void TextChatMessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const auto* model = qobject_cast<const TextChatMessageModel*>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->count())
    {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    const TextChatMessage& message = model->message(index.row());
    const int width = option.rect.width();
    const Geometry geometry = layoutRow(message, option.font, width);
    const QFont& font = rowFont(option.font);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipRect(option.rect);
    painter->translate(option.rect.topLeft());
    painter->setFont(font);

    if (option.state & QStyle::State_Selected)
    {
        QColor highlight = option.palette.color(QPalette::Highlight);
        highlight.setAlpha(60);
        painter->fillRect(QRect(0, 0, width, option.rect.height()), highlight);
    }

    const QString text = layoutText(message.text);
    auto drawText = [&](const QColor& color, Qt::Alignment alignment) {
        QTextLayout layout(text, font);
        layoutLines(&layout, geometry.text.width(), alignment);
        painter->setPen(color);
        layout.draw(painter, geometry.text.topLeft());
    };

    switch (message.kind)
    {
        case TextChatMessage::KIND_INCOMING:
        {
            painter->setPen(kIncomingBubble);
            painter->setBrush(kIncomingBubble);
            painter->drawRoundedRect(QRectF(geometry.bubble).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
            const QPixmap& icon = userIcon();
            if (!icon.isNull())
                painter->drawPixmap(geometry.icon.topLeft(), icon);
            const QFontMetrics metrics(font);
            painter->setPen(kGray);
            painter->drawText(geometry.source, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              metrics.elidedText(message.source, Qt::ElideRight, geometry.source.width()));
            drawText(kIncomingText, Qt::AlignLeft);
            painter->setPen(kGray);
            painter->drawText(geometry.time, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, message.time_text);
            break;
        }

        case TextChatMessage::KIND_OUTGOING:
        {
            painter->setPen(kOutgoingBubble);
            painter->setBrush(kOutgoingBubble);
            painter->drawRoundedRect(QRectF(geometry.bubble).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            drawText(Qt::white, Qt::AlignLeft);
            painter->setPen(kGray);
            painter->drawText(geometry.time, Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine, message.time_text);
            break;
        }

        default:
            drawText(kGray, Qt::AlignHCenter);
            break;
    }

    painter->restore();
}

} // namespace common
