#include "client/tools/terminal_parser.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client {
namespace {

// Writes down what the parser hands out, one word per call.
class RecordingSink final : public TerminalParser::Sink
{
public:
    void onText(QStringView ascii) final { events.push_back("T:" + ascii.toString()); }
    void onPrint(char32_t code) final { events.push_back(QStringLiteral("P:%1").arg(uint32_t(code), 0, 16)); }
    void onControl(char32_t code) final { events.push_back(QStringLiteral("C:%1").arg(uint32_t(code), 0, 16)); }
    void onEscape(char32_t final_code) final { events.push_back("E:" + QString(QChar(char16_t(final_code)))); }
    void onCharset(int set, char32_t code) final
    {
        events.push_back(QStringLiteral("G%1:").arg(set) + QChar(char16_t(code)));
    }
    void onCsi(const TerminalParser::Csi& csi) final
    {
        QStringList parameters;
        for (const int value : csi.parameters)
            parameters.append(QString::number(value));
        QString event = QStringLiteral("CSI:");
        if (csi.private_marker != 0)
            event += QChar(char16_t(csi.private_marker));
        event += parameters.join(QLatin1Char(';'));
        if (csi.intermediate != 0)
            event += QChar(char16_t(csi.intermediate));
        event += QChar(char16_t(csi.final_code));
        events.push_back(event);
    }

    QStringList events;
};

QStringList parse(const std::vector<QString>& writes)
{
    TerminalParser parser;
    RecordingSink sink;
    for (const QString& text : writes)
        parser.write(text, &sink);
    return sink.events;
}

TEST(TerminalParserTest, ReadsTextControlsAndSequences)
{
    const QString long_sequence = QStringLiteral("\x1b[") + QString(80, QLatin1Char('1')) + "mX";
    const QString long_string = QStringLiteral("\x1b]") + QString(5000, QLatin1Char('t')) + "Y";
    struct Case
    {
        const char* name;
        std::vector<QString> writes;
        QStringList events;
    };
    const Case cases[] = {
        { "text in runs around controls", { "ab\r\ncd" }, { "T:ab", "C:d", "C:a", "T:cd" } },
        { "text beyond ASCII one by one", { QString::fromUtf8("a\xc3\xa9") }, { "T:a", "P:e9" } },
        { "a surrogate pair is one character", { QString::fromUtf8("\xf0\x9f\x98\x80") }, { "P:1f600" } },
        { "a pair split between writes", { QString(QChar(0xD83D)), QString(QChar(0xDE00)) }, { "P:1f600" } },
        { "lone surrogates read as U+FFFD",
          { QString(QChar(0xD83D)) + "a" + QChar(0xDE00) + QChar(0xD800) + QChar(0xD801) + "\n" },
          { "P:fffd", "T:a", "P:fffd", "P:fffd", "P:fffd", "C:a" } },
        { "C1 controls are dropped", { QString(QChar(0x85)) + QChar(0x9b) + "a" }, { "T:a" } },
        { "escapes and charsets", { "\x1b" "7\x1b(0\x1b)B\x1b#8" }, { "E:7", "G0:0", "G1:B" } },
        { "CSI with its parts", { "\x1b[?1;;49h\x1b[!p\x1b[>c\x1b[m" },
          { "CSI:?1;-1;49h", "CSI:!p", "CSI:>c", "CSI:m" } },
        { "leading separator, colons and bounds", { "\x1b[;2:3;99999999H" }, { "CSI:-1;2;3;65535H" } },
        { "at most 32 parameters", { "\x1b[" + QString(40, QLatin1Char(';')) + "m" },
          { "CSI:" + QStringList(32, "-1").join(';') + "m" } },
        { "a control inside a sequence acts and the sequence goes on", { "\x1b[2\n;3H" },
          { "C:a", "CSI:2;3H" } },
        { "a sequence split between writes", { "\x1b[3", "1m", "x" }, { "CSI:31m", "T:x" } },
        { "ESC restarts, CAN and SUB cancel", { "\x1b[1\x1b[2J\x1b[3\x18z\x1b[4\x1az" },
          { "CSI:2J", "T:z", "T:z" } },
        { "DEL acts inside a CSI; a character that cannot be in one ends it unread",
          { "\x1b[1\x7f" + QString(QChar(0xe9)) + "a" }, { "C:7f", "T:a" } },
        { "strings are dropped up to BEL or ST", { "\x1b]0;title\x07" "a\x1bPq\x1b\\b\x1b_x\x1b" "cc\x1b\\c" },
          { "T:a", "T:b", "T:c" } },
        // The sequence's 64th character after the ESC is text already.
        { "a sequence past its bound is text again", { long_sequence },
          { "P:31", "T:" + QString(16, QLatin1Char('1')) + "mX" } },
        { "a string past its bound is text again", { long_string },
          { "T:" + QString(5000 - 4097, QLatin1Char('t')) + "Y" } },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.writes), c.events);
    }
}

TEST(TerminalParserTest, ParameterFallsBackWhenMissingOrZero)
{
    const int values[] = { -1, 0, 7 };
    TerminalParser::Csi csi;
    csi.parameters = values;
    EXPECT_EQ(csi.parameter(0, 1), 1);
    EXPECT_EQ(csi.parameter(1, 1), 1);
    EXPECT_EQ(csi.parameter(2, 1), 7);
    EXPECT_EQ(csi.parameter(3, 9), 9);
}

} // namespace
} // namespace client
