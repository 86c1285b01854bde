// The window of a shell session: a console in which the user edits a command line and sends it
// with Enter (with a history of 100 commands), or, after Ctrl+R, sends every key to the host as
// terminal bytes. The host's shell runs in a terminal, which echoes what it is sent: a command
// leaves the console when it is sent and comes back as the terminal shows it. Output is read
// as a terminal reads it (TerminalText) and arrives in the default colour, error output in
// red, and the exit code as a notice after which the console is read-only. The console's size
// in characters goes to the host whenever it changes.
//
// Whatever the host sends, the window stays responsive: output waits in a queue bounded by the
// scrollback and goes into the console at most kCharsPerTurn characters per event-loop turn,
// no line is longer than TerminalText::kMaxLineChars, and nothing is laid out while nothing
// arrives.
//
// Threading: GUI thread. The client lives on the session thread; the window reaches it only
// through queued signals, and knows whether it exists from queued notices (never by looking at
// the client from this thread).

#ifndef CLIENT_TOOLS_SHELL_SESSION_WINDOW_H
#define CLIENT_TOOLS_SHELL_SESSION_WINDOW_H

#include "client/session_window.h"
#include "client/tools/terminal_text.h"

#include <QColor>
#include <QSize>
#include <QStringList>

#include <cstdint>
#include <deque>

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

    QTextEdit* console() const { return console_; }
    bool isRawForwarding() const { return raw_forwarding_; }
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
        // Our own text (a notice): not read as terminal output.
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
    void applyUpdate(const TerminalText::Update& update, const QColor& color);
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
    bool raw_forwarding_ = false;
    // Whether a client exists; changed only by queued notices from the session thread.
    bool has_client_ = false;
    QShortcut* raw_forwarding_shortcut_;
    TerminalText terminal_;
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
