#include "client/tools/terminal_screen.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client {
namespace {

// The text a console shows for a screen: the lines that left it, then its rows, a wrapped line
// joined with the line it goes on in.
class Console
{
public:
    void write(TerminalScreen* screen, const QString& output)
    {
        screen->write(output);
        for (const TerminalScreen::Line& line : screen->takeScrolledLines())
            append(&scrollback_, &open_, &any_, line);
    }
    QString text(const TerminalScreen& screen) const
    {
        QString text = scrollback_;
        bool open = open_;
        bool any = any_;
        const int last = std::max(screen.lastUsedRow(), screen.cursorRow());
        for (int row = 0; row <= last; ++row)
            append(&text, &open, &any, screen.line(row));
        return text;
    }

private:
    static void append(QString* text, bool* open, bool* any, const TerminalScreen::Line& line)
    {
        if (*any && !*open)
            text->append(QLatin1Char('\n'));
        text->append(line.text);
        *open = line.wrapped;
        *any = true;
    }

    QString scrollback_;
    bool open_ = false;
    bool any_ = false;
};

QString showText(const QString& text)
{
    return text.size() > 200 ? text.left(100) + "..." + text.right(100) : text;
}

QStringList rows(const TerminalScreen& screen)
{
    QStringList out;
    for (int row = 0; row < screen.rows(); ++row)
        out.append(screen.rowText(row));
    return out;
}

TEST(TerminalScreenTest, LinesReadAsATerminalShowsThem)
{
    const QString x(TerminalScreen::kMaxLineChars, QLatin1Char('x'));
    struct Case
    {
        const char* name;
        std::vector<QString> chunks;
        QString shown;
    } const cases[] = {
        { "lines", { "one\r\ntwo\r\n", "thr", "ee" }, "one\ntwo\nthree" },
        { "carriage return overwrites", { "10%\r20%\r30%\r\n" }, "30%\n" },
        { "backspace moves back", { "abc\b\bX\r\n" }, "aXc\n" },
        { "erase to the line's end", { "abcdef\r\x1b[Kxy" }, "xy" },
        { "erase the whole line", { "abc\x1b[2K\rd" }, "d" },
        { "colours are no text", { "\x1b[01;32mgreen\x1b[0m\r\n" }, "green\n" },
        { "title and bracketed paste", { "\x1b]0;user@host: ~\x07\x1b[?2004hprompt$ " }, "prompt$ " },
        { "sequence split between outputs", { "a\x1b", "[3", "1mred" }, "ared" },
        { "character set selection", { "\x1b(Bok" }, "ok" },
        { "bell, NUL and DEL", { QString::fromUtf16(u"a\u0007b\u0000c\u007fd", 7) }, "abcd" },
        { "cursor forward leaves blanks", { "a\x1b[3Cb" }, "a   b" },
        { "line feed keeps the column", { "ab\ncd" }, "ab\n  cd" },
        { "a long line wraps and stays one line", { QString(200, QLatin1Char('y')) + "\r\nz" },
          QString(200, QLatin1Char('y')) + "\nz" },
        { "long line is cut with a marker", { x + "yyyy" + "\r\nnext" }, x + TerminalScreen::cutMarker() + "\nnext" },
        { "long line over many outputs", { x.left(1000), x, x, "\r\n", "ok" },
          x + TerminalScreen::cutMarker() + "\nok" },
        { "carriage return does not end a cut", { x, "yy\rzz\r\n" }, x + TerminalScreen::cutMarker() + "\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TerminalScreen screen(80, 24);
        Console console;
        for (const QString& chunk : c.chunks)
            console.write(&screen, chunk);
        EXPECT_EQ(showText(console.text(screen)), showText(c.shown));
    }
}

// What each sequence does to a screen of 10 columns and 4 rows.
TEST(TerminalScreenTest, SequencesEditTheScreen)
{
    struct Case
    {
        const char* name;
        QString input;
        QStringList rows;
        int cursor_row;
        int cursor_column;
    } const cases[] = {
        { "cursor addressing", "\x1b[2;3Hab\x1b[4;9Hz", { "", "  ab", "", "        z" }, 3, 9 },
        { "relative moves", "\x1b[3B\x1b[4Ca\x1b[2A\x1b[2Db\x1b[Ec\x1b[Fd", { "", "d  b", "c", "    a" }, 1, 1 },
        { "column and row", "\x1b[3Gx\x1b[3dy\x1b[2`z", { "  x", "", " z y", "" }, 2, 2 },
        { "erase below", "aaaa\r\nbbbb\r\ncccc\x1b[2;2H\x1b[J", { "aaaa", "b", "", "" }, 1, 1 },
        { "erase above", "aaaa\r\nbbbb\r\ncccc\x1b[2;2H\x1b[1J", { "", "  bb", "cccc", "" }, 1, 1 },
        { "erase all", "abc\r\ndef\x1b[2J\x1b[Hx", { "x", "", "", "" }, 0, 1 },
        { "erase to the line's start", "abcdef\x1b[3G\x1b[1K", { "   def", "", "", "" }, 0, 2 },
        { "insert characters", "abcdef\x1b[2G\x1b[2@", { "a  bcdef", "", "", "" }, 0, 1 },
        { "insert pushes off the margin", "0123456789\x1b[1G\x1b[@", { " 012345678", "", "", "" }, 0, 0 },
        { "delete characters", "abcdef\x1b[2G\x1b[2P", { "adef", "", "", "" }, 0, 1 },
        { "erase characters", "abcdef\x1b[2G\x1b[2X", { "a  def", "", "", "" }, 0, 1 },
        { "insert lines", "1\r\n2\r\n3\r\n4\x1b[2H\x1b[L", { "1", "", "2", "3" }, 1, 0 },
        { "delete lines", "1\r\n2\r\n3\r\n4\x1b[2H\x1b[M", { "1", "3", "4", "" }, 1, 0 },
        { "scroll region", "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[3H\nX", { "1", "3", "X", "4" }, 2, 1 },
        { "reverse index in a region", "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2H\x1bMX", { "1", "X", "2", "4" }, 1, 1 },
        { "lines inserted in a region", "1\r\n2\r\n3\r\n4\x1b[1;3r\x1b[2H\x1b[2L", { "1", "", "", "4" }, 1, 0 },
        { "scroll up and down", "1\r\n2\r\n3\r\n4\x1b[2S\x1b[T", { "", "3", "4", "" }, 3, 1 },
        { "autowrap", "0123456789ab", { "0123456789", "ab", "", "" }, 1, 2 },
        { "the last column waits for the next character", "0123456789\bX", { "01234567X9", "", "", "" }, 0, 9 },
        { "no autowrap", "\x1b[?7l0123456789ab", { "012345678b", "", "", "" }, 0, 9 },
        { "tab stops", "a\tb\r\n\x1b[3G\x1bH\r\tc\x1b[3g", { "a       b", "  c", "", "" }, 1, 3 },
        { "back tab", "\x1b[10G\x1b[Zx", { "        x", "", "", "" }, 0, 9 },
        { "repeat", "x\x1b[4b", { "xxxxx", "", "", "" }, 0, 5 },
        { "line drawing", "\x1b(0lqk\x1b(Bq", { QString::fromUtf8("┌─┐q"), "", "", "" }, 0, 4 },
        { "shifted line drawing", "\x1b)0a\x0eq\x0fq", { QString::fromUtf8("a─q"), "", "", "" }, 0, 3 },
        { "wide characters", QString::fromUtf8("中a"), { QString::fromUtf8("中a"), "", "", "" }, 0, 3 },
        { "a wide character at the margin wraps", QString::fromUtf8("012345678中"),
          { "012345678", QString::fromUtf8("中"), "", "" }, 1, 2 },
        { "half a wide character overwritten", QString::fromUtf8("中\x1b[2Gx"), { " x", "", "", "" }, 0, 2 },
        { "save and restore the cursor", "ab\x1b" "7\x1b[3;3Hx\x1b" "8y", { "aby", "", "  x", "" }, 0, 3 },
        { "insert mode", "abc\r\x1b[4hX\x1b[4l", { "Xabc", "", "", "" }, 0, 1 },
        { "origin mode", "\x1b[2;3r\x1b[?6h\x1b[Hx\x1b[9;1Hy", { "", "x", "y", "" }, 2, 1 },
        { "alternate screen and back", "main\x1b[?1049halt\x1b[?1049l!", { "main!", "", "", "" }, 0, 5 },
        { "alternate screen", "main\x1b[?1049h\x1b[2;2Halt", { "", " alt", "", "" }, 1, 4 },
        { "reports are not answered", "a\x1b[6n\x1b[c\x1b[>c\x1b]10;?\x07\x1bP$qm\x1b\\b", { "ab", "", "", "" }, 0, 2 },
        { "full reset", "abc\x1b[?1049h\x1b" "c", { "", "", "", "" }, 0, 0 },
        { "an endless sequence ends", "\x1b[" + QString(100, QLatin1Char('1')) + "x", { "1111111111", "1111111111", "1111111111", "1111111x" }, 3, 8 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TerminalScreen screen(10, 4);
        screen.write(c.input);
        EXPECT_EQ(rows(screen), c.rows);
        EXPECT_EQ(screen.cursorRow(), c.cursor_row);
        EXPECT_EQ(screen.cursorColumn(), c.cursor_column);
    }
}

TEST(TerminalScreenTest, CellsKeepTheirLook)
{
    TerminalScreen screen(20, 2);
    screen.write(u"\x1b[1;31mR\x1b[0;38;5;200mP\x1b[48;2;1;2;3mD\x1b[7mV\x1b[m.\x1b[4;9m_\x1b[24;29;94mB\x1b[m");
    struct Case
    {
        int column;
        TerminalScreen::Attributes attributes;
    } const cases[] = {
        { 0, { TerminalScreen::kIndexed | 1, 0, TerminalScreen::FLAG_BOLD } },
        { 1, { TerminalScreen::kIndexed | 200, 0, 0 } },
        { 2, { TerminalScreen::kIndexed | 200, TerminalScreen::kDirect | 0x010203, 0 } },
        { 3, { TerminalScreen::kIndexed | 200, TerminalScreen::kDirect | 0x010203, TerminalScreen::FLAG_REVERSE } },
        { 4, { 0, 0, 0 } },
        { 5, { 0, 0, TerminalScreen::FLAG_UNDERLINE | TerminalScreen::FLAG_STRIKE } },
        { 6, { TerminalScreen::kIndexed | 12, 0, 0 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(screen.cell(0, c.column).attributes, c.attributes);
    }
    const TerminalScreen::Line line = screen.line(0);
    EXPECT_EQ(line.text, "RPDV._B");
    EXPECT_EQ(line.runs.size(), 7);

    // Erased cells take the background in force; the line shows them.
    screen.write(u"\r\n\x1b[44m\x1b[K\x1b[m");
    EXPECT_EQ(screen.rowText(1), QString(20, QLatin1Char(' ')));
    EXPECT_EQ(screen.cell(1, 19).attributes.background, TerminalScreen::kIndexed | 4);
}

TEST(TerminalScreenTest, ModesThatTheKeysAndTheCaretFollow)
{
    TerminalScreen screen;
    EXPECT_FALSE(screen.applicationCursorKeys());
    screen.write(u"\x1b[?1h");
    EXPECT_TRUE(screen.applicationCursorKeys());
    screen.write(u"\x1b[?1l\x1b[?25l");
    EXPECT_FALSE(screen.applicationCursorKeys());
    EXPECT_FALSE(screen.isCursorVisible());
    screen.write(u"\x1b[?1h\x1b[?25h\x1b[!p");
    EXPECT_FALSE(screen.applicationCursorKeys());
    EXPECT_TRUE(screen.isCursorVisible());
}

// A hostile program gains nothing by piling up marks or direction controls: a cell keeps a
// handful of marks, and a line shows its cells in the order they were written.
TEST(TerminalScreenTest, MarksAreCappedAndDirectionControlsDropped)
{
    struct Case
    {
        const char* name;
        QString input;
        QString shown;
    } const cases[] = {
        { "marks on one cell", "e" + QString(16000, QChar(0x0301)) + "f",
          "e" + QString(TerminalScreen::kMaxCombiningMarks, QChar(0x0301)) + "f" },
        { "marks on nothing", QString(3, QChar(0x0301)) + "a", "a" },
        { "right-to-left override", QString::fromUtf16(u"\u202etoor"), "toor" },
        { "override inside a line", QString::fromUtf16(u"ls \u202egnp.exe"), "ls gnp.exe" },
        { "isolates and embeddings", QString::fromUtf16(u"\u2067abc\u2069 \u202bdef\u202c \u200fx\u061c"), "abc def x" },
        { "right-to-left letters stay", QString::fromUtf16(u"\u05e9\u05dc\u05d5\u05dd"), QString::fromUtf16(u"\u05e9\u05dc\u05d5\u05dd") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TerminalScreen screen(80, 4);
        screen.write(c.input);
        EXPECT_EQ(screen.rowText(0), c.shown);
    }

    // 80 lines of one "x" with 16,000 marks each keep a screen of one character per line.
    TerminalScreen screen(80, 24);
    const QString line = "x" + QString(16000, QChar(0x0301)) + "\r\n";
    for (int i = 0; i < 80; ++i)
        screen.write(line);
    qsizetype kept = 0;
    for (const TerminalScreen::Line& scrolled : screen.takeScrolledLines())
        kept += scrolled.text.size();
    for (int row = 0; row < screen.rows(); ++row)
        kept += screen.rowText(row).size();
    EXPECT_EQ(kept, 80 * (1 + TerminalScreen::kMaxCombiningMarks));
}

TEST(TerminalScreenTest, RowsLeavingTheMainScreenAreTheScrollback)
{
    TerminalScreen screen(10, 3);
    screen.write(u"1\r\n2\r\n3\r\n4\r\n0123456789abc\r\n");
    std::vector<QString> scrolled;
    std::vector<bool> wrapped;
    for (const TerminalScreen::Line& line : screen.takeScrolledLines())
    {
        scrolled.push_back(line.text);
        wrapped.push_back(line.wrapped);
    }
    EXPECT_EQ(scrolled, (std::vector<QString>{ "1", "2", "3", "4" }));
    EXPECT_EQ(wrapped, (std::vector<bool>{ false, false, false, false }));
    EXPECT_EQ(rows(screen), (QStringList{ "0123456789", "abc", "" }));
    EXPECT_TRUE(screen.line(0).wrapped);

    // A full-screen program's scrolling and a region's are not the session's history.
    screen.write(u"\x1b[?1049h\r\n\r\n\r\n\r\n\x1b[?1049l\x1b[2;3r\x1b[3H\r\n\r\n\x1b[r\x1b[3H");
    EXPECT_TRUE(screen.takeScrolledLines().empty());

    // A smaller screen keeps the rows down to the cursor; those above it leave.
    screen.resize(8, 1);
    scrolled.clear();
    for (const TerminalScreen::Line& line : screen.takeScrolledLines())
        scrolled.push_back(line.text);
    EXPECT_EQ(scrolled, (std::vector<QString>{ "0123456789", "" }));
    EXPECT_EQ(screen.columns(), 8);
    EXPECT_EQ(screen.rows(), 1);

    screen.write(u"\x1b[3J");
    EXPECT_TRUE(screen.takeScrollbackCleared());
    EXPECT_FALSE(screen.takeScrollbackCleared());
}

// Recorded output of real programs on an 80x24 "xterm-256color" terminal (recorded here through
// a pseudo-terminal, the program killed at the end of the recording), replayed into the screen:
// its cells are what the program drew.
//   less numbers.txt (lines "line N of the file", 1 to 100), keys: space, "jj", "/line 50" Enter.
//   vim -u NONE notes.txt (four lines), keys: "2Gdd", "ggOnew top line" Esc, "Gox" Esc.
//   top -d 1 -p <its shell>, two refreshes; htop -d 10 -p <its shell>, two refreshes.
//   bash --norc -i: a command longer than a line edited with Left, "ls --color", a red word,
//   "sleep 10" ended with Ctrl+C, "echo $TERM".
TEST(TerminalScreenTest, RecordedProgramsDrawTheirScreens)
{
    struct Row
    {
        int row;
        QString text;
    };
    struct Look
    {
        int row;
        int column;
        TerminalScreen::Attributes attributes;
    };
    struct Case
    {
        const char* recording;
        std::vector<Row> rows;
        bool alternate;
        std::vector<Look> looks;
        // Rows that go on in the next (a line longer than the screen is wide).
        QList<int> wrapped_rows = {};
        int cursor_row = -1;
        int cursor_column = -1;
    };
    std::vector<Row> less_rows;
    for (int row = 0; row < 23; ++row)
        less_rows.push_back({ row, QStringLiteral("line %1 of the file").arg(50 + row) });
    less_rows.push_back({ 23, ":" });
    std::vector<Row> vi_rows = { { 0, "new top line" }, { 1, "first line" }, { 2, "third line" },
                                 { 3, "fourth line" },  { 4, "x" },          { 23, "" } };
    for (int row = 5; row < 23; ++row)
        vi_rows.push_back({ row, "~" + QString(79, QLatin1Char(' ')) });
    // top refreshed its screen in place: the last refresh's figures, nothing of the first.
    std::vector<Row> top_rows = {
        { 0, "top - 09:40:57 up 26 min,  0 user,  load average: 9.83, 14.70, 11.85" },
        { 1, "Tasks:   1 total,   1 running,   0 sleeping,   0 stopped,   0 zombie" },
        { 2, "%Cpu(s): 67.6 us, 13.5 sy,  0.0 ni, 15.6 id,  0.0 wa,  0.0 hi,  2.5 si,  0.7 st" },
        { 5, "" },
        { 6, "  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND   " },
        { 7, "30204 root      20   0    9068   5276   3168 R   0.0   0.0   0:00.00 top       " },
    };
    for (int row = 8; row < 24; ++row)
        top_rows.push_back({ row, "" });
    std::vector<Row> htop_rows = {
        { 0, "" },
        { 1, "    0[|||||||100.0%]   4[|||||   32.7%]   8[||||     18.8%] 12[|||||||||50.5%]" },
        { 4, "    3[|||     16.7%]   7[|||||||100.0%]  11[||||||||100.0%]" },
        { 5, "  Mem[|||||||||||||||||||||2.20G/23.5G] Tasks: 87, 91 thr, 164 kthr; 14 runnin" },
        { 6, "  Swp[                           0K/0K] Load average: 10.09 14.68 11.86 " },
        { 7, "                                        Uptime: 00:26:54" },
        { 9, "  [Main] [I/O]" },
        { 10, QString::fromUtf8("  PID USER       PRI  NI  VIRT   RES   SHR S  CPU%▽MEM%   TIME+  Command        ") },
        { 11, "30351 root        20   0  5628  4480  3296 R   2.0  0.0  0:00.07 htop -d 10 -p 3" },
        { 12, "" },
        { 23, "F1Help  F2Setup F3SearchF4FilterF5Tree  F6SortByF7Nice -F8Nice +F9Kill  F10Quit " },
    };
    const QString a(101, QLatin1Char('a'));
    const std::vector<Row> bash_rows = {
        { 1, "$ echo " + a.left(73) },
        { 2, a.mid(73) + "X END" },
        { 3, a.left(80) },
        { 4, a.mid(80) + "X END" },
        { 5, "$ ls --color=always /usr" },
        { 6, "bin  etc  games  include  lib  lib32  lib64  libexec  local  sbin  share  src" },
        { 8, "red plain" },
        { 10, "^C" },
        { 12, "xterm-256color" },
        { 13, "$ " },
    };
    constexpr uint32_t kIndexed = TerminalScreen::kIndexed;
    const Case cases[] = {
        { "less.raw", less_rows, true, { { 23, 0, {} } } },
        { "vi.raw", vi_rows, true, { { 5, 0, { kIndexed | 12, 0, 0 } }, { 4, 0, {} } } },
        { "top.raw", top_rows, false,
          { { 6, 0, { 0, 0, TerminalScreen::FLAG_REVERSE } }, { 1, 9, { 0, 0, TerminalScreen::FLAG_BOLD } },
            { 1, 11, {} } } },
        { "htop.raw", htop_rows, true,
          { { 1, 4, { kIndexed | 6, 0, 0 } }, { 1, 5, { 0, 0, TerminalScreen::FLAG_BOLD } },
            { 1, 6, { kIndexed | 2, 0, 0 } }, { 10, 2, { kIndexed | 0, kIndexed | 2, 0 } },
            { 23, 2, { kIndexed | 0, kIndexed | 6, 0 } } } },
        { "bash.raw", bash_rows, false,
          { { 6, 0, { kIndexed | 4, 0, TerminalScreen::FLAG_BOLD } }, { 8, 0, { kIndexed | 1, 0, 0 } }, { 8, 4, {} } },
          { 1, 3 }, 13, 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.recording);
        QFile file(QStringLiteral(":/terminal/") + QLatin1String(c.recording));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        TerminalScreen screen(80, 24);
        screen.write(QString::fromUtf8(file.readAll()));
        EXPECT_EQ(screen.isAlternateScreen(), c.alternate);
        for (int row = 0; row < screen.rows(); ++row)
            EXPECT_EQ(screen.line(row).wrapped, c.wrapped_rows.contains(row)) << "row " << row;
        if (c.cursor_row >= 0)
        {
            EXPECT_EQ(screen.cursorRow(), c.cursor_row);
            EXPECT_EQ(screen.cursorColumn(), c.cursor_column);
        }
        for (const Row& row : c.rows)
            EXPECT_EQ(screen.rowText(row.row), row.text) << "row " << row.row;
        for (const Look& look : c.looks)
        {
            EXPECT_EQ(screen.cell(look.row, look.column).attributes, look.attributes)
                << "row " << look.row << ", column " << look.column;
        }
    }
}

} // namespace
} // namespace client
