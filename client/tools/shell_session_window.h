// The window of a shell session: a terminal ("xterm-256color", TerminalScreen) whose keys go to
// the host as such a terminal sends them (TerminalKeys), Ctrl+C and Ctrl+D among them, so that
// the interpreter edits its own lines and full-screen programs (top, less, vi) run as in any
// terminal. Ctrl+Shift+R switches to a local command line and back: there the user edits a
// command and sends it with Enter (with a history of 100 commands); the host's terminal echoes
// it. Ctrl+Shift+C copies the selection, Ctrl+Shift+V and Shift+Insert paste. The console shows
// the scrollback above the screen's rows, the service's error texts in red, and the exit code
// as a notice after which the console is read-only. The console's size in characters is the
// screen's and goes to the host whenever it changes.
//
// Whatever the host sends, the window stays responsive: output waits in a queue bounded by the
// scrollback and goes into the screen at most kCharsPerTurn characters per event-loop turn, the
// screen is drawn into the console at most once per turn, what a screen costs is bounded by its
// cells (TerminalScreen), and nothing is laid out while nothing arrives.
//
// Threading: GUI thread. The client lives on the session thread; the window reaches it only
// through queued signals, and knows whether it exists from queued notices (never by looking at
// the client from this thread).

#ifndef CLIENT_TOOLS_SHELL_SESSION_WINDOW_H
#define CLIENT_TOOLS_SHELL_SESSION_WINDOW_H

#include "client/session_window.h"
#include "client/tools/terminal_document.h"
#include "client/tools/terminal_screen.h"

#include <QColor>
#include <QSize>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <memory>

class QShortcut;
class QTextEdit;
class QTimer;

namespace client {

class ShellSessionWindow final : public SessionWindow
{
    Q_OBJECT

public:
    // |session_type|: the proto::peer::SessionType of the default configuration.
    explicit ShellSessionWindow(int session_type, QWidget* parent = nullptr);
    ~ShellSessionWindow() final;

    static constexpr int kMaxHistorySize = 100;
    // The console keeps at most this many lines and characters (8 MiB of UTF-16) of the
    // session, and at least half of them; the oldest go first, so a shell that prints without
    // end cannot fill the memory.
    static constexpr int kMaxScrollbackLines = 10000;
    static constexpr int kMaxScrollbackChars = 4 * 1024 * 1024;
    // The window first opens this many characters wide and lines high.
    static constexpr int kFirstColumns = 80;
    static constexpr int kFirstLines = 25;
    // Characters of output that go into the console in one event-loop turn: a few
    // milliseconds of layout, however fast the host sends.
    static constexpr int kCharsPerTurn = 16 * 1024;
    // A turn also ends after this many milliseconds of output, checked every kSliceChars
    // characters: well below what a person notices as a stuck window.
    static constexpr qint64 kTurnMs = 50;
    static constexpr qsizetype kSliceChars = 1024;

    QTextEdit* console() const { return console_; }
    bool isRawForwarding() const { return raw_forwarding_; }
    const TerminalScreen& screen() const { return screen_; }
    // Characters of output received but not in the console yet.
    qsizetype pendingOutput() const { return pending_chars_; }
    // The console's size in characters (columns, lines), as the host is told it.
    QSize terminalSize() const;

public Q_SLOTS:
    void onShellOutput(const QString& output);
    void onShellError(const QString& error);
    void onShellExit(int exit_code);
    void onErrorOccurred(int error_code);
    void onSessionMessageWritten(size_t pending);
    void onShowWindow();

Q_SIGNALS:
    void sig_sendCommand(const QString& command);
    void sig_sendInput(const QByteArray& input);
    void sig_sendSessionStart(const QString& shell_type, uint32_t width, uint32_t height);
    void sig_sendResize(uint32_t width, uint32_t height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) final;
    void keyPressEvent(QKeyEvent* event) final;
    void closeEvent(QCloseEvent* event) final;
    Client* createClient() final;
    void onInternalReset() final;

private:
    struct Pending
    {
        QString text;
        QColor color;
        // Our own text (a notice, its lines ended as a terminal ends them): goes in whole, and
        // does not count against the output's bounds.
        bool notice = false;
        // The console becomes read-only once this text is in.
        bool ends_session = false;
        // Characters of |text| already in the console.
        qsizetype done = 0;
    };

    // Queues host output (or a notice) for the console and puts in what one turn allows.
    void enqueue(Pending pending);
    // Puts up to kCharsPerTurn characters of the queue into the console; the rest waits for
    // the next turn.
    void drainOutput();
    // Draws what changed on the screen into the console, keeps the person's selection where
    // the program did not draw over it, and puts the caret at the program's cursor otherwise.
    void renderScreen();
    // Terminal mode: the key as the terminal sends it, or the window's own copy and paste.
    void sendTerminalKey(QKeyEvent* event);
    void paste();
    // Tells the host the console's size when it changed since it was last told.
    void sendTerminalSize();
    void appendText(const QString& text, const QColor& color = QColor());
    // Drops the oldest text beyond the scrollback bounds, keeping the input start in place.
    void trimScrollback();
    void executeLine();
    void historyUp();
    void historyDown();
    void replaceInput(const QString& text);
    void toggleRawForwarding(bool by_shortcut);
    int documentEnd() const;

    QTextEdit* console_;
    int input_start_ = 0;
    QStringList history_;
    int history_index_ = -1;
    bool session_ended_ = false;
    // Terminal mode: every key goes to the host. Off: the local command line.
    bool raw_forwarding_ = true;
    // Whether a client exists; changed only by queued notices from the session thread.
    bool has_client_ = false;
    QShortcut* raw_forwarding_shortcut_;
    TerminalScreen screen_;
    // The screen as the console's text.
    std::unique_ptr<TerminalDocument> document_;
    bool read_only_after_render_ = false;
    std::deque<Pending> pending_;
    qsizetype pending_chars_ = 0;
    QTimer* drain_timer_;
    QSize sent_size_;
    // Whether the host was asked to start the interpreter; the first size sent does it.
    bool interpreter_started_ = false;

    Q_DISABLE_COPY_MOVE(ShellSessionWindow)
};

} // namespace client

#endif // CLIENT_TOOLS_SHELL_SESSION_WINDOW_H
