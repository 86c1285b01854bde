#include "client/tools/shell_session_window.h"

#include "base/logging.h"
#include "client/tools/client_shell.h"
#include "client/tools/terminal_keys.h"
#include "client/session_state.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace client {

namespace {

std::shared_ptr<SessionState> makeSessionState(int session_type)
{
    Config config;
    config.session_type = static_cast<uint32_t>(session_type);
    return std::make_shared<SessionState>(config);
}

uint32_t forcedColour(const QColor& colour)
{
    return colour.isValid() ? TerminalScreen::kDirect | (colour.rgb() & 0xffffffU) : 0;
}

// The window's own texts end their lines as a terminal does.
QString asTerminalText(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return out;
}

} // namespace

ShellSessionWindow::ShellSessionWindow(int session_type, QWidget* parent)
    : SessionWindow(makeSessionState(session_type), parent)
{
    LOG(INFO) << "Ctor";
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral(":/img/terminal.svg")));
    setWindowTitle(tr("Shell"));

    console_ = new QTextEdit(this);
    console_->setAcceptRichText(false);
    console_->setUndoRedoEnabled(false);
    console_->setWordWrapMode(QTextOption::WrapAnywhere);
    // The scroll bar is always there: its coming with the first scrollback would make the
    // terminal narrower under a program's feet.
    console_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Consolas"), 10);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    console_->setFont(font);
    // Each line of the terminal is a paragraph of its own, laid out left to right: right-to-left
    // text in it reads as it should, and cannot reorder the lines or cells around it.
    QTextOption option = console_->document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    console_->document()->setDefaultTextOption(option);
    document_ = std::make_unique<TerminalDocument>(console_->document());
    document_->setLook(console_->palette(), QFontMetrics(console_->font()).lineSpacing());

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(console_);

    console_->installEventFilter(this);
    console_->viewport()->installEventFilter(this);

    drain_timer_ = new QTimer(this);
    drain_timer_->setSingleShot(true);
    drain_timer_->setInterval(0);
    connect(drain_timer_, &QTimer::timeout, this, &ShellSessionWindow::drainOutput);

    // A terminal's usual first size: 80 columns by 25 lines of the console's font, centred on
    // the screen it opens on.
    const QFontMetrics metrics(console_->font());
    const int frame = 2 * console_->frameWidth() + 2 * static_cast<int>(console_->document()->documentMargin());
    const QSize console_size(metrics.horizontalAdvance(QLatin1Char('M')) * kFirstColumns + frame +
                                 console_->verticalScrollBar()->sizeHint().width(),
                             metrics.lineSpacing() * kFirstLines + frame);
    if (QScreen* screen = QGuiApplication::primaryScreen())
    {
        const QRect area = screen->availableGeometry();
        const QSize size = console_size.boundedTo(area.size());
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area));
    }
    else
    {
        resize(console_size);
    }

    // Ctrl+R is the interpreter's (its history search); with Shift it is the window's.
    raw_forwarding_shortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), this);
    raw_forwarding_shortcut_->setContext(Qt::WindowShortcut);
    connect(raw_forwarding_shortcut_, &QShortcut::activated, this, [this]() { toggleRawForwarding(true); });
}

ShellSessionWindow::~ShellSessionWindow()
{
    LOG(INFO) << "Dtor";
}

QSize ShellSessionWindow::terminalSize() const
{
    const QFontMetrics metrics(console_->font());
    const QSize area = console_->viewport()->size();
    const int margin = 2 * static_cast<int>(console_->document()->documentMargin());
    return QSize(std::max(1, (area.width() - margin) / std::max(1, metrics.horizontalAdvance(QLatin1Char('M')))),
                 std::max(1, (area.height() - margin) / std::max(1, metrics.lineSpacing())));
}

void ShellSessionWindow::onShellOutput(const QString& output)
{
    enqueue(Pending{ output, QColor() });
}

void ShellSessionWindow::onShellError(const QString& error)
{
    enqueue(Pending{ error, QColor(Qt::red) });
}

void ShellSessionWindow::onShellExit(int exit_code)
{
    if (!console_)
        return;
    session_ended_ = true;
    appendText(tr("\n[Shell process exited with code: %1]\n").arg(exit_code), Qt::darkGray);
    enqueue(Pending{ tr("[Session ended - window can be closed]"), QColor(Qt::darkGray), true, true });
}

void ShellSessionWindow::onErrorOccurred(int error_code)
{
    LOG(ERROR) << "Session error: " << error_code;
    appendText(tr("\n[Session error: %1]\n").arg(error_code), Qt::red);
}

void ShellSessionWindow::onSessionMessageWritten(size_t /* pending */)
{
    // Nothing to do.
}

void ShellSessionWindow::onShowWindow()
{
    LOG(INFO) << "Show shell window";
    show();
    activateWindow();
    sendTerminalSize();
}

bool ShellSessionWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == console_ && event->type() == QEvent::KeyPress)
    {
        auto* key_event = static_cast<QKeyEvent*>(event);
        key_event->accept();
        keyPressEvent(key_event);
        return key_event->isAccepted();
    }
    if (watched == console_->viewport() && event->type() == QEvent::Resize)
        sendTerminalSize();
    return SessionWindow::eventFilter(watched, event);
}

void ShellSessionWindow::keyPressEvent(QKeyEvent* event)
{
    if (session_ended_)
    {
        SessionWindow::keyPressEvent(event);
        return;
    }

    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;

    if (ctrl && shift && key == Qt::Key_R)
    {
        toggleRawForwarding(false);
        event->accept();
        return;
    }

    if (raw_forwarding_)
    {
        sendTerminalKey(event);
        return;
    }

    QTextCursor cursor = console_->textCursor();
    const int position = cursor.position();

    // Ctrl+C interrupts the program in the foreground at once, also from the command line.
    if (ctrl && key == Qt::Key_C)
    {
        if (has_client_)
            Q_EMIT sig_sendInput(QByteArray(1, '\x03'));
        event->accept();
        return;
    }

    if (key == Qt::Key_Return || key == Qt::Key_Enter)
    {
        executeLine();
        event->accept();
        return;
    }

    if (key == Qt::Key_Home)
    {
        cursor.setPosition(input_start_);
        console_->setTextCursor(cursor);
        event->accept();
        return;
    }

    if ((key == Qt::Key_Backspace || key == Qt::Key_Left) && position <= input_start_)
    {
        event->accept();
        return;
    }
    if (key == Qt::Key_Up)
    {
        historyUp();
        event->accept();
        return;
    }
    if (key == Qt::Key_Down)
    {
        historyDown();
        event->accept();
        return;
    }

    if (!event->text().isEmpty() && position < input_start_)
        console_->moveCursor(QTextCursor::End);
    SessionWindow::keyPressEvent(event);
}

void ShellSessionWindow::sendTerminalKey(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;

    // Ctrl+C is the program's; copying takes Shift as well, as in other terminals.
    if (ctrl && shift && key == Qt::Key_C)
    {
        console_->copy();
        event->accept();
        return;
    }
    if ((ctrl && shift && key == Qt::Key_V) || (shift && !ctrl && key == Qt::Key_Insert))
    {
        paste();
        event->accept();
        return;
    }

    if (!has_client_)
    {
        SessionWindow::keyPressEvent(event);
        return;
    }
    const QByteArray bytes = TerminalKeys::bytes(key, modifiers, event->text(), screen_.applicationCursorKeys());
    if (bytes.isEmpty())
    {
        SessionWindow::keyPressEvent(event);
        return;
    }
    Q_EMIT sig_sendInput(bytes);
    event->accept();
}

void ShellSessionWindow::paste()
{
    if (!has_client_)
        return;
    // Pasted lines end as typed ones do; the terminal offers no bracketed paste.
    QString text = QGuiApplication::clipboard()->text();
    text.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    if (!text.isEmpty())
        Q_EMIT sig_sendInput(text.toUtf8());
}

void ShellSessionWindow::closeEvent(QCloseEvent* event)
{
    SessionWindow::closeEvent(event);
}

Client* ShellSessionWindow::createClient()
{
    LOG(INFO) << "Create client";
    ClientShell* client = new ClientShell();

    constexpr Qt::ConnectionType kQueued = Qt::QueuedConnection;
    connect(client, &ClientShell::sig_shellOutput, this, &ShellSessionWindow::onShellOutput, kQueued);
    connect(client, &ClientShell::sig_shellError, this, &ShellSessionWindow::onShellError, kQueued);
    connect(client, &ClientShell::sig_shellExit, this, &ShellSessionWindow::onShellExit, kQueued);
    connect(client, &ClientShell::sig_showSessionWindow, this, &ShellSessionWindow::onShowWindow, kQueued);
    connect(client, &ClientShell::sig_statusChanged, this,
            [this](Client::Status status, const QVariant& data) {
                if (status == Client::Status::STOPPED)
                    onErrorOccurred(data.toInt());
            },
            kQueued);

    connect(this, &ShellSessionWindow::sig_sendCommand, client, &ClientShell::sendCommand, kQueued);
    connect(this, &ShellSessionWindow::sig_sendInput, client, &ClientShell::sendInput, kQueued);
    connect(this, &ShellSessionWindow::sig_sendSessionStart, client, &ClientShell::sendSessionStart, kQueued);
    connect(this, &ShellSessionWindow::sig_sendResize, client, &ClientShell::sendResize, kQueued);

    // The window learns of the client's life on its own thread.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            has_client_ = true;
            sent_size_ = QSize();
            interpreter_started_ = false;
        },
        kQueued);
    connect(client, &QObject::destroyed, this, [this]() { has_client_ = false; }, kQueued);
    return client;
}

void ShellSessionWindow::onInternalReset()
{
    session_ended_ = false;
    read_only_after_render_ = false;
    drain_timer_->stop();
    pending_.clear();
    pending_chars_ = 0;
    screen_.reset();
    console_->clear();
    document_->reset();
    console_->setReadOnly(false);
    appendText(tr("Connected to remote shell.\n"));
    appendText(tr("Keys go to the remote terminal; Ctrl+Shift+R switches to a local command line.\n\n"));
    input_start_ = documentEnd();
    console_->moveCursor(QTextCursor::End);
    console_->setFocus();
}

void ShellSessionWindow::appendText(const QString& text, const QColor& color)
{
    Pending notice;
    notice.text = asTerminalText(text);
    notice.color = color;
    notice.notice = true;
    enqueue(std::move(notice));
}

void ShellSessionWindow::enqueue(Pending pending)
{
    if (!pending.notice)
    {
        pending_chars_ += pending.text.size();
        // What waits beyond the scrollback could never stay in the console: the oldest goes.
        qsizetype excess = pending_chars_ - kMaxScrollbackChars;
        for (auto it = pending_.begin(); excess > 0 && it != pending_.end(); ++it)
        {
            if (it->notice)
                continue;
            const qsizetype dropped = std::min(excess, it->text.size() - it->done);
            it->done += dropped;
            pending_chars_ -= dropped;
            excess -= dropped;
        }
        if (excess > 0)
        {
            pending.done = excess;
            pending_chars_ -= excess;
        }
    }
    pending_.push_back(std::move(pending));
    if (!drain_timer_->isActive())
        drainOutput();
}

void ShellSessionWindow::drainOutput()
{
    qsizetype budget = kCharsPerTurn;
    // What a character costs depends on what it does (an erase of a wide screen costs its
    // cells): the turn also ends once it took kTurnMs, checked every kSliceChars characters.
    QElapsedTimer turn;
    turn.start();

    // On the command line what the user typed so far is part of the line the output goes on
    // with, as the host's terminal would have shown it.
    if (!raw_forwarding_ && !pending_.empty() && input_start_ < documentEnd())
    {
        QTextCursor typed(console_->document());
        typed.setPosition(std::max(input_start_, document_->screenStart()));
        typed.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        QString text = typed.selectedText();
        text.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
        screen_.write(text);
    }

    while (!pending_.empty() && budget > 0 && turn.elapsed() < kTurnMs)
    {
        Pending& front = pending_.front();
        screen_.setForcedForeground(forcedColour(front.color));
        if (front.notice)
        {
            screen_.write(front.text);
            screen_.setForcedForeground(0);
            if (front.ends_session)
                read_only_after_render_ = true;
            budget -= front.text.size();
            pending_.pop_front();
            continue;
        }

        const qsizetype count = std::min({ budget, front.text.size() - front.done, kSliceChars });
        screen_.write(QStringView(front.text).sliced(front.done, count));
        screen_.setForcedForeground(0);
        front.done += count;
        pending_chars_ -= count;
        budget -= count;
        if (front.done >= front.text.size())
            pending_.pop_front();
    }

    if (screen_.takeChanged())
    {
        renderScreen();
        trimScrollback();
        input_start_ = documentEnd();
        console_->verticalScrollBar()->setValue(console_->verticalScrollBar()->maximum());
    }
    if (read_only_after_render_)
        console_->setReadOnly(true);
    if (!pending_.empty())
        drain_timer_->start();
}

void ShellSessionWindow::renderScreen()
{
    const QTextCursor current = console_->textCursor();
    TerminalDocument::Selection selection{ current.anchor(), current.position() };
    const int caret = document_->draw(&screen_, raw_forwarding_, &selection);
    if (!selection.isEmpty())
    {
        // What the person selected stays selected while the program draws elsewhere.
        QTextCursor kept(console_->document());
        kept.setPosition(selection.anchor);
        kept.setPosition(selection.position, QTextCursor::KeepAnchor);
        console_->setTextCursor(kept);
    }
    else if (raw_forwarding_)
    {
        QTextCursor program(console_->document());
        program.setPosition(std::min(caret, documentEnd()));
        console_->setTextCursor(program);
    }
    else
    {
        console_->moveCursor(QTextCursor::End);
    }
    console_->setCursorWidth(screen_.isCursorVisible() ? 1 : 0);
}

void ShellSessionWindow::sendTerminalSize()
{
    const QSize size = terminalSize();
    if (size != QSize(screen_.columns(), screen_.rows()))
    {
        screen_.resize(size.width(), size.height());
        if (!drain_timer_->isActive())
            drainOutput();
    }
    if (!has_client_ || !isVisible())
        return;
    if (size == sent_size_)
        return;
    sent_size_ = size;
    // The interpreter starts as the window opens, in a terminal of the console's size, so its
    // prompt is there before the first command, as in any terminal.
    if (!interpreter_started_)
    {
        interpreter_started_ = true;
        Q_EMIT sig_sendSessionStart(QString(), static_cast<uint32_t>(size.width()),
                                    static_cast<uint32_t>(size.height()));
        return;
    }
    Q_EMIT sig_sendResize(static_cast<uint32_t>(size.width()), static_cast<uint32_t>(size.height()));
}

void ShellSessionWindow::trimScrollback()
{
    QTextDocument* document = console_->document();
    if (document->blockCount() <= kMaxScrollbackLines && document->characterCount() <= kMaxScrollbackChars)
        return;

    // Over a bound, down to half of both: the text after the cut is laid out again, so the cut
    // is made once in many outputs rather than with each. Only the scrollback goes, never the
    // screen's rows.
    int cut = 0;
    const int surplus_lines = document->blockCount() - kMaxScrollbackLines / 2;
    if (surplus_lines > 0)
        cut = document->findBlockByNumber(surplus_lines).position();
    cut = std::max(cut, document->characterCount() - kMaxScrollbackChars / 2);
    cut = std::min(cut, document->findBlock(document_->screenStart()).position());
    if (cut <= 0)
        return;

    QTextCursor cursor(document);
    cursor.setPosition(cut, QTextCursor::KeepAnchor);
    // The screen's drawing follows the cut by itself.
    cursor.removeSelectedText();
    input_start_ = std::max(0, input_start_ - cut);
}

void ShellSessionWindow::executeLine()
{
    if (!has_client_)
        return;

    // The command leaves the console: the host's terminal echoes it as it takes it (and shows
    // nothing where it should not, a password for example).
    QTextCursor cursor = console_->textCursor();
    cursor.setPosition(std::min(input_start_, documentEnd()));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    const QString command = cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    cursor.removeSelectedText();
    console_->setTextCursor(cursor);

    if (!command.isEmpty())
    {
        history_.append(command);
        if (history_.size() > kMaxHistorySize)
            history_.removeFirst();
    }
    history_index_ = -1;

    // The next command begins after this one, also when no output comes in between.
    input_start_ = documentEnd();

    Q_EMIT sig_sendCommand(command);
}

void ShellSessionWindow::historyUp()
{
    if (history_.isEmpty() || history_index_ >= history_.size() - 1)
        return;
    ++history_index_;
    replaceInput(history_.at(history_.size() - 1 - history_index_));
}

void ShellSessionWindow::historyDown()
{
    if (history_index_ > 0)
    {
        --history_index_;
        replaceInput(history_.at(history_.size() - 1 - history_index_));
    }
    else if (history_index_ == 0)
    {
        history_index_ = -1;
        replaceInput(QString());
    }
}

void ShellSessionWindow::replaceInput(const QString& text)
{
    QTextCursor cursor = console_->textCursor();
    cursor.setPosition(input_start_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.insertText(text);
    console_->setTextCursor(cursor);
}

void ShellSessionWindow::toggleRawForwarding(bool by_shortcut)
{
    raw_forwarding_ = !raw_forwarding_;
    appendText(QStringLiteral("\n[Raw forwarding %1]\n").arg(raw_forwarding_ ? tr("enabled") : tr("disabled")));

    // Raw keys go to the interpreter that runs; one is started only when none was asked for yet.
    if (raw_forwarding_ && has_client_ && !interpreter_started_)
    {
        const QSize size = terminalSize();
        sent_size_ = size;
        interpreter_started_ = true;
        Q_EMIT sig_sendSessionStart(QString(), static_cast<uint32_t>(size.width()),
                                    static_cast<uint32_t>(size.height()));
        if (by_shortcut)
            LOG(INFO) << "Requested session start for raw forwarding via shortcut";
        else
            LOG(INFO) << "Requested session start for raw forwarding";
    }

    input_start_ = documentEnd();
}

int ShellSessionWindow::documentEnd() const
{
    return console_->document()->characterCount() - 1;
}

} // namespace client
