#include "host/ui/application.h"

#include "base/sys/ipc_socket.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

namespace host {
namespace {

constexpr int kWaitMs = 20000;

Application* application()
{
    return qobject_cast<Application*>(QCoreApplication::instance());
}

// The test process is the running instance under a name of its own, so parallel runs do not
// meet. A process listens under one name only, so every test shares it.
QString runningInstanceName()
{
    static const QString name = []()
    {
        const QString instance =
            QStringLiteral("kelto-host-app-test-%1").arg(QCoreApplication::applicationPid());
        application()->setInstanceName(instance);
        EXPECT_FALSE(application()->isRunning());
        return instance;
    }();
    return name;
}

// Runs a second start of the interface and returns its exit code, -1 when it did not finish.
int runSender(const QStringList& arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral(KELTO_HOST_APPLICATION_TEST_SENDER));
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);

    QSignalSpy finished(&process, &QProcess::finished);
    process.start();
    // The sender waits for this process's answer, so the event loop must run meanwhile.
    if (!process.waitForStarted(kWaitMs) || !finished.wait(kWaitMs))
    {
        process.kill();
        process.waitForFinished(kWaitMs);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

struct SenderCase
{
    const char* label;
    QStringList arguments;        // after the instance name
    int exit_code;
    QByteArray received;          // empty: nothing arrives
    bool activated;
};

class ApplicationSenderTest : public testing::TestWithParam<SenderCase> {};

TEST_P(ApplicationSenderTest, SecondStartReachesRunningInstance)
{
    const SenderCase& test = GetParam();
    const QString name = runningInstanceName();

    QSignalSpy received(application(), &base::GuiApplication::sig_messageReceived);
    QSignalSpy activated(application(), &Application::sig_activated);

    EXPECT_EQ(runSender(QStringList{name} + test.arguments), test.exit_code);
    QCoreApplication::processEvents();

    if (test.received.isEmpty())
    {
        EXPECT_EQ(received.count(), 0);
    }
    else
    {
        ASSERT_EQ(received.count(), 1);
        EXPECT_EQ(received.at(0).at(0).toByteArray(), test.received);
    }
    EXPECT_EQ(activated.count(), test.activated ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ApplicationSenderTest,
    testing::Values(
        SenderCase{"Activate", {"activate"}, 0, "activate", true},
        SenderCase{"OtherMessage", {"send", "SHOW"}, 0, "SHOW", false},
        SenderCase{"LargestMessage", {"fill", QString::number(base::GuiApplication::kMaxMessageSize)},
                   0, QByteArray(base::GuiApplication::kMaxMessageSize, 'x'), false},
        SenderCase{"TooLarge",
                   {"fill", QString::number(base::GuiApplication::kMaxMessageSize + 1)},
                   1, {}, false}),
    [](const testing::TestParamInfo<SenderCase>& info) { return info.param.label; });

TEST(ApplicationTest, SendWithoutRunningInstanceFails)
{
    const QString running = runningInstanceName();
    application()->setInstanceName(
        QStringLiteral("kelto-host-app-test-none-%1").arg(QCoreApplication::applicationPid()));
    EXPECT_FALSE(application()->sendMessage("activate"));
    application()->setInstanceName(running);
}

struct RawCase
{
    const char* label;
    QByteArray data;
};

QByteArray header(quint32 size)
{
    QByteArray buffer(sizeof(quint32), Qt::Uninitialized);
    qToBigEndian(size, buffer.data());
    return buffer;
}

class ApplicationRawInputTest : public testing::TestWithParam<RawCase> {};

// Whatever a local process writes to the instance socket, a malformed message is dropped with
// its connection and never reaches the application.
TEST_P(ApplicationRawInputTest, MalformedMessageClosesConnection)
{
    const QString name = runningInstanceName();

    QSignalSpy received(application(), &base::GuiApplication::sig_messageReceived);
    QLocalSocket socket;
    QSignalSpy disconnected(&socket, &QLocalSocket::disconnected);
    // The instance socket lies in the temporary folder, which may be deeper than a socket
    // address holds: reach it as the application does.
    std::unique_ptr<base::sys::LocalSocketAddress> address;
    socket.connectToServer(base::sys::shortLocalServerName(name, &address));
    ASSERT_TRUE(socket.waitForConnected(kWaitMs));
    socket.write(GetParam().data);
    socket.flush();

    EXPECT_TRUE(disconnected.wait(kWaitMs));
    EXPECT_EQ(received.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, ApplicationRawInputTest,
    testing::Values(
        RawCase{"HugeSize", header(0xFFFFFFFFu)},
        RawCase{"JustOverLimit", header(base::GuiApplication::kMaxMessageSize + 1)},
        RawCase{"MoreThanDeclared", header(3) + "activate"}),
    [](const testing::TestParamInfo<RawCase>& info) { return info.param.label; });

} // namespace
} // namespace host
