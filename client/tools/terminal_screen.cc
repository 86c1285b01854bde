#include "client/tools/terminal_screen.h"

#include "client/tools/terminal_characters.h"

#include <QChar>
#include <QCoreApplication>

#include <algorithm>

namespace client {

namespace {

constexpr int kTabWidth = 8;

void appendCode(QString* text, char32_t code)
{
    if (QChar::requiresSurrogates(code))
    {
        text->append(QChar(QChar::highSurrogate(code)));
        text->append(QChar(QChar::lowSurrogate(code)));
    }
    else
    {
        text->append(QChar(static_cast<char16_t>(code)));
    }
}

} // namespace

// static
QString TerminalScreen::cutMarker()
{
    return QCoreApplication::translate("client::TerminalScreen", " \u2026 [line cut: longer than %1 characters]")
        .arg(kMaxLineChars);
}

TerminalScreen::TerminalScreen(int columns, int rows)
    : columns_(std::clamp(columns, 1, kMaxColumns)),
      rows_(std::clamp(rows, 1, kMaxRows))
{
    main_grid_.assign(static_cast<size_t>(rows_), std::vector<Cell>(static_cast<size_t>(columns_)));
    alternate_grid_ = main_grid_;
    main_wrapped_.assign(static_cast<size_t>(rows_), false);
    alternate_wrapped_ = main_wrapped_;
    main_blank_.assign(static_cast<size_t>(rows_), 0);
    alternate_blank_ = main_blank_;
    scroll_bottom_ = rows_ - 1;
    changed_rows_.assign(static_cast<size_t>(rows_), true);
    tab_stops_.assign(static_cast<size_t>(columns_), false);
    for (int column = kTabWidth; column < columns_; column += kTabWidth)
        tab_stops_[static_cast<size_t>(column)] = true;
}

void TerminalScreen::reset()
{
    const int columns = columns_;
    const int rows = rows_;
    *this = TerminalScreen(columns, rows);
    changed_ = true;
}

void TerminalScreen::resize(int columns, int rows)
{
    columns = std::clamp(columns, 1, kMaxColumns);
    rows = std::clamp(rows, 1, kMaxRows);
    if (columns == columns_ && rows == rows_)
        return;

    // Rows above the cursor that no longer fit leave the top; below it, the bottom is cut.
    const int main_cursor_row = alternate_ ? saved_main_.row : cursor_row_;
    const int main_excess = std::max(0, main_cursor_row + 1 - rows);
    for (int i = 0; i < main_excess; ++i)
    {
        pushScrolled([&]() {
            const bool was_alternate = alternate_;
            alternate_ = false;
            Line out = line(i);
            alternate_ = was_alternate;
            return out;
        }());
    }
    auto fit = [&](Grid* grid, std::vector<bool>* wrapped, std::vector<int64_t>* blank, int excess) {
        grid->erase(grid->begin(), grid->begin() + excess);
        wrapped->erase(wrapped->begin(), wrapped->begin() + excess);
        grid->resize(static_cast<size_t>(rows), std::vector<Cell>(static_cast<size_t>(columns)));
        wrapped->resize(static_cast<size_t>(rows), false);
        for (std::vector<Cell>& row : *grid)
            row.resize(static_cast<size_t>(columns));
        blank->assign(static_cast<size_t>(rows), kNotBlank);
    };
    const int alternate_cursor_row = alternate_ ? cursor_row_ : saved_alternate_.row;
    const int alternate_excess = std::max(0, alternate_cursor_row + 1 - rows);
    fit(&main_grid_, &main_wrapped_, &main_blank_, main_excess);
    fit(&alternate_grid_, &alternate_wrapped_, &alternate_blank_, alternate_excess);

    if (alternate_)
    {
        cursor_row_ -= alternate_excess;
        saved_main_.row = std::max(0, saved_main_.row - main_excess);
    }
    else
    {
        cursor_row_ -= main_excess;
        saved_alternate_.row = std::max(0, saved_alternate_.row - alternate_excess);
    }
    columns_ = columns;
    rows_ = rows;
    changed_rows_.assign(static_cast<size_t>(rows_), true);
    cursor_row_ = std::clamp(cursor_row_, 0, rows_ - 1);
    cursor_column_ = std::clamp(cursor_column_, 0, columns_ - 1);
    for (SavedCursor* saved : { &saved_main_, &saved_alternate_ })
    {
        saved->row = std::clamp(saved->row, 0, rows_ - 1);
        saved->column = std::clamp(saved->column, 0, columns_ - 1);
    }
    const size_t old_stops = tab_stops_.size();
    tab_stops_.resize(static_cast<size_t>(columns_), false);
    for (size_t column = old_stops; column < tab_stops_.size(); ++column)
        tab_stops_[column] = column % kTabWidth == 0;
    scroll_top_ = 0;
    scroll_bottom_ = rows_ - 1;
    wrap_pending_ = false;
    last_row_ = -1;
    last_column_ = -1;
    changed_ = true;
}

const TerminalScreen::Cell& TerminalScreen::cell(int row, int column) const
{
    return grid()[static_cast<size_t>(std::clamp(row, 0, rows_ - 1))]
                 [static_cast<size_t>(std::clamp(column, 0, columns_ - 1))];
}

TerminalScreen::Line TerminalScreen::line(int row, int min_length) const
{
    Line out;
    if (row < 0 || row >= rows_)
        return out;
    const std::vector<Cell>& cells = grid()[static_cast<size_t>(row)];
    out.wrapped = wrapped()[static_cast<size_t>(row)];
    int end = std::min(min_length, columns_);
    if (end == 0 && blank()[static_cast<size_t>(row)] == 0)
        return out;
    for (int i = columns_ - 1; i >= end; --i)
    {
        const Cell& cell = cells[static_cast<size_t>(i)];
        if (cell.code != 0 || cell.attributes.background != 0 || (cell.attributes.flags & FLAG_REVERSE))
        {
            end = i + 1;
            break;
        }
    }
    for (int i = 0; i < end; ++i)
    {
        const Cell& cell = cells[static_cast<size_t>(i)];
        if (cell.continuation)
            continue;
        const qsizetype before = out.text.size();
        appendCode(&out.text, cell.code == 0 ? U' ' : cell.code);
        for (int mark = 0; mark < cell.mark_count; ++mark)
            appendCode(&out.text, cell.marks[mark]);
        const qsizetype length = out.text.size() - before;
        if (!out.runs.isEmpty() && out.runs.last().attributes == cell.attributes)
            out.runs.last().length += length;
        else
            out.runs.append(Run{ length, cell.attributes });
    }
    return out;
}

int TerminalScreen::lastUsedRow() const
{
    for (int row = rows_ - 1; row >= 0; --row)
    {
        if (blank()[static_cast<size_t>(row)] == 0)
            continue;
        for (const Cell& cell : grid()[static_cast<size_t>(row)])
        {
            if (cell.code != 0 || cell.attributes.background != 0 || (cell.attributes.flags & FLAG_REVERSE))
                return row;
        }
    }
    return -1;
}

std::deque<TerminalScreen::Line> TerminalScreen::takeScrolledLines()
{
    std::deque<Line> lines;
    lines.swap(scrolled_);
    return lines;
}

bool TerminalScreen::takeScrollbackCleared()
{
    const bool cleared = scrollback_cleared_;
    scrollback_cleared_ = false;
    return cleared;
}

bool TerminalScreen::takeChanged()
{
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

std::vector<bool> TerminalScreen::takeChangedRows()
{
    std::vector<bool> rows(static_cast<size_t>(rows_), false);
    rows.swap(changed_rows_);
    return rows;
}

void TerminalScreen::markRows(int from, int to)
{
    for (int row = std::max(from, 0); row < std::min(to, rows_); ++row)
        changed_rows_[static_cast<size_t>(row)] = true;
}

class TerminalScreen::Reader final : public TerminalParser::Sink
{
public:
    explicit Reader(TerminalScreen* screen) : screen_(screen) {}

    void onText(QStringView ascii) final { screen_->onText(ascii); }
    void onPrint(char32_t code) final { screen_->print(code); }
    void onControl(char32_t code) final { screen_->onControl(code); }
    void onEscape(char32_t final_code) final { screen_->onEscape(final_code); }
    void onCharset(int set, char32_t code) final { screen_->onCharset(set, code); }
    void onCsi(const TerminalParser::Csi& csi) final { screen_->onCsi(csi); }

private:
    TerminalScreen* const screen_;
};

void TerminalScreen::write(QStringView text)
{
    Reader reader(this);
    parser_.write(text, &reader);
}

void TerminalScreen::onText(QStringView ascii)
{
    if (charsets_[shift_] != Charset::ASCII)
    {
        for (const QChar c : ascii)
            print(c.unicode());
        return;
    }
    for (const QChar c : ascii)
    {
        last_printed_ = c.unicode();
        putCell(c.unicode(), 1);
    }
}

void TerminalScreen::onCharset(int set, char32_t code)
{
    charsets_[set] = code == U'0' ? Charset::LINE_DRAWING : Charset::ASCII;
}

void TerminalScreen::onControl(char32_t code)
{
    switch (code)
    {
        case 0x08: // Backspace.
            if (cursor_column_ > 0)
                --cursor_column_;
            wrap_pending_ = false;
            break;
        case 0x09: // Tab: to the next stop, or the last column.
        {
            int column = cursor_column_ + 1;
            while (column < columns_ - 1 && !tab_stops_[static_cast<size_t>(column)])
                ++column;
            cursor_column_ = std::min(column, columns_ - 1);
            wrap_pending_ = false;
            break;
        }
        case 0x0a: // Line feed, vertical tab and form feed move down; the column stays.
        case 0x0b:
        case 0x0c:
            index();
            break;
        case 0x0d:
            carriageReturn();
            break;
        case 0x0e:
            shift_ = 1;
            break;
        case 0x0f:
            shift_ = 0;
            break;
        default:
            // The bell, NUL and the rest: nothing to show.
            break;
    }
}

void TerminalScreen::onEscape(char32_t final_code)
{
    switch (final_code)
    {
        case U'7':
            saveCursor();
            break;
        case U'8':
            restoreCursor();
            break;
        case U'D':
            index();
            break;
        case U'E':
            carriageReturn();
            index();
            break;
        case U'M':
            reverseIndex();
            break;
        case U'H':
            tab_stops_[static_cast<size_t>(cursor_column_)] = true;
            break;
        case U'c':
            reset();
            break;
        default:
            // The keypad's modes ("ESC =", "ESC >") and the rest: the keypad sends what it
            // always sends.
            break;
    }
}

void TerminalScreen::onCsi(const TerminalParser::Csi& csi)
{
    const char32_t final_code = csi.final_code;
    if (csi.private_marker == U'?')
    {
        if (csi.intermediate == 0 && (final_code == U'h' || final_code == U'l'))
            onMode(csi.parameters, final_code == U'h');
        return;
    }
    // Requests of the other kinds ("CSI > c" and the like) are never answered.
    if (csi.private_marker != 0)
        return;
    if (csi.intermediate != 0)
    {
        if (csi.intermediate == U'!' && final_code == U'p')
            resetModes();
        return;
    }

    const std::span<const int> parameters = csi.parameters;

    const int count = csi.parameter(0, 1);
    const int top = origin_mode_ ? scroll_top_ : 0;
    const bool in_region = cursor_row_ >= scroll_top_ && cursor_row_ <= scroll_bottom_;
    switch (final_code)
    {
        case U'@':
            insertCells(count);
            break;
        case U'A':
            moveCursor(std::max(cursor_row_ - count, in_region ? scroll_top_ : 0), cursor_column_);
            break;
        case U'B':
        case U'e':
            moveCursor(std::min(cursor_row_ + count, in_region ? scroll_bottom_ : rows_ - 1), cursor_column_);
            break;
        case U'C':
        case U'a':
            cursor_column_ = std::min(cursor_column_ + count, columns_ - 1);
            wrap_pending_ = false;
            break;
        case U'D':
            cursor_column_ = std::max(cursor_column_ - count, 0);
            wrap_pending_ = false;
            break;
        case U'E':
            moveCursor(std::min(cursor_row_ + count, in_region ? scroll_bottom_ : rows_ - 1), 0);
            break;
        case U'F':
            moveCursor(std::max(cursor_row_ - count, in_region ? scroll_top_ : 0), 0);
            break;
        case U'G':
        case U'`':
            cursor_column_ = std::clamp(count - 1, 0, columns_ - 1);
            wrap_pending_ = false;
            break;
        case U'H':
        case U'f':
        {
            const int row = top + csi.parameter(0, 1) - 1;
            moveCursor(origin_mode_ ? std::min(row, scroll_bottom_) : row, csi.parameter(1, 1) - 1);
            break;
        }
        case U'I':
            for (int i = 0; i < std::min(count, columns_); ++i)
                onControl(0x09);
            break;
        case U'J':
            switch (parameters.empty() ? 0 : std::max(parameters[0], 0))
            {
                case 0:
                    eraseCells(cursor_row_, cursor_column_, columns_);
                    eraseRows(cursor_row_ + 1, rows_);
                    break;
                case 1:
                    eraseRows(0, cursor_row_);
                    eraseCells(cursor_row_, 0, cursor_column_ + 1);
                    break;
                case 2:
                    eraseRows(0, rows_);
                    break;
                case 3:
                    scrollback_cleared_ = true;
                    scrolled_.clear();
                    break;
                default:
                    break;
            }
            wrap_pending_ = false;
            break;
        case U'K':
            switch (parameters.empty() ? 0 : std::max(parameters[0], 0))
            {
                case 0:
                    eraseCells(cursor_row_, cursor_column_, columns_);
                    break;
                case 1:
                    eraseCells(cursor_row_, 0, cursor_column_ + 1);
                    break;
                case 2:
                    eraseCells(cursor_row_, 0, columns_);
                    break;
                default:
                    break;
            }
            wrap_pending_ = false;
            break;
        case U'L':
            if (in_region)
            {
                scrollDown(cursor_row_, scroll_bottom_, count);
                cursor_column_ = 0;
                wrap_pending_ = false;
            }
            break;
        case U'M':
            if (in_region)
            {
                scrollUp(cursor_row_, scroll_bottom_, count);
                cursor_column_ = 0;
                wrap_pending_ = false;
            }
            break;
        case U'P':
            deleteCells(count);
            break;
        case U'S':
            scrollUp(scroll_top_, scroll_bottom_, count);
            break;
        case U'T':
            // With more parameters it is a mouse-tracking request, not a scroll.
            if (parameters.size() <= 1)
                scrollDown(scroll_top_, scroll_bottom_, count);
            break;
        case U'X':
            eraseCells(cursor_row_, cursor_column_, cursor_column_ + count);
            wrap_pending_ = false;
            break;
        case U'Z':
            for (int i = 0; i < std::min(count, columns_); ++i)
            {
                int column = cursor_column_ - 1;
                while (column > 0 && !tab_stops_[static_cast<size_t>(column)])
                    --column;
                cursor_column_ = std::max(column, 0);
            }
            wrap_pending_ = false;
            break;
        case U'b':
            // Repeats the last character; never more than a screen of it.
            if (last_printed_ != 0)
            {
                for (int i = 0; i < std::min(count, columns_ * rows_); ++i)
                    print(last_printed_);
            }
            break;
        case U'd':
            moveCursor(top + count - 1, cursor_column_);
            break;
        case U'g':
            if (csi.parameter(0, 0) == 0)
                tab_stops_[static_cast<size_t>(cursor_column_)] = false;
            else if (csi.parameter(0, 0) == 3)
                std::fill(tab_stops_.begin(), tab_stops_.end(), false);
            break;
        case U'h':
        case U'l':
            for (size_t i = 0; i < parameters.size(); ++i)
            {
                if (parameters[i] == 4)
                    insert_mode_ = final_code == U'h';
            }
            break;
        case U'm':
            onSgr(parameters);
            break;
        case U'r':
        {
            const int first = csi.parameter(0, 1) - 1;
            const int last = csi.parameter(1, rows_) - 1;
            if (first < last && last < rows_)
            {
                scroll_top_ = first;
                scroll_bottom_ = last;
            }
            else if (parameters.empty())
            {
                scroll_top_ = 0;
                scroll_bottom_ = rows_ - 1;
            }
            moveCursor(origin_mode_ ? scroll_top_ : 0, 0);
            break;
        }
        case U's':
            saveCursor();
            break;
        case U'u':
            restoreCursor();
            break;
        default:
            // Reports ("CSI 6 n", "CSI c"), window operations and the rest: read, never
            // answered.
            break;
    }
}

void TerminalScreen::onMode(std::span<const int> parameters, bool set)
{
    for (const int mode : parameters)
    {
        switch (mode)
        {
            case 1:
                application_cursor_keys_ = set;
                break;
            case 6:
                origin_mode_ = set;
                moveCursor(set ? scroll_top_ : 0, 0);
                break;
            case 7:
                autowrap_ = set;
                wrap_pending_ = false;
                break;
            case 25:
                cursor_visible_ = set;
                changed_ = true;
                break;
            case 47:
            case 1047:
                switchScreen(set);
                if (set && mode == 1047)
                    eraseRows(0, rows_);
                break;
            case 1048:
                if (set)
                    saveCursor();
                else
                    restoreCursor();
                break;
            case 1049:
                if (set)
                {
                    saveCursor();
                    switchScreen(true);
                    eraseRows(0, rows_);
                }
                else
                {
                    switchScreen(false);
                    restoreCursor();
                }
                break;
            default:
                // Mouse reports, bracketed paste, focus reports: not offered.
                break;
        }
    }
}

void TerminalScreen::onSgr(std::span<const int> parameters)
{
    if (parameters.empty())
    {
        attributes_ = Attributes();
        return;
    }
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const int code = std::max(parameters[i], 0);
        auto extended = [&](uint32_t* colour) {
            const int kind = i + 1 < parameters.size() ? parameters[i + 1] : -1;
            if (kind == 5 && i + 2 < parameters.size())
            {
                *colour = kIndexed | static_cast<uint32_t>(std::clamp(parameters[i + 2], 0, 255));
                i += 2;
            }
            else if (kind == 2 && i + 4 < parameters.size())
            {
                auto part = [&](size_t at) { return static_cast<uint32_t>(std::clamp(parameters[at], 0, 255)); };
                *colour = kDirect | (part(i + 2) << 16) | (part(i + 3) << 8) | part(i + 4);
                i += 4;
            }
            else
            {
                i = parameters.size();
            }
        };
        switch (code)
        {
            case 0: attributes_ = Attributes(); break;
            case 1: attributes_.flags |= FLAG_BOLD; break;
            case 2: attributes_.flags |= FLAG_DIM; break;
            case 3: attributes_.flags |= FLAG_ITALIC; break;
            case 4:
            case 21: attributes_.flags |= FLAG_UNDERLINE; break;
            case 5:
            case 6: attributes_.flags |= FLAG_BLINK; break;
            case 7: attributes_.flags |= FLAG_REVERSE; break;
            case 8: attributes_.flags |= FLAG_HIDDEN; break;
            case 9: attributes_.flags |= FLAG_STRIKE; break;
            case 22: attributes_.flags &= static_cast<uint8_t>(~(FLAG_BOLD | FLAG_DIM)); break;
            case 23: attributes_.flags &= static_cast<uint8_t>(~FLAG_ITALIC); break;
            case 24: attributes_.flags &= static_cast<uint8_t>(~FLAG_UNDERLINE); break;
            case 25: attributes_.flags &= static_cast<uint8_t>(~FLAG_BLINK); break;
            case 27: attributes_.flags &= static_cast<uint8_t>(~FLAG_REVERSE); break;
            case 28: attributes_.flags &= static_cast<uint8_t>(~FLAG_HIDDEN); break;
            case 29: attributes_.flags &= static_cast<uint8_t>(~FLAG_STRIKE); break;
            case 38: extended(&attributes_.foreground); break;
            case 39: attributes_.foreground = 0; break;
            case 48: extended(&attributes_.background); break;
            case 49: attributes_.background = 0; break;
            default:
                if (code >= 30 && code <= 37)
                    attributes_.foreground = kIndexed | static_cast<uint32_t>(code - 30);
                else if (code >= 40 && code <= 47)
                    attributes_.background = kIndexed | static_cast<uint32_t>(code - 40);
                else if (code >= 90 && code <= 97)
                    attributes_.foreground = kIndexed | static_cast<uint32_t>(code - 90 + 8);
                else if (code >= 100 && code <= 107)
                    attributes_.background = kIndexed | static_cast<uint32_t>(code - 100 + 8);
                break;
        }
    }
}

void TerminalScreen::print(char32_t code)
{
    if (charsets_[shift_] == Charset::LINE_DRAWING)
        code = lineDrawingCharacter(code);

    const QChar::Category category = QChar::category(code);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
        category == QChar::Mark_SpacingCombining)
    {
        addMark(code);
        return;
    }
    // Invisible format characters, the bidirectional controls among them: a line shows its
    // cells in the order they were written, so an override cannot make "toor" read "root".
    if (category == QChar::Other_Format)
        return;
    last_printed_ = code;
    putCell(code, isWideCharacter(code) ? 2 : 1);
}

void TerminalScreen::putCell(char32_t code, int width)
{
    if (cutting_)
        return;
    if (width > columns_)
        width = 1;
    if (wrap_pending_ && autowrap_)
        newRowByWrap();
    if (width == 2 && cursor_column_ == columns_ - 1)
    {
        if (autowrap_)
            newRowByWrap();
        else
            cursor_column_ = columns_ - 2;
    }

    if (chain_chars_ + cursor_column_ >= kMaxLineChars)
    {
        // The rest of the line is dropped up to the next row the program moves to; the marker
        // says so.
        chain_chars_ = -kMaxLineChars;
        const Attributes attributes = attributes_;
        attributes_ = Attributes();
        for (const QChar c : cutMarker())
            putCell(c.unicode(), 1);
        attributes_ = attributes;
        cutting_ = true;
        return;
    }

    if (insert_mode_)
        insertCells(width);

    std::vector<Cell>& row = grid()[static_cast<size_t>(cursor_row_)];
    blank()[static_cast<size_t>(cursor_row_)] = kNotBlank;
    markRow(cursor_row_);
    auto clear_wide = [&](int column) {
        // Writing over one half of a double-width character blanks the other half.
        Cell& cell = row[static_cast<size_t>(column)];
        if (cell.continuation && column > 0)
            row[static_cast<size_t>(column - 1)] = blankCell();
        else if (column + 1 < columns_ && row[static_cast<size_t>(column + 1)].continuation)
            row[static_cast<size_t>(column + 1)] = blankCell();
    };
    clear_wide(cursor_column_);
    if (width == 2)
        clear_wide(cursor_column_ + 1);

    Cell& cell = row[static_cast<size_t>(cursor_column_)];
    cell = Cell();
    cell.code = code;
    cell.attributes = attributes_;
    if (forced_foreground_ != 0)
        cell.attributes.foreground = forced_foreground_;
    if (width == 2)
    {
        Cell& right = row[static_cast<size_t>(cursor_column_ + 1)];
        right = Cell();
        right.continuation = true;
        right.attributes = cell.attributes;
    }
    last_row_ = cursor_row_;
    last_column_ = cursor_column_;
    cursor_column_ += width;
    if (cursor_column_ >= columns_)
    {
        cursor_column_ = columns_ - 1;
        wrap_pending_ = true;
    }
    changed_ = true;
}

void TerminalScreen::addMark(char32_t code)
{
    if (last_row_ < 0 || last_column_ < 0 || cutting_)
        return;
    Cell& cell = grid()[static_cast<size_t>(last_row_)][static_cast<size_t>(last_column_)];
    if (cell.code == 0 || cell.mark_count >= kMaxCombiningMarks)
        return;
    cell.marks[cell.mark_count++] = code;
    blank()[static_cast<size_t>(last_row_)] = kNotBlank;
    markRow(last_row_);
    changed_ = true;
}

void TerminalScreen::newRowByWrap()
{
    wrapped()[static_cast<size_t>(cursor_row_)] = true;
    markRow(cursor_row_);
    chain_chars_ += columns_;
    wrap_pending_ = false;
    cursor_column_ = 0;
    if (cursor_row_ == scroll_bottom_)
        scrollUp(scroll_top_, scroll_bottom_, 1);
    else if (cursor_row_ < rows_ - 1)
        ++cursor_row_;
}

void TerminalScreen::endChain()
{
    chain_chars_ = 0;
    cutting_ = false;
}

void TerminalScreen::index()
{
    endChain();
    wrap_pending_ = false;
    if (cursor_row_ == scroll_bottom_)
        scrollUp(scroll_top_, scroll_bottom_, 1);
    else if (cursor_row_ < rows_ - 1)
        ++cursor_row_;
}

void TerminalScreen::reverseIndex()
{
    endChain();
    wrap_pending_ = false;
    if (cursor_row_ == scroll_top_)
        scrollDown(scroll_top_, scroll_bottom_, 1);
    else if (cursor_row_ > 0)
        --cursor_row_;
}

void TerminalScreen::carriageReturn()
{
    cursor_column_ = 0;
    wrap_pending_ = false;
}

void TerminalScreen::pushScrolled(Line line)
{
    scrolled_.push_back(std::move(line));
    while (scrolled_.size() > static_cast<size_t>(kMaxScrolledLines))
        scrolled_.pop_front();
}

void TerminalScreen::scrollUp(int top, int bottom, int count)
{
    count = std::min(count, bottom - top + 1);
    if (count <= 0)
        return;
    // Only what leaves the top of the whole main screen is kept, as the scrollback.
    if (!alternate_ && top == 0)
    {
        for (int i = 0; i < count; ++i)
            pushScrolled(line(i));
    }
    Grid& rows = grid();
    std::vector<bool>& flags = wrapped();
    std::rotate(rows.begin() + top, rows.begin() + top + count, rows.begin() + bottom + 1);
    std::rotate(flags.begin() + top, flags.begin() + top + count, flags.begin() + bottom + 1);
    std::vector<int64_t>& blanks = blank();
    std::rotate(blanks.begin() + top, blanks.begin() + top + count, blanks.begin() + bottom + 1);
    markRows(top, bottom + 1);
    eraseRows(bottom + 1 - count, bottom + 1);
    if (last_row_ >= top && last_row_ <= bottom)
        last_row_ = last_row_ - count >= top ? last_row_ - count : -1;
    changed_ = true;
}

void TerminalScreen::scrollDown(int top, int bottom, int count)
{
    count = std::min(count, bottom - top + 1);
    if (count <= 0)
        return;
    Grid& rows = grid();
    std::vector<bool>& flags = wrapped();
    std::rotate(rows.begin() + top, rows.begin() + bottom + 1 - count, rows.begin() + bottom + 1);
    std::rotate(flags.begin() + top, flags.begin() + bottom + 1 - count, flags.begin() + bottom + 1);
    std::vector<int64_t>& blanks = blank();
    std::rotate(blanks.begin() + top, blanks.begin() + bottom + 1 - count, blanks.begin() + bottom + 1);
    markRows(top, bottom + 1);
    eraseRows(top, top + count);
    if (last_row_ >= top && last_row_ <= bottom)
        last_row_ = last_row_ + count <= bottom ? last_row_ + count : -1;
    changed_ = true;
}

TerminalScreen::Cell TerminalScreen::blankCell() const
{
    // Erased cells take the background in force, as "xterm-256color" promises.
    Cell cell;
    cell.attributes.background = attributes_.background;
    return cell;
}

void TerminalScreen::eraseCells(int row, int from, int to)
{
    from = std::clamp(from, 0, columns_);
    to = std::clamp(to, 0, columns_);
    if (from >= to)
        return;
    const int64_t background = attributes_.background;
    int64_t& blank_row = blank()[static_cast<size_t>(row)];
    if (to == columns_ && wrapped()[static_cast<size_t>(row)])
    {
        wrapped()[static_cast<size_t>(row)] = false;
        markRow(row);
    }
    if (blank_row == background)
        return;
    std::vector<Cell>& cells = grid()[static_cast<size_t>(row)];
    // Half a double-width character is no character.
    if (from > 0 && cells[static_cast<size_t>(from)].continuation)
        cells[static_cast<size_t>(from - 1)] = blankCell();
    if (to < columns_ && cells[static_cast<size_t>(to)].continuation)
        cells[static_cast<size_t>(to)] = blankCell();
    std::fill(cells.begin() + from, cells.begin() + to, blankCell());
    blank_row = from == 0 && to == columns_ ? background : kNotBlank;
    markRow(row);
    changed_ = true;
}

void TerminalScreen::eraseRows(int from, int to)
{
    for (int row = std::max(from, 0); row < std::min(to, rows_); ++row)
        eraseCells(row, 0, columns_);
}

void TerminalScreen::insertCells(int count)
{
    count = std::min(count, columns_ - cursor_column_);
    std::vector<Cell>& cells = grid()[static_cast<size_t>(cursor_row_)];
    blank()[static_cast<size_t>(cursor_row_)] = kNotBlank;
    markRow(cursor_row_);
    std::rotate(cells.begin() + cursor_column_, cells.end() - count, cells.end());
    std::fill(cells.begin() + cursor_column_, cells.begin() + cursor_column_ + count, blankCell());
    if (cells.back().continuation)
        cells.back() = blankCell();
    wrap_pending_ = false;
    changed_ = true;
}

void TerminalScreen::deleteCells(int count)
{
    count = std::min(count, columns_ - cursor_column_);
    std::vector<Cell>& cells = grid()[static_cast<size_t>(cursor_row_)];
    blank()[static_cast<size_t>(cursor_row_)] = kNotBlank;
    markRow(cursor_row_);
    std::rotate(cells.begin() + cursor_column_, cells.begin() + cursor_column_ + count, cells.end());
    std::fill(cells.end() - count, cells.end(), blankCell());
    if (cells[static_cast<size_t>(cursor_column_)].continuation)
        cells[static_cast<size_t>(cursor_column_)] = blankCell();
    wrap_pending_ = false;
    changed_ = true;
}

void TerminalScreen::moveCursor(int row, int column)
{
    const int new_row = std::clamp(row, 0, rows_ - 1);
    if (new_row != cursor_row_)
        endChain();
    cursor_row_ = new_row;
    cursor_column_ = std::clamp(column, 0, columns_ - 1);
    wrap_pending_ = false;
    changed_ = true;
}

void TerminalScreen::switchScreen(bool alternate)
{
    if (alternate == alternate_)
        return;
    alternate_ = alternate;
    markRows(0, rows_);
    scroll_top_ = 0;
    scroll_bottom_ = rows_ - 1;
    last_row_ = -1;
    last_column_ = -1;
    endChain();
    changed_ = true;
}

void TerminalScreen::saveCursor()
{
    SavedCursor& saved = alternate_ ? saved_alternate_ : saved_main_;
    saved.row = cursor_row_;
    saved.column = cursor_column_;
    saved.attributes = attributes_;
    saved.origin_mode = origin_mode_;
    saved.wrap_pending = wrap_pending_;
    saved.charsets[0] = charsets_[0];
    saved.charsets[1] = charsets_[1];
    saved.shift = shift_;
}

void TerminalScreen::restoreCursor()
{
    const SavedCursor& saved = alternate_ ? saved_alternate_ : saved_main_;
    moveCursor(saved.row, saved.column);
    attributes_ = saved.attributes;
    origin_mode_ = saved.origin_mode;
    wrap_pending_ = saved.wrap_pending;
    charsets_[0] = saved.charsets[0];
    charsets_[1] = saved.charsets[1];
    shift_ = saved.shift;
}

void TerminalScreen::resetModes()
{
    attributes_ = Attributes();
    scroll_top_ = 0;
    scroll_bottom_ = rows_ - 1;
    origin_mode_ = false;
    autowrap_ = true;
    insert_mode_ = false;
    cursor_visible_ = true;
    application_cursor_keys_ = false;
    charsets_[0] = charsets_[1] = Charset::ASCII;
    shift_ = 0;
    wrap_pending_ = false;
    changed_ = true;
}

} // namespace client
