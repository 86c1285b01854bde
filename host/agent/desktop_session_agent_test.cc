// The service's side with a real desktop agent process on the test X display: attaching,
// capturing at the configured pace, the agent's death, input injection as another X client
// sees it, and the clipboard in both directions.

#include "host/desktop_link/desktop_session_manager.h"

#include "base/sys/emulated_sessions.h"
#include "base/sys/x11_clipboard.h"
#include "base/sys/x11_display.h"
#include "base/sys/x11_test_window.h"
#include "base/testing/test_support.h"
#include "host/capture_fps.h"
#include "host/desktop_link/desktop_session_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace host {
namespace {

using base::testing::waitUntil;
using namespace std::chrono_literals;

class AgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "No X display";

        ASSERT_TRUE(sys_root_.isValid());
        qputenv("KELTO_SYS_ROOT", sys_root_.path().toLocal8Bit());
        session_id_ = base::sys::EmulatedSessions().add(
            QStringLiteral("tester"), qEnvironmentVariable("DISPLAY"), false);
        ASSERT_NE(session_id_, base::sys::kInvalidSessionId);
        qputenv("KELTO_SESSION_ID", QByteArray::number(session_id_));

        DesktopSessionProcess::setExecutableForTesting(
            QStringLiteral(KELTO_DESKTOP_AGENT_TEST_BODY));

        manager_ = std::make_unique<DesktopSessionManager>();
        QObject::connect(manager_.get(), &DesktopSessionManager::sig_desktopSessionStarted,
                         manager_.get(), [this]() { ++started_; });
        QObject::connect(manager_.get(), &DesktopSessionManager::sig_desktopSessionStopped,
                         manager_.get(), [this]() { ++stopped_; });
        QObject::connect(manager_.get(), &DesktopSessionManager::sig_screenCaptured,
                         manager_.get(),
                         [this](std::shared_ptr<const base::Frame> frame,
                                std::shared_ptr<const base::MouseCursor>)
        {
            if (frame)
            {
                // A client session lets go of a frame once a newer one has come.
                if (!frames_.isEmpty())
                    frames_.last().reset();
                frames_.append(frame);
                frame_times_.append(clock_.elapsed());
            }
        });
        QObject::connect(manager_.get(), &DesktopSessionManager::sig_screenCaptureError,
                         manager_.get(), [this](proto::desktop::VideoErrorCode code)
        {
            errors_.append(code);
        });
        QObject::connect(manager_.get(), &DesktopSessionManager::sig_clipboardEvent,
                         manager_.get(), [this](const proto::desktop::ClipboardEvent& event)
        {
            clipboard_events_.append(event);
        });
        clock_.start();
    }

    void TearDown() override
    {
        manager_.reset();
        // Let deferred deletions run.
        waitUntil([]() { return false; }, 50ms);
        DesktopSessionProcess::setExecutableForTesting(QString());
        qunsetenv("KELTO_SESSION_ID");
        qunsetenv("KELTO_SYS_ROOT");
    }

    // Attaches a new agent and enables capturing; true once the first frame arrived.
    bool attachAndEnable()
    {
        manager_->attachSession(FROM_HERE, session_id_);
        if (!waitUntil([&]() {
                return manager_->state() == DesktopSessionManager::State::ATTACHED &&
                       started_ > 0;
            }, 30s))
        {
            return false;
        }
        manager_->control(proto::internal::DesktopControl::ENABLE);
        return waitUntil([&]() { return !frames_.isEmpty(); }, 30s);
    }

    static int memoryBlocksMapped()
    {
        int count = 0;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        {
            if (QFile::symLinkTarget(fds.filePath(name)).contains(QLatin1String("memfd:kelto")))
                ++count;
        }
        return count;
    }

    QTemporaryDir sys_root_;
    uint32_t session_id_ = 0;
    std::unique_ptr<DesktopSessionManager> manager_;
    QElapsedTimer clock_;
    int started_ = 0;
    int stopped_ = 0;
    QList<std::shared_ptr<const base::Frame>> frames_;
    QList<qint64> frame_times_;
    QList<proto::desktop::VideoErrorCode> errors_;
    QList<proto::desktop::ClipboardEvent> clipboard_events_;
};

TEST_F(AgentTest, CapturesAtThePaceSetAndDetachesWhenTheAgentDies)
{
    // 10 frames a second: one capture every 100 ms at most.
    manager_->setScreenCaptureFps(10);
    ASSERT_TRUE(attachAndEnable());

    std::unique_ptr<base::sys::X11Display> display = base::sys::X11Display::open();
    ASSERT_TRUE(display);

    // Change the screen as soon as each frame arrives; the frames must not come faster than
    // the pace, and each must name the changed area.
    for (int i = 0; i < 8; ++i)
    {
        const qsizetype before = frames_.size();
        const QRect changed(10 + i * 40, 20, 30, 30);
        display->fillRectForTesting(changed, 0x102030u * static_cast<uint32_t>(i + 1));
        display->sync();
        ASSERT_TRUE(waitUntil([&]() {
            return frames_.size() > before &&
                   frames_.last()->constUpdatedRegion().contains(changed);
        }, 10s)) << i;
    }
    // The agent paces its captures: a capture starts no sooner than the pace after the one
    // before, and only once the service asked for it after the frame before had arrived. So
    // frame n was captured after frame 0 had arrived and at least n - 1 paces after frame 1
    // was captured, however late any frame arrives; a busy machine only widens the gaps. The
    // dispatcher counts whole milliseconds, hence one of slack per pace.
    ASSERT_GE(frame_times_.size(), 9);
    const qsizetype paces = frame_times_.size() - 2;
    QStringList arrivals;
    for (qint64 time : frame_times_)
        arrivals.append(QString::number(time));
    EXPECT_GE(frame_times_.last() - frame_times_.first(), paces * 99)
        << "frames arrived at (ms): " << arrivals.join(QLatin1Char(' ')).toStdString();

    // The agent dies; the user session detaches, as it does on the stop signal.
    const int64_t agent_pid = manager_->agentPid();
    ASSERT_GT(agent_pid, 0);
    ::kill(static_cast<pid_t>(agent_pid), SIGKILL);
    ASSERT_TRUE(waitUntil([&]() { return stopped_ > 0; }, 10s));
    manager_->dettachSession(FROM_HERE);
    EXPECT_EQ(manager_->state(), DesktopSessionManager::State::DETACHED);

    errors_.clear();
    manager_->control(proto::internal::DesktopControl::ENABLE);
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_EQ(errors_.first(), proto::desktop::VIDEO_ERROR_CODE_TEMPORARY);

    // Nothing of the agent's stays behind once the frames are released.
    frames_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(memoryBlocksMapped(), 0);
    const QDir ipc_dir(sys_root_.filePath(QStringLiteral("ipc")));
    EXPECT_TRUE(ipc_dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot).isEmpty())
        << ipc_dir.entryList(QDir::System | QDir::Files).join(',').toStdString();
}

TEST_F(AgentTest, InjectedInputReachesAnotherXClient)
{
    ASSERT_TRUE(attachAndEnable());

    std::unique_ptr<base::sys::X11TestWindow> window =
        base::sys::X11TestWindow::create(QSize(400, 400));
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&]() { window->pump(); return window->isReady(); }, 10s));

    proto::desktop::KeyEvent key;
    key.set_usb_keycode(0x70004);
    key.set_flags(proto::desktop::KeyEvent::PRESSED);
    manager_->injectKeyEvent(key);
    key.set_flags(0);
    manager_->injectKeyEvent(key);
    ASSERT_TRUE(waitUntil([&]() { window->pump(); return !window->typedText().isEmpty(); }, 10s));
    EXPECT_EQ(window->typedText(), QStringLiteral("a"));

    const QString text = QStringLiteral("Grüße, €5 — 日本 ✓");
    proto::desktop::TextEvent text_event;
    text_event.set_text(text.toStdString());
    manager_->injectTextEvent(text_event);
    const QString expected = QStringLiteral("a") + text;
    ASSERT_TRUE(waitUntil([&]() {
        window->pump();
        return window->typedText().size() >= expected.size();
    }, 10s)) << window->typedText().toStdString();
    EXPECT_EQ(window->typedText(), expected);

    struct MouseStep
    {
        uint32_t mask;
        unsigned int button;  // the press the window sees, 0 for none
    } const steps[] = {
        {proto::desktop::MouseEvent::LEFT_BUTTON, 1},
        {0, 0},
        {proto::desktop::MouseEvent::WHEEL_UP, 4},
        {proto::desktop::MouseEvent::WHEEL_DOWN, 5},
        {proto::desktop::MouseEvent::WHEEL_DOWN, 5},  // every event turns the wheel
        {proto::desktop::MouseEvent::RIGHT_BUTTON, 3},
        {0, 0},
    };
    QList<unsigned int> expected_buttons;
    for (const MouseStep& step : steps)
    {
        proto::desktop::MouseEvent mouse;
        mouse.set_x(100);
        mouse.set_y(100);
        mouse.set_mask(step.mask);
        manager_->injectMouseEvent(mouse);
        if (step.button)
            expected_buttons.append(step.button);
    }
    ASSERT_TRUE(waitUntil([&]() {
        window->pump();
        return window->buttonPresses().size() >= expected_buttons.size();
    }, 10s));
    QList<unsigned int> buttons;
    for (const base::sys::X11TestWindow::ButtonPress& press : window->buttonPresses())
    {
        buttons.append(press.button);
        EXPECT_EQ(press.position, QPoint(100, 100));
    }
    EXPECT_EQ(buttons, expected_buttons);
}

TEST_F(AgentTest, ClipboardTravelsBothWaysWithoutEchoAndIsClearedOnDisable)
{
    ASSERT_TRUE(attachAndEnable());

    QList<QByteArray> seen;
    std::unique_ptr<base::sys::X11Clipboard> other = base::sys::X11Clipboard::open(
        QString(), [&](base::sys::X11Clipboard::Kind, const QByteArray& data) { seen.append(data); });
    ASSERT_TRUE(other);

    // The agent's clipboard watch starts on a thread of its own: copy until it reports.
    QByteArray copied;
    for (int attempt = 0; attempt < 20 && clipboard_events_.isEmpty(); ++attempt)
    {
        copied = "copied in the session " + QByteArray::number(attempt);
        ASSERT_TRUE(other->setText(copied));
        waitUntil([&]() { other->processEvents(); return !clipboard_events_.isEmpty(); }, 500ms);
    }
    ASSERT_EQ(clipboard_events_.size(), 1);
    EXPECT_EQ(clipboard_events_.first().mime_type(), "text/plain; charset=UTF-8");
    EXPECT_EQ(QByteArray::fromStdString(clipboard_events_.first().data()), copied);

    // From the client: becomes the selection and is not reported back.
    proto::desktop::ClipboardEvent from_client;
    from_client.set_mime_type("text/plain; charset=UTF-8");
    from_client.set_data("from the client ✓");
    manager_->injectClipboardEvent(from_client);
    ASSERT_TRUE(waitUntil([&]() {
        other->processEvents();
        return seen.contains(QByteArray("from the client ✓"));
    }, 10s));

    // A peer's file list is not offered: the clipboard keeps its text, and the next text
    // from the client is the next change another program sees.
    seen.clear();
    proto::desktop::ClipboardEvent files;
    files.set_mime_type("file-list");
    proto::desktop::ClipboardEvent::FileList list;
    list.add_file()->set_path("C:/remote/file.txt");
    files.set_data(list.SerializeAsString());
    manager_->injectClipboardEvent(files);
    from_client.set_data("after the files");
    manager_->injectClipboardEvent(from_client);
    ASSERT_TRUE(waitUntil([&]() { other->processEvents(); return !seen.isEmpty(); }, 10s));
    EXPECT_EQ(seen, QList<QByteArray>{"after the files"});

    const QByteArray again = "copied again";
    ASSERT_TRUE(other->setText(again));
    ASSERT_TRUE(waitUntil([&]() { other->processEvents(); return clipboard_events_.size() >= 2; }, 10s));
    ASSERT_EQ(clipboard_events_.size(), 2);
    EXPECT_EQ(QByteArray::fromStdString(clipboard_events_.last().data()), again);

    // Disabling with "clear clipboard" empties it.
    DesktopSession::Config config;
    config.clear_clipboard = true;
    manager_->configure(config);
    seen.clear();
    manager_->control(proto::internal::DesktopControl::DISABLE);
    ASSERT_TRUE(waitUntil([&]() { other->processEvents(); return !seen.isEmpty(); }, 10s));
    EXPECT_EQ(seen.last(), QByteArray());
}

} // namespace
} // namespace host
