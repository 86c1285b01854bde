// What a program writes to a terminal, turned into edits of a console's text: line feeds end
// lines, a carriage return and a backspace move back in the current line (what follows writes
// over it), "ESC [ K" erases to the line's end, and every other escape sequence and control
// character is taken out instead of being shown. A line longer than kMaxLineChars is cut there
// with a marker and the rest of it is dropped up to its line feed, so no line costs more than
// that to lay out whatever the host sends. The shell window feeds it the host's output and
// applies each Update to its document.
//
// Threading: any thread, one at a time (the shell window uses it on the GUI thread).

#ifndef CLIENT_TOOLS_TERMINAL_TEXT_H
#define CLIENT_TOOLS_TERMINAL_TEXT_H

#include <QString>
#include <QStringView>

namespace client {

class TerminalText
{
public:
    // Characters of one line shown at most: 200 lines of an 80-column console, and a line
    // the console lays out again in a few milliseconds when it changes (64 Ki took hundreds).
    static constexpr qsizetype kMaxLineChars = 16 * 1024;

    // The text written after a cut line's first kMaxLineChars characters.
    static QString cutMarker();

    TerminalText() = default;

    // Takes |line| as the current (last) line, the column at its end (the console's own text,
    // typed input for example, became part of it). The state of the stream is kept.
    void setLine(const QString& line);
    // Forgets everything: an empty line, no sequence under way, nothing to take.
    void reset();
    const QString& line() const { return line_; }
    // Whether the rest of the current line is being dropped.
    bool isCutting() const { return cutting_; }

    void write(QStringView output);

    // The change since the last take: the console keeps the first |keep| characters of its
    // last line and puts |text| after them (text may hold completed lines ending in "\n").
    struct Update
    {
        qsizetype keep = 0;
        QString text;
        // Whether anything changed at all (a change may also only remove text).
        bool changed = false;
    };
    Update take();

private:
    void putText(QStringView text);
    void endLine();
    void onControl(QChar c);
    void onSequenceEnd(QChar final_byte);
    void touch(qsizetype column);

    enum class State { TEXT, ESCAPE, CHARSET, CSI, OSC, OSC_ESCAPE };

    State state_ = State::TEXT;
    // Parameter bytes of the CSI sequence read so far (bounded by kMaxSequence).
    QString parameters_;
    QString line_;
    // Where the next character goes in line_ (at most line_.size()).
    qsizetype column_ = 0;
    bool cutting_ = false;

    // Since the last take: the first column of the first line that changed, whether a line
    // ended, and the lines completed after that first one.
    qsizetype dirty_from_ = 0;
    qsizetype first_keep_ = 0;
    bool line_ended_ = false;
    bool changed_ = false;
    QString completed_;
};

} // namespace client

#endif // CLIENT_TOOLS_TERMINAL_TEXT_H
