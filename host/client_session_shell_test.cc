#include "host/client_session_shell.h"

#include "base/proto_helpers.h"
#include "base/sys/process_handle.h"
#include "base/sys/scratch_user.h"
#include "base/testing/test_support.h"
#include "host/testing/tool_session_fixture.h"
#include "proto/shell.pb.h"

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

// Everything written to one stream so far, in order.
std::string stream(const testing::TestClient& client, bool is_error)
{
    std::string text;
    for (const proto::shell::ShellOutput& output : outputs(client))
    {
        if (!output.exited() && output.is_error() == is_error)
            text += output.data();
    }
    return text;
}

bool waitForText(const testing::TestClient& client, bool is_error, const std::string& text)
{
    return waitUntil([&]() { return stream(client, is_error).find(text) != std::string::npos; }, 20s);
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

    client->send(command("echo hi"));
    ASSERT_TRUE(waitForText(*client, false, "hi\n"));
    EXPECT_EQ(stream(*client, true), "");

    client->send(command("exit 3"));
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

    // Input after the end starts a new interpreter, announced first.
    client->send(input("echo again\n"));
    ASSERT_TRUE(waitForText(*client, false, "again\n"));
    EXPECT_NE(stream(*client, false).find("[Shell started]\nagain\n"), std::string::npos);
}

TEST_F(ClientSessionShellTest, StandardErrorArrivesWithTheErrorFlag)
{
    std::unique_ptr<testing::TestClient> client = connect(kShell);
    client->send(command("echo oops 1>&2; echo fine"));
    ASSERT_TRUE(waitForText(*client, true, "oops\n"));
    ASSERT_TRUE(waitForText(*client, false, "fine\n"));
    EXPECT_EQ(stream(*client, true), "oops\n");
    EXPECT_EQ(stream(*client, false), "fine\n");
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
    ASSERT_TRUE(waitForText(*client, false, "14\n14\n"));

    EXPECT_TRUE(log.contains("Failed to parse shell request"));
    EXPECT_TRUE(log.contains("Terminal resize requested:  132 x 43"));
    EXPECT_FALSE(log.contains("typed-secret"));
    // Nothing came back for the resize: the interpreter's output is all there is.
    EXPECT_EQ(stream(*client, false), "14\n14\n");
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
        client->send(command("echo $0"));
        ASSERT_TRUE(waitForText(*client, false, c.program));
    }
}

TEST_F(ClientSessionShellTest, InputTheInterpreterDoesNotReadEndsTheSessionPastTheCap)
{
    testing::LogLines log;
    std::unique_ptr<testing::TestClient> client = connect(kShell);
    // The interpreter waits for a program that never reads its input.
    client->send(command("echo ready; exec sleep 300"));
    ASSERT_TRUE(waitForText(*client, false, "ready\n"));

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
    ASSERT_TRUE(waitForText(*client, false, "bg="));
    ASSERT_TRUE(waitForText(*client, false, "\n"));
    const std::string out = stream(*client, false);
    const std::string expected_ids = "uid=" + std::to_string(user_.uid()) + " home=" +
                                     user_.home().toStdString() + " pwd=" + user_.home().toStdString();
    EXPECT_NE(out.find(expected_ids), std::string::npos) << out;

    ASSERT_TRUE(waitUntil([&]() { return stream(*client, false).find('\n', stream(*client, false).find("bg=")) != std::string::npos; }, 20s));
    const std::string all = stream(*client, false);
    const int64_t background = std::stoll(all.substr(all.find("bg=") + 3));
    std::unique_ptr<base::sys::ProcessHandle> handle = base::sys::ProcessHandle::open(background);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->ids().real_uid, user_.uid());

    // The client ends the shell: the background program goes with it.
    client->send(request([](proto::shell::ShellRequest* r) { r->set_stop(true); }));
    EXPECT_TRUE(waitUntil([&]() { return !handle->isRunning(); }, 20s));

    // A new interpreter's background program goes when the client leaves.
    client->send(input("sleep 301 & echo second=$!\n"));
    ASSERT_TRUE(waitUntil([&]() {
        const std::string text = stream(*client, false);
        return text.find('\n', text.find("second=")) != std::string::npos && text.find("second=") != std::string::npos;
    }, 20s));
    const std::string text = stream(*client, false);
    std::unique_ptr<base::sys::ProcessHandle> second =
        base::sys::ProcessHandle::open(std::stoll(text.substr(text.find("second=") + 7)));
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
    ASSERT_TRUE(waitForText(*client, false, "pid="));
    ASSERT_TRUE(waitForText(*client, false, "\n"));
    const std::string all = stream(*client, false);
    const int64_t shell = std::stoll(all.substr(all.find("pid=") + 4));
    std::unique_ptr<base::sys::ProcessHandle> handle = base::sys::ProcessHandle::open(shell);
    ASSERT_TRUE(handle);
    client.reset();
    EXPECT_TRUE(waitUntil([&]() { return !handle->isRunning(); }, 30s));
}

} // namespace
} // namespace host
