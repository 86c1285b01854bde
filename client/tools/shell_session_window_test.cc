#include "client/tools/shell_session_window.h"

#include "base/logging.h"
#include "base/proto_helpers.h"
#include "base/testing/test_support.h"
#include "client/testing/scripted_peer.h"
#include "proto/shell.pb.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace client {
namespace {

using base::testing::waitUntil;

constexpr uint32_t kShell = 64;

std::vector<proto::shell::ShellRequest> requests(const testing::ScriptedPeer& host)
{
    std::vector<proto::shell::ShellRequest> result;
    for (const QByteArray& buffer : host.messages())
    {
        proto::shell::ClientToHost message;
        if (message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
            result.push_back(message.shell_request());
    }
    return result;
}

std::vector<std::string> commands(const testing::ScriptedPeer& host)
{
    std::vector<std::string> result;
    for (const proto::shell::ShellRequest& request : requests(host))
    {
        if (request.request_case() == proto::shell::ShellRequest::kCommand)
            result.push_back(request.command());
    }
    return result;
}

// The GUI thread's longest stretch without a turn of its event loop, in milliseconds: a timer
// that should tick every 20 ms notes how long it waited each time.
class BusyWatch
{
public:
    BusyWatch()
    {
        clock_.start();
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_tick_);
            last_tick_ = now;
        });
        timer_.start();
    }
    void stop() { timer_.stop(); }
    qint64 longestMs() const { return longest_; }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_tick_ = 0;
    qint64 longest_ = 0;
};

// The test process's resident memory in MiB, for the figures a test prints.
long residentMiB()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4096 / (1024 * 1024) : -1;
}

QByteArray output(const std::string& data, bool is_error)
{
    proto::shell::HostToClient message;
    message.mutable_shell_output()->set_data(data);
    message.mutable_shell_output()->set_is_error(is_error);
    return base::protoToBytes(message);
}

// A shell window connected to a scripted host. The window deletes itself when closed.
class ShellSessionWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host_.start());
        window_ = new ShellSessionWindow(kShell);
        Config config;
        config.address_or_id = "127.0.0.1";
        config.port = host_.port();
        config.username = "alice";
        config.password = "Secret123";
        config.session_type = kShell;
        ASSERT_TRUE(window_->connectToHost(config));
        ASSERT_TRUE(waitUntil([&]() { return window_->isVisible(); }));
        // The window's first message (the interpreter's start) is in: the host has the channel
        // that what it sends goes out on.
        ASSERT_TRUE(waitUntil([&]() { return !host_.messages().empty(); }));
        console_ = window_->console();
    }

    void TearDown() override
    {
        if (window_)
            window_->close();
        ASSERT_TRUE(waitUntil([&]() { return window_.isNull(); }));
    }

    void type(const QString& text) { QTest::keyClicks(console_, text); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(console_, key, modifiers);
    }
    // The window as wide as the widest common monitor, its screen of the console's size.
    void showWide()
    {
        window_->resize(1920, 1200);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        ASSERT_TRUE(waitUntil([&]() {
            return QSize(window_->screen().columns(), window_->screen().rows()) == window_->terminalSize();
        }));
    }
    QString inputText() const { return console_->toPlainText().section('\n', -1); }
    // From the terminal to the local command line.
    void useCommandLine()
    {
        key(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_FALSE(window_->isRawForwarding());
        // The notice is in: what follows is typed after it.
        ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().endsWith("[Raw forwarding disabled]\n"); }));
        before_ = console_->toPlainText();
    }

    testing::ScriptedPeer host_{ "alice", "Secret123", kShell };
    QPointer<ShellSessionWindow> window_;
    QTextEdit* console_ = nullptr;
    // What the console held when the test began typing.
    QString before_;
};

TEST_F(ShellSessionWindowTest, OpensAtEightyByTwentyFiveCharactersCentred)
{
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    const QFontMetrics metrics(console_->font());
    const int columns = console_->viewport()->width() / metrics.horizontalAdvance(QLatin1Char('M'));
    const int lines = console_->viewport()->height() / metrics.lineSpacing();
    EXPECT_GE(columns, ShellSessionWindow::kFirstColumns - 1);
    EXPECT_LE(columns, ShellSessionWindow::kFirstColumns + 3);
    EXPECT_GE(lines, ShellSessionWindow::kFirstLines - 1);
    EXPECT_LE(lines, ShellSessionWindow::kFirstLines + 2);

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint offset = window_->geometry().center() - area.center();
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
}

TEST_F(ShellSessionWindowTest, CommandsWithoutOutputBetweenThemRunOnceEach)
{
    useCommandLine();
    type("echo one");
    key(Qt::Key_Return);
    type("echo two");
    key(Qt::Key_Return);
    key(Qt::Key_Return);

    ASSERT_TRUE(waitUntil([&]() { return commands(host_).size() == 3; }));
    EXPECT_EQ(commands(host_), (std::vector<std::string>{ "echo one", "echo two", "" }));

    // Only the two non-empty commands are in the history, newest first.
    key(Qt::Key_Up);
    EXPECT_EQ(inputText(), "echo two");
    key(Qt::Key_Up);
    EXPECT_EQ(inputText(), "echo one");
    key(Qt::Key_Up);
    EXPECT_EQ(inputText(), "echo one");
    key(Qt::Key_Down);
    EXPECT_EQ(inputText(), "echo two");
    key(Qt::Key_Down);
    EXPECT_EQ(inputText(), "");
}

TEST_F(ShellSessionWindowTest, OutputMovesTheInputStartAndGuardsIt)
{
    useCommandLine();
    type("ab");
    host_.send(output("out\r\n", false));
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().endsWith("out\n"); }));
    EXPECT_EQ(console_->toPlainText(), before_ + "about\n");

    // At the input start Backspace and Left do nothing.
    key(Qt::Key_Backspace);
    key(Qt::Key_Left);
    EXPECT_EQ(console_->toPlainText(), before_ + "about\n");

    // Typing inside earlier output goes to the end.
    QTextCursor cursor = console_->textCursor();
    cursor.setPosition(1);
    console_->setTextCursor(cursor);
    type("ls");
    EXPECT_EQ(console_->toPlainText(), before_ + "about\nls");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&]() { return commands(host_).size() == 1; }));
    EXPECT_EQ(commands(host_).front(), "ls");
    // The command left the console: the host's terminal echoes it.
    EXPECT_EQ(console_->toPlainText(), before_ + "about\n");

    // A character split between two outputs arrives whole; errors come in red.
    host_.send(output("caf\xc3", false));
    host_.send(output("\xa9\r\n", false));
    host_.send(output("bad\r\n", true));
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().endsWith("bad\n"); }));
    EXPECT_TRUE(console_->toPlainText().endsWith(QString::fromUtf8("café\nbad\n")));
    QTextCursor red = console_->textCursor();
    red.movePosition(QTextCursor::End);
    red.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 2);
    EXPECT_EQ(red.charFormat().foreground().color(), QColor(Qt::red));
}

// The window is a terminal from the start: every key goes to the host as the terminal sends
// it, Ctrl+C and Ctrl+D at once; Ctrl+Shift+R switches to the local command line and back.
TEST_F(ShellSessionWindowTest, KeysGoToTheTerminalAsItSendsThem)
{
    EXPECT_TRUE(window_->isRawForwarding());
    key(Qt::Key_C, Qt::ControlModifier);
    key(Qt::Key_D, Qt::ControlModifier);
    key(Qt::Key_R, Qt::ControlModifier);
    key(Qt::Key_Return);
    key(Qt::Key_Up);
    key(Qt::Key_F1);
    key(Qt::Key_B, Qt::AltModifier);
    type("x");
    // A program asks for the application form of the cursor keys; the keys follow.
    host_.send(output("\x1b[?1h\x1b=", false));
    ASSERT_TRUE(waitUntil([&]() { return window_->screen().applicationCursorKeys(); }));
    key(Qt::Key_Up);
    key(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(window_->isRawForwarding());
    // On the command line, Ctrl+C still interrupts at once.
    key(Qt::Key_C, Qt::ControlModifier);

    const std::vector<std::string> bytes = { "\x03", "\x04", "\x12", "\r", "\x1b[A", "\x1bOP", "\x1b" "b",
                                             "x", "\x1bOA", "\x03" };
    std::vector<proto::shell::ShellRequest> sent;
    ASSERT_TRUE(waitUntil([&]() {
        sent.clear();
        for (const proto::shell::ShellRequest& request : requests(host_))
        {
            if (request.request_case() != proto::shell::ShellRequest::kResize)
                sent.push_back(request);
        }
        return sent.size() == bytes.size() + 1;
    }));
    // The interpreter was started as the window opened, in a terminal as large as the console.
    ASSERT_EQ(sent[0].request_case(), proto::shell::ShellRequest::kSession);
    EXPECT_EQ(sent[0].session().shell_type(), "");
    EXPECT_EQ(sent[0].session().cols(), static_cast<uint32_t>(window_->terminalSize().width()));
    EXPECT_EQ(sent[0].session().rows(), static_cast<uint32_t>(window_->terminalSize().height()));
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(sent[i + 1].request_case(), proto::shell::ShellRequest::kInput);
        EXPECT_EQ(sent[i + 1].input(), bytes[i]);
    }
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().contains("[Raw forwarding disabled]"); }));
    key(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window_->isRawForwarding());
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().contains("[Raw forwarding enabled]"); }));
}

// A full-screen program draws in place: the console shows the program's screen, not one screen
// after another, and the caret stands at the program's cursor.
TEST_F(ShellSessionWindowTest, AFullScreenProgramDrawsInPlace)
{
    host_.send(output("$ top\r\n\x1b[?1049h\x1b[H\x1b[2Jtop - 1\r\n\x1b[7m  PID\x1b[m", false));
    host_.send(output("\x1b[Htop - 2\x1b[2;3H", false));
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().contains("top - 2"); }));
    EXPECT_FALSE(console_->toPlainText().contains("top - 1"));
    const QTextCursor caret = console_->textCursor();
    EXPECT_EQ(caret.block().text(), "  PID");
    EXPECT_EQ(caret.positionInBlock(), 2);
    // Reverse video shows as the console's colours swapped.
    QTextCursor pid(caret.block());
    pid.movePosition(QTextCursor::Right);
    EXPECT_EQ(pid.charFormat().background().color(), console_->palette().color(QPalette::Text));

    // The program ends: the shell's screen is back as it was.
    host_.send(output("\x1b[?1049l$ ", false));
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().endsWith("$ top\n$ "); }));
    EXPECT_FALSE(console_->toPlainText().contains("top - 2"));
}

// The first block of the console that holds |text|.
QTextBlock blockWith(QTextEdit* console, const QString& text)
{
    for (QTextBlock block = console->document()->begin(); block.isValid(); block = block.next())
    {
        if (block.text().contains(text))
            return block;
    }
    return QTextBlock();
}

// A person selects words on the screen of a program that keeps redrawing another row (a clock
// in a status line, top's header): the selection stays for Ctrl+Shift+C to copy. It goes once
// the program writes over the selected cells, and the caret is back at the program's cursor.
TEST_F(ShellSessionWindowTest, ASelectionStaysWhileTheProgramRedrawsAnotherRow)
{
    host_.send(output("\x1b[?1049h\x1b[H\x1b[2Jclock 1\r\nsecond row\r\nthird row\x1b[3;1H", false));
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().contains("third row"); }));
    const QTextBlock second = blockWith(console_, "second row");
    ASSERT_TRUE(second.isValid());
    QTextCursor selection(second);
    selection.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, 6);
    console_->setTextCursor(selection);
    ASSERT_EQ(console_->textCursor().selectedText(), "second");

    // The clock above the selection gets longer: what is selected moves down the text with it.
    host_.send(output("\x1b[s\x1b[1;1H\x1b[33mclock 10:00:01\x1b[m\x1b[u", false));
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().contains("clock 10:00:01"); }));
    EXPECT_EQ(console_->textCursor().selectedText(), "second");
    host_.send(output("\x1b[s\x1b[1;7H2\x1b[u\x1b[3;5H", false));
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().contains("clock 20:00:01"); }));
    EXPECT_EQ(console_->textCursor().selectedText(), "second");
    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "second");

    // The selected cells change: the selection is gone, the caret at the program's cursor.
    host_.send(output("\x1b[2;1HSECOND\x1b[3;5H", false));
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().contains("SECOND row"); }));
    EXPECT_FALSE(console_->textCursor().hasSelection());
    EXPECT_EQ(console_->textCursor().block().text(), "third row");
    EXPECT_EQ(console_->textCursor().positionInBlock(), 4);
}

// A program that redraws one row of a large screen costs that row: the console's text is
// changed there only, however many rows and colours the rest of the screen holds.
TEST_F(ShellSessionWindowTest, ARedrawOfOneRowOfALargeScreenDrawsOnlyThatRow)
{
    ASSERT_NO_FATAL_FAILURE(showWide());
    const int columns = window_->screen().columns();
    const int rows = window_->screen().rows();
    ASSERT_GT(columns * rows, 15000);

    // Every row full, in colours that change every few cells, as htop's meters and lists are.
    std::string screen = "\x1b[?1049h\x1b[H\x1b[2J";
    for (int row = 0; row < rows; ++row)
    {
        screen += "\x1b[" + std::to_string(row + 1) + ";1H";
        for (int column = 0; column < columns; ++column)
        {
            if (column % 7 == 0)
                screen += "\x1b[3" + std::to_string((row + column) % 8) + ";4" + std::to_string(column % 8) + "m";
            screen += static_cast<char>('a' + (row + column) % 26);
        }
    }
    screen += "\x1b[m\x1b[1;1HSTART";
    host_.send(output(screen, false));
    ASSERT_TRUE(waitUntil([&]() {
        return window_->pendingOutput() == 0 && console_->toPlainText().contains("START");
    }, std::chrono::minutes(2)));

    qsizetype touched = 0;
    const QMetaObject::Connection watch =
        QObject::connect(console_->document(), &QTextDocument::contentsChange,
                         [&](int /* position */, int removed, int added) { touched += removed + added; });
    host_.send(output("\x1b[5;1H\x1b[41mclock 10:00:01\x1b[m\x1b[1;6H", false));
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().contains("clock 10:00:01"); }));
    QObject::disconnect(watch);
    std::printf("[ measure  ] characters changed in the console: %lld for one row of a %d x %d screen\n",
                static_cast<long long>(touched), columns, rows);
    // The row out and in again, and a separator on either side.
    EXPECT_LE(touched, 2 * (columns + 2));
}

// A right-to-left override in one line cannot make it read otherwise, nor reach the lines
// around it: each line is a paragraph of its own, laid out left to right, without the control.
TEST_F(ShellSessionWindowTest, DirectionControlsCannotReorderTheLines)
{
    host_.send(output("before\r\n\xe2\x80\xaetoor\r\nafter\r\n", false));
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().contains("after"); }));
    EXPECT_TRUE(console_->toPlainText().contains("before\ntoor\nafter\n"));
    EXPECT_FALSE(console_->toPlainText().contains(QChar(0x202e)));
    for (QTextBlock block = console_->document()->begin(); block.isValid(); block = block.next())
        EXPECT_EQ(block.textDirection(), Qt::LeftToRight) << block.text().toStdString();
}

TEST_F(ShellSessionWindowTest, EndlessOutputKeepsTheNewestLinesAndTheInput)
{
    // 16 MiB each time: short lines meet the line bound first, long ones the character bound.
    struct Case
    {
        const char* name;
        int line_bytes;
    };
    const Case cases[] = {
        { "64-byte lines", 64 },
        { "2 KiB lines", 2048 },
    };
    constexpr int kTotalBytes = 16 * 1024 * 1024;
    constexpr int kChunkBytes = 64 * 1024;

    useCommandLine();
    type("ab");
    int sent_lines = 0;
    for (const Case& test_case : cases)
    {
        SCOPED_TRACE(test_case.name);
        char first[16];
        std::snprintf(first, sizeof(first), "%09d ", sent_lines);
        const int lines_per_chunk = kChunkBytes / test_case.line_bytes;
        for (int i = 0; i < kTotalBytes / kChunkBytes; ++i)
        {
            std::string chunk;
            chunk.reserve(kChunkBytes);
            for (int j = 0; j < lines_per_chunk; ++j)
            {
                // A running number, then zeros up to the line's length with its line feed.
                char number[16];
                std::snprintf(number, sizeof(number), "%09d ", sent_lines++);
                chunk += number;
                chunk.append(static_cast<size_t>(test_case.line_bytes) - 12, '0');
                chunk += "\r\n";
            }
            host_.send(output(chunk, false));
        }
        char last[16];
        std::snprintf(last, sizeof(last), "%09d ", sent_lines - 1);
        ASSERT_TRUE(waitUntil(
            [&]() {
                const QTextBlock block = console_->document()->lastBlock().previous();
                return block.text().startsWith(QString::fromLatin1(last));
            },
            std::chrono::minutes(5)));

        const QTextDocument* document = console_->document();
        EXPECT_LE(document->blockCount(), ShellSessionWindow::kMaxScrollbackLines);
        EXPECT_LE(document->characterCount(), ShellSessionWindow::kMaxScrollbackChars + 1);
        // Past a bound the oldest half goes in one cut, never more.
        if (test_case.line_bytes * ShellSessionWindow::kMaxScrollbackLines > ShellSessionWindow::kMaxScrollbackChars)
            EXPECT_GE(document->characterCount(), ShellSessionWindow::kMaxScrollbackChars / 2);
        else
            EXPECT_GE(document->blockCount(), ShellSessionWindow::kMaxScrollbackLines / 2);
        // The oldest lines went, the newest are whole.
        EXPECT_FALSE(document->firstBlock().text().startsWith(QString::fromLatin1(first)));
        EXPECT_EQ(document->lastBlock().previous().text().size(), test_case.line_bytes - 2);
    }

    // The input start followed the text that moved up: a command still goes out whole.
    type("ls");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&]() { return commands(host_).size() == 1; }));
    EXPECT_EQ(commands(host_).front(), "ls");
}

// The interpreter is asked for as the window opens, in a terminal of the console's size, so the
// prompt it prints stands in the window before anything is typed.
TEST_F(ShellSessionWindowTest, OpeningStartsTheInterpreterSoItsPromptShowsBeforeAnyCommand)
{
    std::vector<proto::shell::ShellRequest> sent;
    ASSERT_TRUE(waitUntil([&]() {
        sent = requests(host_);
        return !sent.empty();
    }));
    ASSERT_EQ(sent[0].request_case(), proto::shell::ShellRequest::kSession);
    EXPECT_EQ(sent[0].session().shell_type(), "");
    EXPECT_EQ(sent[0].session().cols(), static_cast<uint32_t>(window_->terminalSize().width()));
    EXPECT_EQ(sent[0].session().rows(), static_cast<uint32_t>(window_->terminalSize().height()));

    host_.send(output("alice@host:~$ ", false));
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().endsWith("alice@host:~$ "); }));
    EXPECT_TRUE(commands(host_).empty());

    // Keys go to that interpreter: they do not start another.
    type("x");
    ASSERT_TRUE(waitUntil([&]() {
        sent = requests(host_);
        return sent.back().request_case() == proto::shell::ShellRequest::kInput;
    }));
    int session_starts = 0;
    for (const proto::shell::ShellRequest& request : sent)
        session_starts += request.request_case() == proto::shell::ShellRequest::kSession ? 1 : 0;
    EXPECT_EQ(session_starts, 1);
}

TEST_F(ShellSessionWindowTest, TheConsoleSizeReachesTheHostWhenItChanges)
{
    // The first size comes with the interpreter's start, later ones as resizes.
    auto last_resize = [&]() {
        QSize size;
        for (const proto::shell::ShellRequest& request : requests(host_))
        {
            if (request.request_case() == proto::shell::ShellRequest::kResize)
                size = QSize(static_cast<int>(request.resize().cols()), static_cast<int>(request.resize().rows()));
            else if (request.request_case() == proto::shell::ShellRequest::kSession)
                size = QSize(static_cast<int>(request.session().cols()), static_cast<int>(request.session().rows()));
        }
        return size;
    };
    ASSERT_TRUE(waitUntil([&]() { return last_resize() == window_->terminalSize(); }));
    EXPECT_GE(window_->terminalSize().width(), ShellSessionWindow::kFirstColumns - 1);

    window_->resize(window_->width() / 2, window_->height() / 2);
    ASSERT_TRUE(waitUntil([&]() { return last_resize() == window_->terminalSize(); }));
    EXPECT_LT(window_->terminalSize().width(), ShellSessionWindow::kFirstColumns / 2 + 2);
}

// A hostile host sends 50 MB without a line feed. The GUI thread keeps turning all along: a
// timer that ticks every 20 ms is never held up for long, whereas laying out one ever longer
// line kept it busy for seconds at a time. The line is cut with a marker and the window is at
// rest once the data is in.
TEST_F(ShellSessionWindowTest, FiftyMegabytesWithoutALineFeedKeepTheWindowResponsive)
{
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    // The screen has the console's size before the line comes: the line is not cut by a resize.
    ASSERT_TRUE(waitUntil([&]() {
        return QSize(window_->screen().columns(), window_->screen().rows()) == window_->terminalSize();
    }));

    BusyWatch watchdog;

    // The host sends from a thread of its own, so that the GUI thread only receives.
    std::thread sender([&]() {
        const std::string megabyte(1024 * 1024, 'x');
        for (int i = 0; i < 50; ++i)
            host_.send(output(megabyte, false));
        host_.send(output("\r\nEND\r\n", false));
    });
    const bool arrived =
        waitUntil([&]() { return console_->toPlainText().endsWith("END\n"); }, std::chrono::minutes(5));
    watchdog.stop();
    const qint64 longest_gap = watchdog.longestMs();
    sender.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(window_->pendingOutput(), 0);

    // Far below what one re-layout of the ever longer line took (minutes in all), and far above
    // a turn of a loaded machine (a few hundred milliseconds at worst).
    EXPECT_LT(longest_gap, 2000) << "the GUI thread was held up for " << longest_gap << " ms";

    const QTextDocument* document = console_->document();
    const QString cut_line = document->findBlockByNumber(document->blockCount() - 3).text();
    EXPECT_TRUE(cut_line.endsWith(TerminalScreen::cutMarker()));
    EXPECT_EQ(cut_line.size(), TerminalScreen::kMaxLineChars + TerminalScreen::cutMarker().size());
}

// A hostile host sends 80 lines of one "x" carrying 16,000 combining accents each (2.56 MB), which
// once kept the GUI thread busy for half a minute: every mark was laid out again with each
// change. A cell keeps a handful of marks, so the screen costs what a screen of plain text does
// and the GUI thread keeps turning; a key typed meanwhile reaches the host.
TEST_F(ShellSessionWindowTest, CombiningMarkFloodKeepsTheWindowResponsive)
{
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    const long memory_before = residentMiB();

    BusyWatch watchdog;

    std::thread sender([&]() {
        std::string line = "x";
        for (int i = 0; i < 16000; ++i)
            line += "\xcc\x81";
        line += "\r\n";
        for (int i = 0; i < 80; ++i)
            host_.send(output(line, false));
        host_.send(output("END\r\n", false));
    });
    // A key pressed while the flood comes in goes out at once.
    ASSERT_TRUE(waitUntil([&]() { return console_->toPlainText().contains("x"); }, std::chrono::minutes(1)));
    QElapsedTimer typed;
    typed.start();
    key(Qt::Key_Q);
    const bool key_sent = waitUntil([&]() {
        for (const proto::shell::ShellRequest& request : requests(host_))
        {
            if (request.request_case() == proto::shell::ShellRequest::kInput && request.input() == "q")
                return true;
        }
        return false;
    }, std::chrono::minutes(1));
    const qint64 key_ms = typed.elapsed();
    const bool arrived =
        waitUntil([&]() { return console_->toPlainText().contains("END"); }, std::chrono::minutes(5));
    watchdog.stop();
    const qint64 longest_gap = watchdog.longestMs();
    sender.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(window_->pendingOutput(), 0);
    std::printf("[ measure  ] longest GUI-thread busy stretch: %lld ms, a key reached the host after %lld ms, "
                "resident memory %ld MiB before, %ld MiB after\n",
                static_cast<long long>(longest_gap), static_cast<long long>(key_ms), memory_before, residentMiB());
    EXPECT_TRUE(key_sent);
    // Far below the half minute it took, far above a turn of a loaded machine under the
    // sanitizers (the screen is laid out again in one turn).
    EXPECT_LT(longest_gap, 5000) << "the GUI thread was held up for " << longest_gap << " ms";
}

// A hostile host makes a wide terminal erase itself without end, in colours that change with each
// erase, so that every few characters cost the whole screen. The window takes in output for a
// bounded time per turn, whatever it costs, and the GUI thread keeps turning.
TEST_F(ShellSessionWindowTest, ErasingAWideScreenWithoutEndKeepsTheWindowResponsive)
{
    ASSERT_NO_FATAL_FAILURE(showWide());
    ASSERT_GT(window_->screen().columns() * window_->screen().rows(), 15000);

    BusyWatch watchdog;
    std::thread sender([&]() {
        std::string chunk;
        while (chunk.size() < 4 * 1024)
            chunk += "x\x1b[2J\x1b[44m\x1b[2J\x1b[49m\x1b[99M\x1b[41m\x1b[99L";
        for (int i = 0; i < 4; ++i)
            host_.send(output(chunk, false));
        host_.send(output("\x1b[m\x1b[HEND", false));
    });
    const bool arrived =
        waitUntil([&]() { return console_->toPlainText().contains("END"); }, std::chrono::minutes(5));
    watchdog.stop();
    sender.join();
    ASSERT_TRUE(arrived);
    std::printf("[ measure  ] longest GUI-thread busy stretch: %lld ms on a screen of %d x %d\n",
                static_cast<long long>(watchdog.longestMs()), window_->screen().columns(), window_->screen().rows());
    // One turn still lays out the whole repainted screen once, which a loaded machine under the
    // sanitizers stretches to a few seconds at this size; taking in the erases without a bound
    // per turn held the thread for as long as the flood lasted.
    EXPECT_LT(watchdog.longestMs(), 10000) << "the GUI thread was held up for " << watchdog.longestMs() << " ms";
}

TEST_F(ShellSessionWindowTest, ExitCodeIsShownWithItsSignAndEndsTyping)
{
    proto::shell::HostToClient exited;
    exited.mutable_shell_output()->set_exited(true);
    exited.mutable_shell_output()->set_exit_code(-5);
    host_.send(base::protoToBytes(exited));
    ASSERT_TRUE(waitUntil([&]() { return console_->isReadOnly(); }));
    EXPECT_TRUE(console_->toPlainText().contains("[Shell process exited with code: -5]"));
    const QString before = console_->toPlainText();
    type("more");
    key(Qt::Key_Return);
    EXPECT_EQ(console_->toPlainText(), before);
}

TEST(ShellSessionWindowLogTest, TypedCommandsAreNotLogged)
{
    QTemporaryDir log_dir;
    ASSERT_TRUE(log_dir.isValid());
    base::LogConfig log_config;
    log_config.destinations = base::LogConfig::DESTINATION_FILE;
    log_config.min_log_level = base::LOG_INFO;
    log_config.log_dir = log_dir.path();
    ASSERT_TRUE(base::startLogging(log_config));

    testing::ScriptedPeer host("alice", "Secret123", kShell);
    ASSERT_TRUE(host.start());
    {
        QPointer<ShellSessionWindow> window = new ShellSessionWindow(kShell);
        Config config;
        config.address_or_id = "127.0.0.1";
        config.port = host.port();
        config.username = "alice";
        config.password = "Secret123";
        config.session_type = kShell;
        ASSERT_TRUE(window->connectToHost(config));
        ASSERT_TRUE(waitUntil([&]() { return window->isVisible(); }));
        QTest::keyClick(window->console(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClicks(window->console(), "mysql -pHunter2Secret");
        QTest::keyClick(window->console(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&]() { return commands(host).size() == 1; }));
        window->close();
        ASSERT_TRUE(waitUntil([&]() { return window.isNull(); }));
    }
    host.stop();

    const QString log_file = base::logFilePath();
    base::stopLogging();
    QFile file(log_file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.contains("Sending shell command"));
    EXPECT_FALSE(log.contains("Hunter2"));
}

} // namespace
} // namespace client
