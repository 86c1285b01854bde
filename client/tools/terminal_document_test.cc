#include "client/tools/terminal_document.h"

#include <QFile>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace client {
namespace {

constexpr int kLineHeight = 15;

// The document as text: per block its line height, then its runs of one look with the look.
std::string dump(QTextDocument* document)
{
    auto look = [](const QTextCharFormat& format) {
        QString out = format.foreground().color().name(QColor::HexArgb);
        out += format.background().style() == Qt::NoBrush ? QStringLiteral("/-")
                                                           : QLatin1Char('/') + format.background().color().name();
        out += QStringLiteral("/%1%2%3%4")
                   .arg(format.fontWeight())
                   .arg(format.fontItalic() ? "i" : "")
                   .arg(format.fontUnderline() ? "u" : "")
                   .arg(format.fontStrikeOut() ? "s" : "");
        return out;
    };
    QString out;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
    {
        out += QStringLiteral("[%1:%2 %3]")
                   .arg(block.blockFormat().lineHeightType())
                   .arg(block.blockFormat().lineHeight())
                   .arg(look(block.charFormat()));
        QString last_look;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
        {
            const QString fragment_look = look(it.fragment().charFormat());
            if (fragment_look != last_look)
                out += QLatin1Char('{') + fragment_look + QLatin1Char('}');
            last_look = fragment_look;
            out += it.fragment().text();
        }
        out += QLatin1Char('\n');
    }
    return out.toStdString();
}

struct Step
{
    std::string text;
    // When set, the screen takes this size before the text.
    int columns = 0;
    int rows = 0;
};

struct Case
{
    const char* name;
    std::vector<Step> steps;
};

// Twenty coloured, numbered rows on an 80 x 24 screen, the cursor below them.
std::string filledScreen()
{
    std::string out;
    for (int row = 0; row < 20; ++row)
        out += "\x1b[3" + std::to_string(row % 8) + "m row " + std::to_string(row) + " \x1b[1mbold\x1b[m tail\r\n";
    return out;
}

// The same screen drawn twice: only what changed, and every row each time.
struct Drawings
{
    Drawings(int columns, int rows)
        : changed_screen(columns, rows),
          whole_screen(columns, rows)
    {
        changed.setLook(QPalette(), kLineHeight);
        whole.setLook(QPalette(), kLineHeight);
    }
    void resize(int columns, int rows)
    {
        changed_screen.resize(columns, rows);
        whole_screen.resize(columns, rows);
    }
    void write(QStringView text)
    {
        changed_screen.write(text);
        whole_screen.write(text);
    }
    void drawAndCompare(bool caret_at_cursor)
    {
        whole.redrawAll();
        const int whole_caret = whole.draw(&whole_screen, caret_at_cursor, nullptr);
        const int changed_caret = changed.draw(&changed_screen, caret_at_cursor, nullptr);
        ASSERT_EQ(dump(&changed_document), dump(&whole_document));
        EXPECT_EQ(changed_caret, whole_caret);
        EXPECT_EQ(changed.screenStart(), whole.screenStart());
        EXPECT_EQ(changed.screenEnd(), whole.screenEnd());
    }

    TerminalScreen changed_screen;
    TerminalScreen whole_screen;
    QTextDocument changed_document;
    QTextDocument whole_document;
    TerminalDocument changed{ &changed_document };
    TerminalDocument whole{ &whole_document };
};

std::string manyLines(int count, const std::string& prefix)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += prefix + std::to_string(i) + "\r\n";
    return out;
}

// The screen drawn again and again, only what changed each time, gives the document that
// drawing the whole screen each time gives: the incremental drawing cannot drift.
TEST(TerminalDocumentTest, DrawingWhatChangedGivesWhatDrawingEverythingGives)
{
    const std::string filled = filledScreen();
    const std::string long_line(200, 'w');
    const Case cases[] = {
        { "scroll region", { { "\x1b[5;15r\x1b[15;1H\n\n\n" }, { "\x1b[r\x1b[22;1H" }, { "\x1b[3;10r\x1b[3;1H\x1bM\x1bM" } } },
        { "insert and delete lines", { { "\x1b[8;1H\x1b[3L" }, { "\x1b[4;1H\x1b[2M" }, { "\x1b[1;1H\x1b[30L" } } },
        { "scroll up and down", { { "\x1b[2S" }, { "\x1b[3T" }, { "\x1b[H\x1bM\x1bM" } } },
        { "erase display", { { "\x1b[10;5H\x1b[J" }, { "\x1b[3;3H\x1b[1J" }, { "\x1b[44m\x1b[2J\x1b[m" }, { "\x1b[H\x1b[2Jx" } } },
        { "erase and edit in a line",
          { { "\x1b[6;4H\x1b[45m\x1b[K\x1b[m\x1b[22;1H" },
            { "\x1b[7;3H\x1b[4@\x1b[22;1H" },
            { "\x1b[7;3H\x1b[2P\x1b[22;1H" },
            { "\x1b[8;2H\x1b[5X\x1b[22;1H" },
            { "\x1b[9;2H\x1b[4h+++\x1b[4l\x1b[22;1H" },
            { "\x1b[10;2H\x1b[1K\x1b[11;2H\x1b[2K\x1b[22;1H" } } },
        { "alternate screen in and out",
          { { "\x1b[?1049h\x1b[Hfull \x1b[7mscreen\x1b[m\x1b[5;5Hx" }, { "\x1b[3;1Hthird" }, { "\x1b[?1049l" }, { "$ " } } },
        { "resize", { { "", 60, 20 }, { "\x1b[2;1Hafter" }, { "", 100, 30 }, { "\x1b[?1049h\x1b[Hz", 50, 10 }, { "\x1b[?1049l", 80, 24 } } },
        { "wide characters", { { "\x1b[3;1H\xe6\xbc\xa2\xe5\xad\x97\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\x1b[22;1H" },
            { "\x1b[3;2Hx\x1b[22;1H" },
            { "\x1b[3;1He\xcc\x81\xcc\x82\x1b[22;1H" } } },
        { "wrapped lines", { { long_line }, { "\x1b[22;1HW" }, { long_line + long_line + "\r\n" + long_line }, { "\x1b[1;1H\x1b[2K" } } },
        { "output scrolling through",
          { { "\x1b[24;1H" },
            { "a\r\nb\r\nc\r\n" },
            { manyLines(40, "through ") },
            { long_line + "\r\n" + long_line },
            { "\r\n" + manyLines(100, "wrapped " + long_line) },
            { "\x1b[1;1Hx\x1b[24;1H\r\n" },
            { "\x1b[2;20r\x1b[20;1H\r\n\r\n\x1b[r\x1b[24;1H\r\n" } } },
        { "lines leaving the screen", { { manyLines(30, "out ") }, { "\x1b[5;1Hedit" }, { manyLines(3, "more ") + "\x1b[3J" }, { "after clear" } } },
        { "cursor moves alone", { { "\x1b[5;30H" }, { "\x1b[20;3H" }, { "\x1b[24;80H" }, { "\x1b[?25l\x1b[1;1H" } } },
        { "one row's colours",
          { { "\x1b[2;1H\x1b[41;1mRED\x1b[m\x1b[22;1H" },
            { "\x1b[2;1H\x1b[38;5;200;48;2;1;2;3mx\x1b[m\x1b[22;1H" },
            { "\x1b[2;1H\x1b[2;3;4;9mdim\x1b[m\x1b[22;1H" } } },
        { "shorter screen", { { "\x1b[10;1H\x1b[J" }, { "\x1b[3;1H\x1b[J\x1b[1;1H" }, { "\x1b[2J\x1b[H" } } },
        { "reset", { { "\x1b" "c" }, { "again" } } },
    };
    for (const Case& test : cases)
    {
        for (const bool caret_at_cursor : { true, false })
        {
            SCOPED_TRACE(std::string(test.name) + (caret_at_cursor ? ", caret at the cursor" : ""));
            Drawings drawings(80, 24);
            std::vector<Step> steps = { { filled } };
            steps.insert(steps.end(), test.steps.begin(), test.steps.end());
            for (size_t i = 0; i < steps.size(); ++i)
            {
                SCOPED_TRACE("step " + std::to_string(i));
                const Step& step = steps[i];
                if (step.columns > 0)
                    drawings.resize(step.columns, step.rows);
                drawings.write(QString::fromStdString(step.text));
                ASSERT_NO_FATAL_FAILURE(drawings.drawAndCompare(caret_at_cursor));
            }
        }
    }
}

// Real programs (less, vi, top, htop, an interactive bash), their output taken in pieces as a
// turn of the window takes it: after every piece the drawing of what changed is the drawing of
// everything.
TEST(TerminalDocumentTest, RecordedProgramsDrawAsTheWholeScreenDrawsThem)
{
    for (const char* recording : { "less.raw", "vi.raw", "top.raw", "htop.raw", "bash.raw" })
    {
        SCOPED_TRACE(recording);
        QFile file(QStringLiteral(":/terminal/") + QLatin1String(recording));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString output = QString::fromUtf8(file.readAll());
        Drawings drawings(80, 24);
        // A piece of an odd size, so that pieces end inside sequences and characters too.
        constexpr qsizetype kPiece = 61;
        for (qsizetype at = 0; at < output.size(); at += kPiece)
        {
            SCOPED_TRACE("at " + std::to_string(at));
            const QStringView piece = QStringView(output).sliced(at, std::min(kPiece, output.size() - at));
            drawings.write(piece);
            ASSERT_NO_FATAL_FAILURE(drawings.drawAndCompare(true));
        }
    }
}

// Text that someone else puts into the screen's rows (a drop, a middle-click paste) goes at the
// next drawing, and a cut of the scrollback moves the rows without drawing them again.
TEST(TerminalDocumentTest, EditsFromOutsideAreDrawnOverOrFollowed)
{
    Drawings drawings(80, 4);
    drawings.write(u"one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix");
    ASSERT_NO_FATAL_FAILURE(drawings.drawAndCompare(true));
    ASSERT_GT(drawings.changed.screenStart(), 0);

    QTextCursor(drawings.changed_document.findBlockByNumber(3)).insertText(QStringLiteral("pasted"));
    drawings.write(u"\x1b[4;1HSIX");
    ASSERT_NO_FATAL_FAILURE(drawings.drawAndCompare(true));

    for (QTextDocument* document : { &drawings.changed_document, &drawings.whole_document })
    {
        QTextCursor cut(document);
        cut.setPosition(document->findBlockByNumber(1).position(), QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
    EXPECT_EQ(drawings.changed.screenStart(), drawings.whole.screenStart());
    drawings.write(u"\x1b[2;1HFOUR");
    ASSERT_NO_FATAL_FAILURE(drawings.drawAndCompare(true));
    EXPECT_TRUE(drawings.changed_document.toPlainText().startsWith(QLatin1String("two\nthree\nFOUR")));
}

// A selection moves with the rows drawn again above it, and goes when its own text is.
TEST(TerminalDocumentTest, ASelectionFollowsItsTextUntilItIsDrawnOver)
{
    TerminalScreen screen;
    QTextDocument document;
    TerminalDocument drawing(&document);
    drawing.setLook(QPalette(), kLineHeight);
    screen.write(u"one\r\ntwo\r\nthree");
    drawing.draw(&screen, true, nullptr);
    const int two = static_cast<int>(document.toPlainText().indexOf(QLatin1String("two")));
    TerminalDocument::Selection selection{ two + 3, two };

    screen.write(u"\x1b[1;1Hone more");
    drawing.draw(&screen, true, &selection);
    EXPECT_EQ(selection.anchor, two + 8);
    EXPECT_EQ(selection.position, two + 5);
    screen.write(u"\x1b[3;1Hthree more");
    drawing.draw(&screen, true, &selection);
    EXPECT_EQ(selection.anchor, two + 8);

    screen.write(u"\x1b[2;3HO");
    drawing.draw(&screen, true, &selection);
    EXPECT_TRUE(selection.isEmpty());
}

} // namespace
} // namespace client
