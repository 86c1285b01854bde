#include "client/tools/terminal_document.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QObject>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstddef>

namespace client {

namespace {

// The 256 colours of the palette: xterm's sixteen, a 6x6x6 cube and 24 greys.
QColor paletteColour(uint32_t index)
{
    static const QRgb kBase[16] = { 0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                    0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                    0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff };
    if (index < 16)
        return QColor(kBase[index]);
    if (index < 232)
    {
        static const int kLevels[6] = { 0, 95, 135, 175, 215, 255 };
        const uint32_t cube = index - 16;
        return QColor(kLevels[cube / 36], kLevels[(cube / 6) % 6], kLevels[cube % 6]);
    }
    const int grey = 8 + 10 * static_cast<int>(std::min<uint32_t>(index, 255) - 232);
    return QColor(grey, grey, grey);
}

// A colour of the screen, invalid for the default.
QColor screenColour(uint32_t colour)
{
    if ((colour & 0xff000000U) == TerminalScreen::kIndexed)
        return paletteColour(colour & 0xffU);
    if ((colour & 0xff000000U) == TerminalScreen::kDirect)
        return QColor(QRgb(colour & 0xffffffU));
    return QColor();
}

// Moves |selection| for [from, to) of the document replaced by |added| characters, or empties
// it when it covered any of them.
void follow(TerminalDocument::Selection* selection, int from, int to, int added)
{
    if (!selection || selection->isEmpty())
        return;
    const int start = std::min(selection->anchor, selection->position);
    const int end = std::max(selection->anchor, selection->position);
    const bool covered = from < to ? start < to && end > from : start < from && end > from;
    if (covered)
    {
        selection->anchor = selection->position = from;
        return;
    }
    if (start >= to)
    {
        const int shift = added - (to - from);
        selection->anchor += shift;
        selection->position += shift;
    }
}

} // namespace

TerminalDocument::TerminalDocument(QTextDocument* document)
    : document_(document)
{
    // A document tells of its changes only once it has a layout; a console's always has one.
    document_->documentLayout();
    watch_ = QObject::connect(document_, &QTextDocument::contentsChange, document_,
                     [this](int position, int removed, int added) { onContentsChange(position, removed, added); });
}

TerminalDocument::~TerminalDocument()
{
    QObject::disconnect(watch_);
}

void TerminalDocument::setLook(const QPalette& palette, int line_height)
{
    palette_ = palette;
    line_height_ = line_height;
    formats_.clear();
    valid_ = false;
}

void TerminalDocument::reset()
{
    rows_.clear();
    valid_ = false;
    last_cursor_row_ = -1;
    screen_start_ = 0;
    screen_end_ = 0;
    has_scrollback_ = false;
    scrollback_open_ = false;
}

void TerminalDocument::redrawAll()
{
    valid_ = false;
}

void TerminalDocument::onContentsChange(int position, int removed, int added)
{
    if (drawing_)
        return;
    // Typing after the screen's rows leaves them as they are; a cut of the scrollback moves
    // them; anything else in them means they are no longer what was drawn.
    if (position >= screen_end_)
        return;
    if (position + removed <= screen_start_)
    {
        screen_start_ += added - removed;
        screen_end_ += added - removed;
        return;
    }
    // The next drawing starts again from where the edit began, also when it began in the
    // scrollback.
    screen_start_ = std::min(screen_start_, position);
    valid_ = false;
}

bool TerminalDocument::continues(bool open) const
{
    // A wrapped line goes on in the same paragraph. The screen cuts a line at its bound; this
    // one, twice as far, only keeps a paragraph bounded whatever the screen's rows hold.
    return open && paragraph_chars_ < 2 * TerminalScreen::kMaxLineChars;
}

TerminalDocument::Row TerminalDocument::scrollbackRow(TerminalScreen::Line line, bool* first)
{
    Row out;
    out.separated = !*first && !continues(scrollback_open_);
    if (out.separated)
        paragraph_chars_ = 0;
    *first = false;
    paragraph_chars_ += line.text.size();
    scrollback_open_ = line.wrapped;
    out.line = std::move(line);
    return out;
}

int TerminalDocument::draw(TerminalScreen* screen, bool caret_at_cursor, Selection* selection)
{
    drawing_ = true;
    const std::vector<bool> changed = screen->takeChangedRows();
    std::deque<TerminalScreen::Line> scrolled = screen->takeScrolledLines();
    const bool scrollback_cleared = screen->takeScrollbackCleared();
    const int document_end = document_->characterCount() - 1;
    const bool incremental =
        valid_ && !scrollback_cleared && caret_at_cursor == last_caret_at_cursor_ && screen_end_ <= document_end;

    QTextCursor cursor(document_);
    int from = 0;
    if (incremental)
    {
        // Text typed on the command line goes: the screen holds it now.
        if (document_end > screen_end_)
            replace(screen_end_, document_end, {}, 0, 0, selection);
    }
    else
    {
        // The rows drawn last time go, and with them text typed on the command line.
        cursor.beginEditBlock();
        from = scrollback_cleared ? 0 : std::min(screen_start_, document_end);
        cursor.setPosition(from);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        if (scrollback_cleared)
        {
            has_scrollback_ = false;
            scrollback_open_ = false;
        }
        // Every line is exactly one line of the font high, whatever its characters: bold text
        // or a fallback font's box drawing would make some lines taller and push the screen's
        // first rows out of the console.
        QTextBlockFormat line_format = cursor.blockFormat();
        line_format.setLineHeight(line_height_, QTextBlockFormat::FixedHeight);
        cursor.setBlockFormat(line_format);
        screen_start_ = from;
    }

    // What is to stand where the rows drawn last time stand: the lines that left the screen
    // since (the scrollback goes on with them), then the screen's rows.
    paragraph_chars_ = screen_start_ - document_->findBlock(screen_start_).position();
    bool first = !has_scrollback_;
    std::vector<Row> items;
    const int cursor_row = screen->cursorRow();
    // The main screen shows its rows down to the last one used or the cursor's; a full-screen
    // program's screen shows all of them.
    const int last = screen->isAlternateScreen() ? screen->rows() - 1 : std::max(screen->lastUsedRow(), cursor_row);
    items.reserve(scrolled.size() + static_cast<size_t>(last + 1));
    for (TerminalScreen::Line& line : scrolled)
        items.push_back(scrollbackRow(std::move(line), &first));
    has_scrollback_ = !first;
    const size_t scrollback_items = items.size();
    bool open = scrollback_open_;
    for (int row = 0; row <= last; ++row)
    {
        Row out;
        const size_t index = static_cast<size_t>(row);
        // A row that did not change since it was drawn is taken as drawn, unless it stood
        // elsewhere then (the screen scrolled) or the caret's column made it longer.
        if (incremental && scrolled.empty() && index < rows_.size() && index < changed.size() && !changed[index] &&
            row != cursor_row && row != last_cursor_row_)
        {
            out.line = rows_[index].line;
        }
        else
        {
            // In terminal mode the caret stands where the program's cursor is, also past the end
            // of what the row holds.
            out.line = screen->line(row, row == cursor_row && caret_at_cursor ? screen->cursorColumn() : 0);
        }
        out.separated = !first && !continues(open);
        if (out.separated)
            paragraph_chars_ = 0;
        first = false;
        paragraph_chars_ += out.line.text.size();
        open = out.line.wrapped;
        items.push_back(std::move(out));
    }

    if (incremental)
    {
        // The items against the rows drawn last time, one for one: runs of those that differ
        // are drawn again, each in one edit, from the bottom up so that the positions of the
        // rows above stay as they were drawn. A line that left the screen as it was drawn stays
        // where it stands, as the scrollback.
        std::vector<int> starts(rows_.size() + 1, screen_start_);
        for (size_t i = 0; i < rows_.size(); ++i)
            starts[i + 1] = starts[i] + rows_[i].length();
        const size_t count = std::max(items.size(), rows_.size());
        auto differs = [&](size_t i) {
            return i >= items.size() || i >= rows_.size() || items[i].separated != rows_[i].separated ||
                   !(items[i].line == rows_[i].line);
        };
        size_t end = count;
        while (end > 0)
        {
            if (!differs(end - 1))
            {
                --end;
                continue;
            }
            size_t begin = end - 1;
            while (begin > 0 && differs(begin - 1))
                --begin;
            replace(starts[std::min(begin, rows_.size())], starts[std::min(end, rows_.size())], items,
                    std::min(begin, items.size()), std::min(end, items.size()), selection);
            end = begin;
        }
    }
    else
    {
        for (const Row& item : items)
            append(&cursor, item);
        flush(&cursor);
        cursor.endEditBlock();
        follow(selection, from, document_end, cursor.position() - from);
    }

    for (size_t i = 0; i < scrollback_items; ++i)
        screen_start_ += items[i].length();
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(scrollback_items));
    rows_ = std::move(items);
    screen_end_ = screen_start_;
    for (const Row& row : rows_)
        screen_end_ += row.length();
    valid_ = true;
    last_cursor_row_ = cursor_row;
    last_caret_at_cursor_ = caret_at_cursor;
    drawing_ = false;

    int position = screen_start_;
    for (int row = 0; row < cursor_row; ++row)
        position += rows_[static_cast<size_t>(row)].length();
    const Row& row = rows_[static_cast<size_t>(cursor_row)];
    if (row.separated)
        ++position;
    qsizetype offset = 0;
    for (int column = 0; column < screen->cursorColumn(); ++column)
    {
        const TerminalScreen::Cell& cell = screen->cell(cursor_row, column);
        if (cell.continuation)
            continue;
        offset += (QChar::requiresSurrogates(cell.code) ? 2 : 1);
        for (int mark = 0; mark < cell.mark_count; ++mark)
            offset += QChar::requiresSurrogates(cell.marks[mark]) ? 2 : 1;
    }
    return position + static_cast<int>(std::min(offset, row.line.text.size()));
}

void TerminalDocument::replace(int from, int to, const std::vector<Row>& rows, size_t first, size_t last,
                               Selection* selection)
{
    QTextCursor cursor(document_);
    cursor.beginEditBlock();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    for (size_t i = first; i < last; ++i)
        append(&cursor, rows[i]);
    flush(&cursor);
    cursor.endEditBlock();
    follow(selection, from, to, cursor.position() - from);
}

void TerminalDocument::append(QTextCursor* cursor, const Row& row)
{
    // A line break has the default look wherever it stands, so that a row drawn again alone
    // gives the same text as one drawn with all the others.
    if (row.separated)
        appendRun(cursor, u"\n", TerminalScreen::Attributes());
    qsizetype at = 0;
    for (const TerminalScreen::Run& run : row.line.runs)
    {
        appendRun(cursor, QStringView(row.line.text).sliced(at, run.length), run.attributes);
        at += run.length;
    }
}

void TerminalDocument::appendRun(QTextCursor* cursor, QStringView text, const TerminalScreen::Attributes& attributes)
{
    if (!(attributes == run_attributes_))
    {
        flush(cursor);
        run_attributes_ = attributes;
    }
    run_text_.append(text);
}

void TerminalDocument::flush(QTextCursor* cursor)
{
    if (run_text_.isEmpty())
        return;
    cursor->insertText(run_text_, formatOf(run_attributes_));
    run_text_.clear();
}

QTextCharFormat TerminalDocument::formatOf(const TerminalScreen::Attributes& attributes)
{
    for (const auto& [known, format] : formats_)
    {
        if (known == attributes)
            return format;
    }
    // A screen uses few looks; a program that uses many only makes this cache start again.
    if (formats_.size() >= 64)
        formats_.clear();

    QColor foreground = screenColour(attributes.foreground);
    QColor background = screenColour(attributes.background);
    if (attributes.flags & TerminalScreen::FLAG_REVERSE)
    {
        const QColor text = foreground.isValid() ? foreground : palette_.color(QPalette::Text);
        foreground = background.isValid() ? background : palette_.color(QPalette::Base);
        background = text;
    }
    if (!foreground.isValid())
        foreground = palette_.color(QPalette::Text);
    if (attributes.flags & TerminalScreen::FLAG_DIM)
        foreground.setAlpha(160);
    if (attributes.flags & TerminalScreen::FLAG_HIDDEN)
        foreground = background.isValid() ? background : palette_.color(QPalette::Base);

    QTextCharFormat format;
    format.setForeground(QBrush(foreground));
    if (background.isValid())
        format.setBackground(QBrush(background));
    if (attributes.flags & TerminalScreen::FLAG_BOLD)
        format.setFontWeight(QFont::Bold);
    format.setFontItalic(attributes.flags & TerminalScreen::FLAG_ITALIC);
    format.setFontUnderline(attributes.flags & TerminalScreen::FLAG_UNDERLINE);
    format.setFontStrikeOut(attributes.flags & TerminalScreen::FLAG_STRIKE);
    formats_.emplace_back(attributes, format);
    return format;
}

} // namespace client
