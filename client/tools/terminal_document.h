// The shell window's console text as a TerminalScreen shows it: the lines that left the screen
// as the scrollback (a wrapped line one paragraph), then the screen's rows, each of one font
// line exactly, runs of one look in one format. A drawing changes only the rows whose text, look
// or wrap changed since the last one, so a program that redraws its status line costs that
// line, and what a person selected elsewhere stays selected.
//
// The document is the console's: text typed after the screen's rows (the local command line)
// is the window's and goes at the next drawing; any other edit of the screen's rows makes the
// next drawing draw them all again.
//
// Threading: the document's thread (the GUI thread).

#ifndef CLIENT_TOOLS_TERMINAL_DOCUMENT_H
#define CLIENT_TOOLS_TERMINAL_DOCUMENT_H

#include "client/tools/terminal_screen.h"

#include <QMetaObject>
#include <QPalette>
#include <QString>
#include <QTextCharFormat>

#include <utility>
#include <vector>

class QTextCursor;
class QTextDocument;

namespace client {

class TerminalDocument
{
public:
    // |document| must outlive this.
    explicit TerminalDocument(QTextDocument* document);
    ~TerminalDocument();
    TerminalDocument(const TerminalDocument&) = delete;
    TerminalDocument& operator=(const TerminalDocument&) = delete;

    // The user's selection, as positions in the document.
    struct Selection
    {
        int anchor = 0;
        int position = 0;
        bool isEmpty() const { return anchor == position; }
    };

    // Default colours: the palette's Text and Base. Height of every line in pixels.
    void setLook(const QPalette& palette, int line_height);
    // The document was cleared: the next drawing starts it again.
    void reset();
    // The next drawing draws every row again, as the first one did.
    void redrawAll();

    // Draws what changed on |screen| since the last drawing and takes its scrolled lines.
    // |caret_at_cursor|: the cursor's row reaches the cursor's column, so that a caret can stand
    // there. |selection| (may be null) moves with the text before it and becomes empty when
    // text it covers is drawn again. Returns the position of the screen's cursor.
    int draw(TerminalScreen* screen, bool caret_at_cursor, Selection* selection);

    // Where the screen's rows begin: what comes before is the scrollback.
    int screenStart() const { return screen_start_; }
    // Where they end: what comes after is typed text.
    int screenEnd() const { return screen_end_; }

private:
    struct Row
    {
        TerminalScreen::Line line;
        // A line break comes before the row's text (it does not go on from the row above).
        bool separated = false;
        int length() const { return static_cast<int>(line.text.size()) + (separated ? 1 : 0); }
    };

    // Removes [from, to) and puts |rows| there, in one edit of the document.
    void replace(int from, int to, const std::vector<Row>& rows, size_t first, size_t last,
                 Selection* selection);
    // A line that joins the scrollback, after those before it.
    Row scrollbackRow(TerminalScreen::Line line, bool* first);
    void append(QTextCursor* cursor, const Row& row);
    void appendRun(QTextCursor* cursor, QStringView text, const TerminalScreen::Attributes& attributes);
    void flush(QTextCursor* cursor);
    QTextCharFormat formatOf(const TerminalScreen::Attributes& attributes);
    // Whether a row goes on in the paragraph above (it wrapped) or begins one.
    bool continues(bool open) const;
    void onContentsChange(int position, int removed, int added);

    QTextDocument* document_;
    QPalette palette_;
    int line_height_ = 0;
    std::vector<std::pair<TerminalScreen::Attributes, QTextCharFormat>> formats_;

    // The rows as drawn, from the first; valid_ says they are what the document holds.
    std::vector<Row> rows_;
    bool valid_ = false;
    int last_cursor_row_ = -1;
    bool last_caret_at_cursor_ = false;
    int screen_start_ = 0;
    int screen_end_ = 0;
    // Whether the scrollback holds a line, and whether its last line goes on in the next one
    // (a wrapped line that left the screen half).
    bool has_scrollback_ = false;
    bool scrollback_open_ = false;
    // Characters of the paragraph the next row joins when it goes on.
    qsizetype paragraph_chars_ = 0;
    // Text of one look waiting to go into the document.
    QString run_text_;
    TerminalScreen::Attributes run_attributes_;
    // The document is being changed by this class, not by someone else.
    bool drawing_ = false;
    QMetaObject::Connection watch_;
};

} // namespace client

#endif // CLIENT_TOOLS_TERMINAL_DOCUMENT_H
