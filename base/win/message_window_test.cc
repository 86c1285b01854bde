#include "base/win/message_window.h"

#include "base/logging.h"
#include "base/sys/x11_event_window.h"
#include "base/testing/test_support.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

namespace base {
namespace {

// ClientMessage in the X protocol.
const uint32_t kClientMessage = 33;

QStringList* g_log_lines = nullptr;

void captureMessage(QtMsgType /* type */, const QMessageLogContext& /* context */,
                    const QString& message)
{
    if (g_log_lines)
        g_log_lines->append(message);
}

class MessageWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
        {
            skip_reason_ = "no X display: DISPLAY is not set";
            return;
        }
        // Held for the whole suite: a server that resets when its last client leaves would
        // refuse the next test's connections for a moment.
        QString error;
        keeper_ = sys::X11EventWindow::create(QString(), "keeper", "keeper", nullptr, &error)
                      .release();
        if (!keeper_)
            skip_reason_ = "no X display reachable: " + error.toStdString();
    }

    static void TearDownTestSuite()
    {
        delete keeper_;
        keeper_ = nullptr;
    }

    void SetUp() override
    {
        if (!skip_reason_.empty())
            GTEST_SKIP() << skip_reason_;
    }

    void TearDown() override
    {
        if (!capturing_)
            return;
        qInstallMessageHandler(previous_handler_);
        g_log_lines = nullptr;
        // Back to the default level, then close the log file.
        log_config_.min_log_level = LOG_ERROR;
        startLogging(log_config_);
        stopLogging();
    }

    // Lowers the log level to INFO (logging to a scratch directory) and collects the lines.
    void startLogCapture()
    {
        ASSERT_TRUE(log_dir_.isValid());
        log_config_.min_log_level = LOG_INFO;
        log_config_.destinations = LogConfig::DESTINATION_FILE;
        log_config_.log_dir = log_dir_.path();
        ASSERT_TRUE(startLogging(log_config_));
        g_log_lines = &log_lines_;
        previous_handler_ = qInstallMessageHandler(captureMessage);
        capturing_ = true;
    }

    static inline sys::X11EventWindow* keeper_ = nullptr;
    static inline std::string skip_reason_;

    QTemporaryDir log_dir_;
    LogConfig log_config_;
    bool capturing_ = false;
    QStringList log_lines_;
    QtMessageHandler previous_handler_ = nullptr;
};

TEST_F(MessageWindowTest, SecondWindowLogsRegisteredClassAndGetsItsOwnWindow)
{
    MessageWindow first;
    ASSERT_EQ(first.hwnd(), 0u);
    ASSERT_TRUE(first.create(nullptr));

    startLogCapture();
    MessageWindow second;
    ASSERT_TRUE(second.create(nullptr));
    EXPECT_TRUE(log_lines_.contains("Window class already registered"))
        << log_lines_.join('\n').toStdString();

    EXPECT_NE(first.hwnd(), 0u);
    EXPECT_NE(second.hwnd(), 0u);
    EXPECT_NE(first.hwnd(), second.hwnd());

    for (MessageWindow* window : { &first, &second })
    {
        EXPECT_EQ(window->eventWindow()->windowName(), "Kelto_MessageWindow");
        EXPECT_EQ(window->eventWindow()->windowClass(), "Kelto_MessageWindowClass");
    }
}

TEST_F(MessageWindowTest, EventSentToTheWindowReachesTheHandler)
{
    struct Received
    {
        uint32_t type_atom;
        uint32_t value;
    };
    std::vector<Received> received;
    std::vector<uint32_t> other_types;

    MessageWindow receiver;
    ASSERT_TRUE(receiver.create([&](uint32_t response_type, const void* event)
    {
        if (response_type != kClientMessage)
        {
            other_types.push_back(response_type);
            return false;
        }
        // A client message: type, format, sequence, window, type atom, then the data.
        const auto* bytes = static_cast<const uint8_t*>(event);
        Received message;
        std::memcpy(&message.type_atom, bytes + 8, sizeof(uint32_t));
        std::memcpy(&message.value, bytes + 12, sizeof(uint32_t));
        received.push_back(message);
        return true;
    }));

    MessageWindow sender;
    ASSERT_TRUE(sender.create(nullptr));
    const uint32_t kValues[] = { 7, 0xfffffffeu };
    for (uint32_t value : kValues)
        ASSERT_TRUE(sender.eventWindow()->sendClientMessage(receiver.hwnd(), "KELTO_TEST", value));

    ASSERT_TRUE(base::testing::waitUntil([&]() { return received.size() >= 2; }));
    const uint32_t type_atom = sender.eventWindow()->atom("KELTO_TEST");
    ASSERT_EQ(received.size(), 2u);
    for (size_t i = 0; i < received.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].type_atom, type_atom);
        EXPECT_EQ(received[i].value, kValues[i]);
    }
    // Errors come as response type 0; none is expected here.
    for (uint32_t type : other_types)
        EXPECT_NE(type, 0u);
}

TEST_F(MessageWindowTest, UnreachableDisplayFailsAndLeavesNoWindow)
{
    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":199.7");   // Screen 7 of a display no test starts.

    startLogCapture();
    MessageWindow window;
    bool created = window.create(nullptr);
    qputenv("DISPLAY", saved);

    EXPECT_FALSE(created);
    EXPECT_EQ(window.hwnd(), 0u);
    EXPECT_EQ(window.eventWindow(), nullptr);
    bool logged = false;
    for (const QString& line : log_lines_)
        logged = logged || line.startsWith("CreateWindowW failed");
    EXPECT_TRUE(logged) << log_lines_.join('\n').toStdString();
}

} // namespace
} // namespace base
