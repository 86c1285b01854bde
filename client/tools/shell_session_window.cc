#include "client/tools/shell_session_window.h"

#include "base/logging.h"
#include "client/tools/client_shell.h"
#include "client/session_state.h"

#include <QApplication>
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
    QFont font(QStringLiteral("Consolas"), 10);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    console_->setFont(font);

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

    raw_forwarding_shortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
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
    QTextCursor cursor = console_->textCursor();
    const int position = cursor.position();

    if (ctrl && key == Qt::Key_C)
    {
        if (raw_forwarding_ && has_client_)
            Q_EMIT sig_sendInput(QByteArray(1, '\x03'));
        event->accept();
        return;
    }

    if (key == Qt::Key_Return || key == Qt::Key_Enter)
    {
        if (raw_forwarding_)
        {
            if (has_client_)
                // A terminal's Enter: the host's terminal reads it as the end of a line (a
                // line feed after it would end a second, empty one).
                Q_EMIT sig_sendInput(QByteArrayLiteral("\r"));
        }
        else
        {
            executeLine();
        }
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

    if (!raw_forwarding_)
    {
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
    }

    // General keys.
    if (ctrl && key == Qt::Key_R)
    {
        toggleRawForwarding(false);
        event->accept();
        return;
    }

    if (!event->text().isEmpty() && position < input_start_)
        console_->moveCursor(QTextCursor::End);

    if (!raw_forwarding_ || !has_client_)
    {
        SessionWindow::keyPressEvent(event);
        return;
    }

    QByteArray bytes;
    switch (key)
    {
        case Qt::Key_Escape: bytes = QByteArrayLiteral("\x1b"); break;
        case Qt::Key_Tab: bytes = QByteArrayLiteral("\t"); break;
        case Qt::Key_Backspace: bytes = QByteArrayLiteral("\x7f"); break;
        case Qt::Key_Left: bytes = QByteArrayLiteral("\x1b[D"); break;
        case Qt::Key_Up: bytes = QByteArrayLiteral("\x1b[A"); break;
        case Qt::Key_Right: bytes = QByteArrayLiteral("\x1b[C"); break;
        case Qt::Key_Down: bytes = QByteArrayLiteral("\x1b[B"); break;
        default:
            if (event->text().isEmpty())
            {
                SessionWindow::keyPressEvent(event);
                return;
            }
            bytes = event->text().toUtf8();
            break;
    }
    Q_EMIT sig_sendInput(bytes);
    event->accept();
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
    drain_timer_->stop();
    pending_.clear();
    pending_chars_ = 0;
    terminal_.reset();
    console_->clear();
    console_->setReadOnly(false);
    appendText(tr("Connected to remote shell.\n"));
    appendText(tr("Type commands and press Enter to execute.\n\n"));
    input_start_ = documentEnd();
    console_->moveCursor(QTextCursor::End);
    console_->setFocus();
}

void ShellSessionWindow::appendText(const QString& text, const QColor& color)
{
    Pending notice;
    notice.text = text;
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
    QTextDocument* document = console_->document();
    qsizetype budget = kCharsPerTurn;
    bool changed = false;

    while (!pending_.empty() && budget > 0)
    {
        Pending& front = pending_.front();
        if (front.notice)
        {
            QTextCursor cursor(document);
            cursor.movePosition(QTextCursor::End);
            QTextCharFormat format;
            format.setForeground(front.color.isValid() ? QBrush(front.color) : QApplication::palette().text());
            cursor.insertText(front.text, format);
            if (front.ends_session)
                console_->setReadOnly(true);
            budget -= front.text.size();
            changed = true;
            pending_.pop_front();
            continue;
        }

        // The console's own text on the last line (typed input, a notice) is part of the line
        // the output goes on with.
        const QString last_line = document->lastBlock().text();
        if (last_line != terminal_.line())
            terminal_.setLine(last_line);

        const qsizetype count = std::min(budget, front.text.size() - front.done);
        terminal_.write(QStringView(front.text).sliced(front.done, count));
        front.done += count;
        pending_chars_ -= count;
        budget -= count;
        const TerminalText::Update update = terminal_.take();
        if (update.changed)
        {
            applyUpdate(update, front.color);
            changed = true;
        }
        if (front.done >= front.text.size())
            pending_.pop_front();
    }

    if (changed)
    {
        trimScrollback();
        input_start_ = documentEnd();
        console_->moveCursor(QTextCursor::End);
        console_->verticalScrollBar()->setValue(console_->verticalScrollBar()->maximum());
    }
    if (!pending_.empty())
        drain_timer_->start();
}

void ShellSessionWindow::applyUpdate(const TerminalText::Update& update, const QColor& color)
{
    const QTextBlock last = console_->document()->lastBlock();
    QTextCursor cursor(console_->document());
    cursor.setPosition(last.position() + std::min<qsizetype>(update.keep, last.length() - 1));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    if (update.text.isEmpty())
    {
        cursor.removeSelectedText();
        return;
    }
    QTextCharFormat format;
    format.setForeground(color.isValid() ? QBrush(color) : QApplication::palette().text());
    cursor.insertText(update.text, format);
}

void ShellSessionWindow::sendTerminalSize()
{
    if (!has_client_ || !isVisible())
        return;
    const QSize size = terminalSize();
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
    // is made once in many outputs rather than with each.
    int cut = 0;
    const int surplus_lines = document->blockCount() - kMaxScrollbackLines / 2;
    if (surplus_lines > 0)
        cut = document->findBlockByNumber(surplus_lines).position();
    cut = std::max(cut, document->characterCount() - kMaxScrollbackChars / 2);
    if (cut <= 0)
        return;

    QTextCursor cursor(document);
    cursor.setPosition(cut, QTextCursor::KeepAnchor);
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
