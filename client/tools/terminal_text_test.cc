#include "client/tools/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client {
namespace {

// A console as the shell window keeps it: the updates applied to plain text.
class Console
{
public:
    void write(TerminalText* terminal, const QString& output)
    {
        const QString last_line = text_.mid(text_.lastIndexOf(QLatin1Char('\n')) + 1);
        if (last_line != terminal->line())
            terminal->setLine(last_line);
        terminal->write(output);
        const TerminalText::Update update = terminal->take();
        const qsizetype line_start = text_.lastIndexOf(QLatin1Char('\n')) + 1;
        text_.truncate(line_start + std::min(update.keep, text_.size() - line_start));
        text_.append(update.text);
    }
    const QString& text() const { return text_; }
    void type(const QString& typed) { text_.append(typed); }

private:
    QString text_;
};

QString showText(const QString& text)
{
    return text.size() > 200 ? text.left(100) + "..." + text.right(100) : text;
}

TEST(TerminalTextTest, OutputIsShownAsATerminalShowsIt)
{
    const QString x(TerminalText::kMaxLineChars, QLatin1Char('x'));
    struct Case
    {
        const char* name;
        std::vector<QString> chunks;
        QString shown;
    } const cases[] = {
        { "lines", { "one\ntwo\n", "thr", "ee" }, "one\ntwo\nthree" },
        { "carriage return overwrites", { "10%\r20%\r30%\r\n" }, "30%\n" },
        { "backspace moves back", { "abc\b\bX\n" }, "aXc\n" },
        { "erase to the line's end", { "abcdef\r\x1b[Kxy" }, "xy" },
        { "erase the whole line", { "abc\x1b[2K\rd" }, "d  " },
        { "colours are dropped", { "\x1b[01;32mgreen\x1b[0m\n" }, "green\n" },
        { "title and bracketed paste", { "\x1b]0;user@host: ~\x07\x1b[?2004hprompt$ " }, "prompt$ " },
        { "sequence split between outputs", { "a\x1b", "[3", "1mred" }, "ared" },
        { "character set selection", { "\x1b(Bok" }, "ok" },
        { "bell, NUL and DEL", { QString::fromUtf16(u"a\u0007b\u0000c\u007fd", 7) }, "abcd" },
        { "cursor forward pads", { "a\x1b[3Cb" }, "a   b" },
        { "long line is cut with a marker", { x + "yyyy" + "\nnext" }, x + TerminalText::cutMarker() + "\nnext" },
        { "long line over many outputs", { x.left(1000), x, x, "\n", "ok" }, x + TerminalText::cutMarker() + "\nok" },
        { "carriage return does not end a cut", { x, "yy\rzz\n" }, x + TerminalText::cutMarker() + "\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TerminalText terminal;
        Console console;
        for (const QString& chunk : c.chunks)
            console.write(&terminal, chunk);
        EXPECT_EQ(showText(console.text()), showText(c.shown));
    }
}

TEST(TerminalTextTest, TypedInputBecomesPartOfTheLine)
{
    TerminalText terminal;
    Console console;
    console.write(&terminal, "$ ");
    console.type("ab");
    console.write(&terminal, "out\n");
    EXPECT_EQ(console.text(), "$ about\n");
}

TEST(TerminalTextTest, UnendedStringSequenceEndsAtItsBound)
{
    TerminalText terminal;
    Console console;
    console.write(&terminal, "\x1b]" + QString(10000, QLatin1Char('a')) + "visible");
    EXPECT_TRUE(console.text().endsWith("visible"));
    EXPECT_LT(console.text().size(), 10000);
}

TEST(TerminalTextTest, FiftyMegabytesWithoutALineFeedKeepOneBoundedLine)
{
    TerminalText terminal;
    Console console;
    const QString chunk(1024 * 1024, QLatin1Char('z'));
    for (int i = 0; i < 50; ++i)
        console.write(&terminal, chunk);
    EXPECT_TRUE(terminal.isCutting());
    EXPECT_EQ(console.text().size(), TerminalText::kMaxLineChars + TerminalText::cutMarker().size());
    console.write(&terminal, "\nafter");
    EXPECT_TRUE(console.text().endsWith(TerminalText::cutMarker() + "\nafter"));
}

} // namespace
} // namespace client
