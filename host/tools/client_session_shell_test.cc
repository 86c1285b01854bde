#include "host/tools/client_session_shell.h"

#include "base/proto_helpers.h"
#include "base/sys/process_handle.h"
#include "base/sys/scratch_user.h"
#include "base/testing/test_support.h"
#include "host/testing/tool_session_fixture.h"
#include "proto/shell.pb.h"

#include <QScopeGuard>

#include <csignal>

#include <gtest/gtest.h>

namespace host {
namespace {

using base::testing::waitUntil;
using namespace std::chrono_literals;

constexpr uint32_t kShell = proto::peer::SESSION_TYPE_SHELL;

QByteArray request(const std::function<void(proto::shell::ShellRequest*)>& fill)
{
    proto::shell::ClientToHost message;
    fill(message.mutable_shell_request());
    return base::protoToBytes(message);
}

QByteArray command(const std::string& text)
{
    return request([&](proto::shell::ShellRequest* r) { r->set_command(text); });
}

QByteArray input(const std::string& bytes)
{
    return request([&](proto::shell::ShellRequest* r) { r->set_input(bytes); });
}

std::vector<proto::shell::ShellOutput> outputs(const testing::TestClient& client)
{
    std::vector<proto::shell::ShellOutput> result;
    for (const QByteArray& buffer : client.messages())
    {
        proto::shell::HostToClient message;
        EXPECT_TRUE(message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())));
        result.push_back(message.shell_output());
    }
    return result;
}

// Everything written to one stream so far, in order, as plain lines: line ends as the terminal
// sends them ("\r\n") read as "\n", and what only steers the terminal taken out (escape
// sequences, such as the line editor's bracketed-paste mode around each line, and the carriage
// returns that come with them).
std::string stream(const testing::TestClient& client, bool is_error)
{
    std::string text;
    for (const proto::shell::ShellOutput& output : outputs(client))
    {
        if (!output.exited() && output.is_error() == is_error)
            text += output.data();
    }
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[')
        {
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e))
                ++i;
            continue;
        }
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == ']')
        {
            while (i < text.size() && text[i] != '\x07')
                ++i;
            continue;
        }
        if (text[i] == '\r')
            continue;
        lines += text[i];
    }
    return lines;
}

// How often |text| occurs in the output so far.
size_t occurrences(const testing::TestClient& client, const std::string& text)
{
    const std::string all = stream(client, false);
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++count;
    return count;
}

// An interpreter's start files may take tens of seconds on a loaded machine.
bool waitForText(const testing::TestClient& client, bool is_error, const std::string& text)
{
    return waitUntil([&]() { return stream(client, is_error).find(text) != std::string::npos; }, 60s);
}

// Waits for the interpreter's prompt: a line typed after it is echoed once, whatever the load.
bool waitForPrompt(const testing::TestClient& client)
{
    return waitUntil([&]() {
        const std::string text = stream(client, false);
        return text.ends_with("$ ") || text.ends_with("# ");
    }, 60s);
}

TEST(ClientSessionShellRules, CommandLinesAreTrimmedAndEndWithOneLineFeed)
{
    struct Case
    {
        std::string command;
        QByteArray line;
    } const cases[] = {
        { "dir\r\n", "dir\n" },
        { "\x01\x02\r\n", "\n" },
        { "", "\n" },
        { "\tls\t", "\tls\n" },
        { "\r\n  echo a  \n", "  echo a  \n" },
        { "echo \xc3\xa9t\xc3\xa9", "echo \xc3\xa9t\xc3\xa9\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(ClientSessionShell::commandLine(c.command), c.line);
    }
}

TEST(ClientSessionShellRules, InterpretersAreTheRequestedOneThenBashThenSh)
{
    EXPECT_EQ(ClientSessionShell::interpreterCandidates(QString()), QStringList({ "bash", "sh" }));
    EXPECT_EQ(ClientSessionShell::interpreterCandidates("zsh"), QStringList({ "zsh", "bash", "sh" }));
}

using ClientSessionShellTest = testing::ToolSessionTest;

TEST_F(ClientSessionShellTest, CommandOutputAndExitCodeReachTheClient)
{
    std::unique_ptr<testing::TestClient> client = connect(kShell);
    ASSERT_TRUE(client->isAuthenticated());

    // The session's start starts the interpreter; the command follows its prompt.
    client->send(request([](proto::shell::ShellRequest* r) { r->mutable_session(); }));
    ASSERT_TRUE(waitForPrompt(*client));
    client->send(command("echo hi"));
    ASSERT_TRUE(waitForText(*client, false, "\nhi\n"));
    EXPECT_EQ(stream(*client, true), "");
    // The terminal echoes the command once, not once more for the line editor.
    EXPECT_EQ(occurrences(*client, "echo hi"), 1u) << stream(*client, false);

    client->send(command("echo last words; exit 3"));
    ASSERT_TRUE(waitUntil([&]() {
        for (const proto::shell::ShellOutput& output : outputs(*client))
        {
            if (output.exited())
                return true;
        }
        return false;
    }, 20s));
    const std::vector<proto::shell::ShellOutput> all = outputs(*client);
    EXPECT_EQ(all.back().exit_code(), 3);
    // What the interpreter wrote last came before its end.
    EXPECT_NE(stream(*client, false).find("\nlast words\n"), std::string::npos);

    // Input after the end starts a new interpreter, announced first, on a line of its own as the
    // terminal ends lines.
    client->send(input("echo again\n"));
    ASSERT_TRUE(waitForText(*client, false, "\nagain\n"));
    const std::string text = stream(*client, false);
    const size_t started = text.find("[Shell started]\n");
    std::string raw;
    for (const proto::shell::ShellOutput& output : outputs(*client))
        raw += output.data();
    EXPECT_NE(raw.find("[Shell started]\r\n"), std::string::npos);
    ASSERT_NE(started, std::string::npos);
    EXPECT_LT(started, text.find("\nagain\n"));
}

// The interpreter runs in a terminal as a terminal window's does: it prints its prompt, and
// the programs it starts find a terminal of the size the client gave.
TEST_F(ClientSessionShellTest, ShellHasAPromptAndATerminal)
{
    // What is typed before the prompt waits for it, however long the interpreter takes here.
    ClientSessionShell::setReadyWaitForTesting(600000);
    const auto restore = qScopeGuard([]() { ClientSessionShell::setReadyWaitForTesting(0); });
    std::unique_ptr<testing::TestClient> client = connect(kShell);
    client->send(request([](proto::shell::ShellRequest* r) {
        r->mutable_resize()->set_cols(132);
        r->mutable_resize()->set_rows(43);
    }));
    client->send(command("tty && echo tty-ok; stty size; echo term=$TERM"));
    ASSERT_TRUE(waitForText(*client, false, "\nterm=xterm-256color\n"));
    const std::string text = stream(*client, false);
    EXPECT_NE(text.find("\n/dev/pts/"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntty-ok\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n43 132\n"), std::string::npos) << text;
    // The prompt came before the command's echo.
    const std::string before = text.substr(0, text.find("tty && echo"));
    ASSERT_GE(before.size(), 2u) << text;
    EXPECT_TRUE(before.ends_with("$ ") || before.ends_with("# ")) << before;

    // A new size reaches the programs on the terminal.
    client->send(request([](proto::shell::ShellRequest* r) {
        r->mutable_resize()->set_cols(100);
        r->mutable_resize()->set_rows(30);
    }));
    client->send(command("stty size"));
    ASSERT_TRUE(waitForText(*client, false, "\n30 100\n"));
}

// The terminal is one a person works in: its type is a full terminal's, whose description the
// programs find (top draws, tput knows its colours), and Ctrl+C on the terminal ends the program
// in the foreground at once, as it would at the host's own terminal.
TEST_F(ClientSessionShellTest, ProgramsFindAFullTerminalAndCtrlCEndsThemAtOnce)
{
    // A service started from a shell's background job ignores SIGINT and SIGQUIT: the
    // interpreter it starts must not inherit that, or Ctrl+C ends nothing.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_int = {};
    struct sigaction old_quit = {};
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    const auto restore = qScopeGuard([&]() {
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGQUIT, &old_quit, nullptr);
    });

    std::unique_ptr<testing::TestClient> client = connect(kShell);
    client->send(request([](proto::shell::ShellRequest* r) {
        r->mutable_session()->set_cols(80);
        r->mutable_session()->set_rows(24);
    }));
    ASSERT_TRUE(waitForPrompt(*client));
    client->send(command("echo term=$TERM colors=$(tput colors)"));
    ASSERT_TRUE(waitForText(*client, false, "\nterm=xterm-256color colors=256\n"));

    client->send(command("top -b -n 1 | head -n 8; echo top=${PIPESTATUS[0]}"));
    ASSERT_TRUE(waitForText(*client, false, "\ntop=0\n"));
    const std::string top = stream(*client, false);
    EXPECT_NE(top.find("\ntop - "), std::string::npos) << top;
    EXPECT_NE(top.find("PID USER"), std::string::npos) << top;

    client->send(command("echo sleeping; sleep 300"));
    ASSERT_TRUE(waitForText(*client, false, "\nsleeping\n"));
    const auto interrupted = std::chrono::steady_clock::now();
    client->send(input("\x03"));
    ASSERT_TRUE(waitForPrompt(*client));
    // Far below the 300 s the program would take, far above a loaded machine's delay.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 30s);
    client->send(command("echo status=$?"));
    ASSERT_TRUE(waitForText(*client, false, "\nstatus=130\n"));
}

TEST_F(ClientSessionShellTest, StandardErrorShowsOnTheTerminalInItsOrder)
{
    std::unique_ptr<testing::TestClient> client = connect(kShell);
    client->send(command("echo oops 1>&2; echo fine"));
    ASSERT_TRUE(waitForText(*client, false, "\noops\nfine\n"));
    EXPECT_EQ(stream(*client, true), "");
}

TEST_F(ClientSessionShellTest, ResizeIsLoggedAndWhatIsTypedIsNot)
{
    testing::LogLines log;
    std::unique_ptr<testing::TestClient> client = connect(kShell);

    client->send(QByteArray("\xff\xff\xff", 3));
    client->send(request([](proto::shell::ShellRequest* r) {
        r->mutable_resize()->set_cols(132);
        r->mutable_resize()->set_rows(43);
    }));
    client->send(command("X=typed-secret-1; echo ${#X}"));
    client->send(input("Y=typed-secret-2; echo ${#Y}\n"));
    ASSERT_TRUE(waitUntil([&]() { return occurrences(*client, "\n14\n") == 2; }, 20s));

    EXPECT_TRUE(log.contains("Failed to parse shell request"));
    EXPECT_TRUE(log.contains("Terminal resize requested:  132 x 43"));
    EXPECT_FALSE(log.contains("typed-secret"));
    // Nothing came back for the resize or the bad message: the terminal is all there is.
    EXPECT_EQ(stream(*client, true), "");
}

TEST_F(ClientSessionShellTest, SessionStartPicksTheInterpreterAndFallsBack)
{
    struct Case
    {
        std::string shell_type;
        std::string program; // The end of $0 of the interpreter that runs.
    } const cases[] = {
        { "sh", "/sh\n" },
        { "no-such-interpreter-kelto", "/bash\n" },
        { "", "/bash\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shell_type);
        std::unique_ptr<testing::TestClient> client = connect(kShell);
        client->send(request([&](proto::shell::ShellRequest* r) {
            r->mutable_session()->set_shell_type(c.shell_type);
        }));
        // An end request that is false changes nothing.
        client->send(request([](proto::shell::ShellRequest* r) { r->set_stop(false); }));
        ASSERT_TRUE(waitForPrompt(*client));
        client->send(command("echo $0"));
        ASSERT_TRUE(waitForText(*client, false, c.program));
        // Interactive on a terminal, whichever it is.
        client->send(command("case $- in *i*) echo interactive;; esac"));
        ASSERT_TRUE(waitForText(*client, false, "\ninteractive\n"));
    }
}

// A new session start replaces the interpreter without a word of its end; the client's end
// request ends it with the end reported, as an interpreter's own exit is.
TEST_F(ClientSessionShellTest, StopReportsTheEndAndARestartDoesNot)
{
    testing::LogLines log;
    auto exits = [](const testing::TestClient& client) {
        size_t count = 0;
        for (const proto::shell::ShellOutput& output : outputs(client))
            count += output.exited() ? 1 : 0;
        return count;
    };
    std::unique_ptr<testing::TestClient> client = connect(kShell);
    client->send(request([](proto::shell::ShellRequest* r) { r->mutable_session(); }));
    ASSERT_TRUE(waitForPrompt(*client));
    client->send(request([](proto::shell::ShellRequest* r) { r->mutable_session()->set_shell_type("sh"); }));
    client->send(command("echo $0"));
    ASSERT_TRUE(waitForText(*client, false, "/sh\n"));
    EXPECT_EQ(exits(*client), 0u);

    client->send(request([](proto::shell::ShellRequest* r) { r->set_stop(true); }));
    ASSERT_TRUE(waitUntil([&]() { return log.contains("Shell session ended by client"); }, 20s));
    EXPECT_TRUE(waitUntil([&]() { return exits(*client) == 1u; }, 20s));
    // Nothing is left to end a second time.
    client->send(request([](proto::shell::ShellRequest* r) { r->set_stop(true); }));
    ASSERT_TRUE(waitUntil([&]() { return log.count("Shell session ended by client") == 2; }, 20s));
    EXPECT_EQ(exits(*client), 1u);
}

TEST_F(ClientSessionShellTest, InputTheInterpreterDoesNotReadEndsTheSessionPastTheCap)
{
    testing::LogLines log;
    std::unique_ptr<testing::TestClient> client = connect(kShell);
    // The interpreter waits for a program that never reads its input; the terminal takes a
    // raw terminal's buffer of it and no more (a line being edited would take everything and
    // drop what does not fit).
    client->send(command("stty raw -echo; echo ready; exec sleep 300"));
    ASSERT_TRUE(waitForText(*client, false, "\nready"));

    const std::string chunk(256 * 1024, 'x');
    const qint64 chunks = 2 * ClientSessionShell::kMaxPendingInput / static_cast<qint64>(chunk.size()) + 4;
    for (qint64 i = 0; i < chunks; ++i)
        client->send(input(chunk));
    EXPECT_TRUE(client->waitForError());
    EXPECT_TRUE(waitUntil([&]() { return log.contains("The shell does not read its input"); }, 20s));
}

// A console session nobody is logged on to: there is no user to run a shell for.
class ClientSessionShellNoUserTest : public testing::ToolSessionTest
{
protected:
    QString consoleUser() const override { return QString(); }
};

TEST_F(ClientSessionShellNoUserTest, ShellIsRefusedWithAClearStatus)
{
    std::unique_ptr<testing::TestClient> client = connect(kShell);
    client->send(command("echo should-not-run"));
    ASSERT_TRUE(waitForText(*client, true, "No user is logged on at this computer"));
    client->send(input("echo should-not-run-either\n"));
    ASSERT_TRUE(waitUntil([&]() { return client->messages().size() >= 2; }, 20s));
    EXPECT_EQ(stream(*client, false), "");
}

// The console user is an ordinary account: the shell is that user's, not the service's.
class ClientSessionShellUserTest : public testing::ToolSessionTest
{
protected:
    void SetUp() override
    {
        if (!user_.isValid())
            GTEST_SKIP() << user_.skipReason();
        testing::ToolSessionTest::SetUp();
    }
    QString consoleUser() const override { return user_.name(); }

    base::sys::ScratchUser user_;
};

TEST_F(ClientSessionShellUserTest, ShellRunsAsTheConsoleUserAndItsProgramsEndWithIt)
{
    std::unique_ptr<testing::TestClient> client = connect(kShell);
    client->send(command("echo uid=$(id -u) home=$HOME pwd=$(pwd); sleep 300 & echo bg=$!"));
    ASSERT_TRUE(waitForText(*client, false, "\nbg="));
    ASSERT_TRUE(waitUntil([&]() {
        const std::string text = stream(*client, false);
        return text.find('\n', text.find("\nbg=") + 1) != std::string::npos;
    }, 20s));
    const std::string out = stream(*client, false);
    const std::string expected_ids = "uid=" + std::to_string(user_.uid()) + " home=" +
                                     user_.home().toStdString() + " pwd=" + user_.home().toStdString();
    EXPECT_NE(out.find(expected_ids), std::string::npos) << out;

    const int64_t background = std::stoll(out.substr(out.find("\nbg=") + 4));
    std::unique_ptr<base::sys::ProcessHandle> handle = base::sys::ProcessHandle::open(background);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->ids().real_uid, user_.uid());

    // The terminal is the user's own, as a login's is.
    client->send(command("stat -c owner=%U $(tty)"));
    ASSERT_TRUE(waitForText(*client, false, "\nowner=" + user_.name().toStdString() + "\n"));

    // The client ends the shell: the background program goes with it.
    client->send(request([](proto::shell::ShellRequest* r) { r->set_stop(true); }));
    EXPECT_TRUE(waitUntil([&]() { return !handle->isRunning(); }, 20s));

    // A new interpreter's background program goes when the client leaves.
    client->send(input("sleep 301 & echo second=$!\n"));
    ASSERT_TRUE(waitUntil([&]() {
        const std::string text = stream(*client, false);
        const size_t at = text.find("\nsecond=");
        return at != std::string::npos && text.find('\n', at + 1) != std::string::npos;
    }, 20s));
    const std::string text = stream(*client, false);
    std::unique_ptr<base::sys::ProcessHandle> second =
        base::sys::ProcessHandle::open(std::stoll(text.substr(text.find("\nsecond=") + 8)));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ids().real_uid, user_.uid());
    client.reset();
    EXPECT_TRUE(waitUntil([&]() { return !second->isRunning(); }, 20s));
}

TEST_F(ClientSessionShellTest, ClientLeavingEndsTheInterpreter)
{
    // The interpreter holds none of the service's descriptors (here the client's own socket,
    // as client and host share the test process): the connection really closes.
    std::unique_ptr<testing::TestClient> client = connect(kShell);
    client->send(command("echo pid=$$"));
    ASSERT_TRUE(waitUntil([&]() {
        const std::string text = stream(*client, false);
        const size_t at = text.find("\npid=");
        return at != std::string::npos && text.find('\n', at + 1) != std::string::npos;
    }, 20s));
    const std::string all = stream(*client, false);
    const int64_t shell = std::stoll(all.substr(all.find("\npid=") + 5));
    std::unique_ptr<base::sys::ProcessHandle> handle = base::sys::ProcessHandle::open(shell);
    ASSERT_TRUE(handle);
    client.reset();
    EXPECT_TRUE(waitUntil([&]() { return !handle->isRunning(); }, 30s));
}

} // namespace
} // namespace host
