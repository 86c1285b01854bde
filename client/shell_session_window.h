// The window of a shell session: a console in which the user edits a command line and sends it
// with Enter (with a history of 100 commands), or, after Ctrl+R, sends every key to the host as
// terminal bytes. Output arrives in the default colour, error output in red, and the exit code
// as a notice after which the console is read-only.
//
// Threading: GUI thread. The client lives on the session thread; the window reaches it only
// through queued signals, and knows whether it exists from queued notices (never by looking at
// the client from this thread).

#ifndef CLIENT_SHELL_SESSION_WINDOW_H
#define CLIENT_SHELL_SESSION_WINDOW_H

#include "client/session_window.h"

#include <QColor>
#include <QStringList>

#include <cstdint>

class QShortcut;
class QTextEdit;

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

    QTextEdit* console() const { return console_; }
    bool isRawForwarding() const { return raw_forwarding_; }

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) final;
    void keyPressEvent(QKeyEvent* event) final;
    void closeEvent(QCloseEvent* event) final;
    Client* createClient() final;
    void onInternalReset() final;

private:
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

    Q_DISABLE_COPY_MOVE(ShellSessionWindow)
};

} // namespace client

#endif // CLIENT_SHELL_SESSION_WINDOW_H
