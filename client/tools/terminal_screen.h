// The screen of the shell window's terminal: a grid of character cells that a program drives
// with the escape sequences of "xterm-256color" (the type the host announces), as a terminal
// does: cursor addressing, erase in line and screen, scroll regions, the alternate screen,
// insert and delete of lines and characters, SGR colours (16, 256 and direct), insert mode,
// tab stops, the line-drawing character set and application cursor keys. Report requests (the
// cursor's position, the device's attributes) are read and never answered, so that a program
// cannot type into the shell through the terminal, and bracketed paste is not offered.
//
// Whatever a program writes costs at most a bounded amount to keep and to draw: a cell holds a
// character and at most kMaxCombiningMarks marks (the rest are dropped), bidirectional controls
// are dropped (a line shows its cells in order, whatever an override says), a line that wraps
// on without end is cut at kMaxLineChars with a marker, and the grid is at most kMaxColumns by
// kMaxRows. Rows that leave the top of the main screen are handed out as Lines for the
// scrollback (at most kMaxScrolledLines wait).
//
// What is written is read by a TerminalParser, which hands what it read to the screen.
// Threading: any thread, one at a time (the shell window uses it on the GUI thread).

#ifndef CLIENT_TOOLS_TERMINAL_SCREEN_H
#define CLIENT_TOOLS_TERMINAL_SCREEN_H

#include "client/tools/terminal_parser.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace client {

class TerminalScreen
{
public:
    static constexpr int kMaxColumns = 1000;
    static constexpr int kMaxRows = 500;
    // Terminals keep a handful of marks on one character; 16,000 on one cell would cost as much
    // to lay out as a page of text.
    static constexpr int kMaxCombiningMarks = 4;
    // Characters of one wrapped line at most: 200 lines of an 80-column terminal, and a line
    // the console lays out again in a few milliseconds when it changes.
    static constexpr qsizetype kMaxLineChars = 16 * 1024;
    // Lines that left the screen and were not taken yet, at most (the oldest go first).
    static constexpr int kMaxScrolledLines = 10000;

    // Colours: 0 is the default; kIndexed | n one of the 256 palette colours; kDirect | 0xRRGGBB.
    static constexpr uint32_t kIndexed = 1U << 24;
    static constexpr uint32_t kDirect = 2U << 24;
    enum Flag : uint8_t
    {
        FLAG_BOLD = 1,
        FLAG_DIM = 2,
        FLAG_ITALIC = 4,
        FLAG_UNDERLINE = 8,
        FLAG_BLINK = 16,
        FLAG_REVERSE = 32,
        FLAG_HIDDEN = 64,
        FLAG_STRIKE = 128,
    };

    struct Attributes
    {
        uint32_t foreground = 0;
        uint32_t background = 0;
        uint8_t flags = 0;
        bool operator==(const Attributes&) const = default;
    };

    struct Cell
    {
        // 0: nothing was written here (shown as a space, not counted in the line's text).
        char32_t code = 0;
        char32_t marks[kMaxCombiningMarks] = {};
        uint8_t mark_count = 0;
        // The right half of a double-width character at the cell before.
        bool continuation = false;
        Attributes attributes;
    };

    // A row as text: the cells' characters (a double-width one once), in runs of one look.
    struct Run
    {
        qsizetype length = 0;
        Attributes attributes;
        bool operator==(const Run&) const = default;
    };
    struct Line
    {
        QString text;
        QList<Run> runs;
        // The line goes on in the next one (it was wrapped at the right margin).
        bool wrapped = false;
        bool operator==(const Line&) const = default;
    };

    // The text written after a cut line's first kMaxLineChars characters.
    static QString cutMarker();

    explicit TerminalScreen(int columns = 80, int rows = 24);

    // Sizes are clamped to 1..kMaxColumns and 1..kMaxRows. Rows that no longer fit above the
    // cursor leave the top as scrollback.
    void resize(int columns, int rows);
    // Everything as at the start: blank screens, default modes, nothing to take.
    void reset();
    void write(QStringView text);
    // While set (not 0), what is written takes this foreground whatever the program asked for:
    // the window's own notices and error texts.
    void setForcedForeground(uint32_t colour) { forced_foreground_ = colour; }

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int cursorRow() const { return cursor_row_; }
    int cursorColumn() const { return cursor_column_; }
    bool isCursorVisible() const { return cursor_visible_; }
    bool isAlternateScreen() const { return alternate_; }
    bool applicationCursorKeys() const { return application_cursor_keys_; }

    const Cell& cell(int row, int column) const;
    // The row's cells up to the last one written or coloured, and at least |min_length| cells.
    Line line(int row, int min_length = 0) const;
    // The row's characters (no attributes), as line() gives them.
    QString rowText(int row) const { return line(row).text; }
    // The last row with something in it (-1: none).
    int lastUsedRow() const;

    // Rows that left the top of the main screen since the last take, oldest first.
    std::deque<Line> takeScrolledLines();
    // Whether the program asked to forget the scrollback (ED 3) since the last take.
    bool takeScrollbackCleared();
    // Whether anything on the screen changed since the last take.
    bool takeChanged();
    // Per row of the screen shown: whether its cells or its wrap changed since the last take (a
    // scroll changes every row of its region; a switch of screens, a resize or a reset every
    // row). Rows not marked hold what they held at the last take.
    std::vector<bool> takeChangedRows();
    // Whether the rest of a cut line is being dropped.
    bool isCutting() const { return cutting_; }

private:
    using Grid = std::vector<std::vector<Cell>>;
    enum class Charset : uint8_t { ASCII, LINE_DRAWING };

    struct SavedCursor
    {
        int row = 0;
        int column = 0;
        Attributes attributes;
        bool origin_mode = false;
        bool wrap_pending = false;
        Charset charsets[2] = { Charset::ASCII, Charset::ASCII };
        int shift = 0;
    };

    Grid& grid() { return alternate_ ? alternate_grid_ : main_grid_; }
    const Grid& grid() const { return alternate_ ? alternate_grid_ : main_grid_; }
    std::vector<bool>& wrapped() { return alternate_ ? alternate_wrapped_ : main_wrapped_; }
    const std::vector<bool>& wrapped() const { return alternate_ ? alternate_wrapped_ : main_wrapped_; }
    std::vector<int64_t>& blank() { return alternate_ ? alternate_blank_ : main_blank_; }
    const std::vector<int64_t>& blank() const { return alternate_ ? alternate_blank_ : main_blank_; }

    // What the parser read, handed on by a Reader for one write() at a time (the screen is no
    // sink itself: a class with virtual functions would cost the hot path of plain text).
    class Reader;
    void onText(QStringView ascii);
    void onControl(char32_t code);
    void onEscape(char32_t final_code);
    void onCharset(int set, char32_t code);
    void onCsi(const TerminalParser::Csi& csi);
    void onMode(std::span<const int> parameters, bool set);
    void onSgr(std::span<const int> parameters);
    void print(char32_t code);
    void putCell(char32_t code, int width);
    void addMark(char32_t code);
    void newRowByWrap();
    // Line feed: down one row, scrolling the region at its bottom.
    void index();
    void reverseIndex();
    void carriageReturn();
    void scrollUp(int top, int bottom, int count);
    void scrollDown(int top, int bottom, int count);
    void eraseCells(int row, int from, int to);
    void eraseRows(int from, int to);
    void insertCells(int count);
    void deleteCells(int count);
    void moveCursor(int row, int column);
    void switchScreen(bool alternate);
    void saveCursor();
    void restoreCursor();
    void resetModes();
    void endChain();
    Cell blankCell() const;
    void pushScrolled(Line line);
    void markRows(int from, int to);
    void markRow(int row) { changed_rows_[static_cast<size_t>(row)] = true; }

    int columns_ = 80;
    int rows_ = 24;
    Grid main_grid_;
    Grid alternate_grid_;
    std::vector<bool> main_wrapped_;
    std::vector<bool> alternate_wrapped_;
    // Per row: the background of a row that holds nothing but blanks of it, or kNotBlank. An
    // erase of a blank row costs nothing, so that a program that erases the screen without end
    // costs what it writes, not what the screen holds.
    static constexpr int64_t kNotBlank = -1;
    std::vector<int64_t> main_blank_;
    std::vector<int64_t> alternate_blank_;
    bool alternate_ = false;

    int cursor_row_ = 0;
    int cursor_column_ = 0;
    // The last column was written: the next character goes to the next row first.
    bool wrap_pending_ = false;
    Attributes attributes_;
    uint32_t forced_foreground_ = 0;
    int scroll_top_ = 0;
    int scroll_bottom_ = 23;
    bool origin_mode_ = false;
    bool autowrap_ = true;
    bool insert_mode_ = false;
    bool cursor_visible_ = true;
    bool application_cursor_keys_ = false;
    std::vector<bool> tab_stops_;
    Charset charsets_[2] = { Charset::ASCII, Charset::ASCII };
    int shift_ = 0;
    SavedCursor saved_main_;
    SavedCursor saved_alternate_;
    char32_t last_printed_ = 0;
    // Where the last character went, for the marks that follow it (-1: none).
    int last_row_ = -1;
    int last_column_ = -1;

    // Characters of the wrapped line that ends at the cursor's row, in the rows above it.
    qsizetype chain_chars_ = 0;
    bool cutting_ = false;

    // Replaced by a fresh one with the rest of the screen on a reset.
    TerminalParser parser_;

    std::deque<Line> scrolled_;
    bool scrollback_cleared_ = false;
    bool changed_ = false;
    // Rows of the screen shown that changed since the last take.
    std::vector<bool> changed_rows_;
};

} // namespace client

#endif // CLIENT_TOOLS_TERMINAL_SCREEN_H
