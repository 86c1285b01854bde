#include "host/desktop_link/desktop_session_ipc.h"

#include "base/ipc/ipc_channel.h"
#include "base/ipc/ipc_server.h"
#include "base/ipc/ipc_test_support.h"
#include "base/ipc/shared_memory.h"
#include "base/serializer.h"
#include "base/testing/test_support.h"
#include "host/testing/host_test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace host {
namespace {

using base::testing::waitUntil;

// The agent's end of a link, played by the test: a client channel on a worker thread.
class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ipc_dir_.isValid());
        qputenv("KELTO_IPC_DIR", ipc_dir_.path().toLocal8Bit());

        server_ = std::make_unique<base::IpcServer>();
        const QString channel_id = base::IpcServer::createUniqueId();
        ASSERT_TRUE(server_->start(channel_id));

        agent_thread_.run([&]()
        {
            agent_ = new base::IpcChannel();
            recorder_.attach(agent_);
            ASSERT_TRUE(agent_->connectTo(channel_id));
            agent_->resume();
        });

        ASSERT_TRUE(waitUntil([&]() { return server_->hasPendingConnections(); }));
        link_ = std::make_unique<DesktopSessionIpc>(server_->nextPendingConnection().release());

        QObject::connect(link_.get(), &DesktopSession::sig_screenCaptured, link_.get(),
                         [this](std::shared_ptr<const base::Frame> frame,
                                std::shared_ptr<const base::MouseCursor> cursor)
        {
            frames_.append(frame);
            cursors_.append(cursor);
        });
        QObject::connect(link_.get(), &DesktopSession::sig_desktopSessionStopped, link_.get(),
                         [this]() { stopped_ = true; });
        link_->start();
    }

    void TearDown() override
    {
        link_.reset();
        agent_thread_.run([&]() { delete agent_; });
        qunsetenv("KELTO_IPC_DIR");
    }

    void sendFromAgent(const proto::internal::DesktopToService& message, int memory_id = 0)
    {
        const QByteArray buffer = QByteArray::fromStdString(message.SerializeAsString());
        agent_thread_.run([&]()
        {
            if (memory_id)
                agent_->sendWithSharedMemory(buffer, memory_id);
            else
                agent_->send(buffer);
        });
    }

    // Creates a block of |size| bytes in the agent's stead and announces it.
    std::unique_ptr<base::SharedMemory> announceBlock(size_t size)
    {
        std::unique_ptr<base::SharedMemory> memory =
            base::SharedMemory::create(base::SharedMemory::Mode::READ_WRITE, size);
        EXPECT_TRUE(memory);
        proto::internal::DesktopToService message;
        message.mutable_shared_buffer()->set_type(proto::internal::SharedBuffer::CREATE);
        message.mutable_shared_buffer()->set_shared_buffer_id(memory->id());
        sendFromAgent(message, memory->id());
        EXPECT_TRUE(waitUntil([&]() { return link_->sharedBufferCount() > 0; }));
        return memory;
    }

    // Requests for the next capture the agent has received so far.
    int nextCaptureRequests()
    {
        return countReceived([](const proto::internal::ServiceToDesktop& message) {
            return message.has_next_screen_capture();
        });
    }

    template <class Predicate>
    int countReceived(Predicate predicate)
    {
        int count = 0;
        for (const QByteArray& buffer : recorder_.messages())
        {
            proto::internal::ServiceToDesktop message;
            if (message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())) &&
                predicate(message))
            {
                ++count;
            }
        }
        return count;
    }

    // Returns once everything the link has sent so far has reached the agent's end: the link
    // sends a message of its own after it, and the pipe keeps the order.
    void syncWithAgent()
    {
        auto isLock = [](const proto::internal::ServiceToDesktop& message) {
            return message.has_control() &&
                   message.control().action() == proto::internal::DesktopControl::LOCK;
        };
        const int locks = countReceived(isLock);
        link_->control(proto::internal::DesktopControl::LOCK);
        ASSERT_TRUE(waitUntil([&]() { return countReceived(isLock) == locks + 1; }));
    }

    // The agent's answer to a capture: an 8 x 8 frame in |memory|, all of it changed.
    void sendFrame(const base::SharedMemory& memory)
    {
        proto::internal::DesktopToService message;
        proto::internal::DesktopFrame* frame = message.mutable_screen_captured()->mutable_frame();
        frame->set_shared_buffer_id(memory.id());
        frame->set_width(8);
        frame->set_height(8);
        proto::desktop::Rect* dirty = frame->add_dirty_rect();
        dirty->set_width(8);
        dirty->set_height(8);
        const qsizetype before = frames_.size();
        sendFromAgent(message);
        ASSERT_TRUE(waitUntil([&]() { return frames_.size() == before + 1; }));
    }

    QTemporaryDir ipc_dir_;
    base::testing::IoThread agent_thread_;
    base::testing::ChannelRecorder recorder_;
    base::IpcChannel* agent_ = nullptr;
    std::unique_ptr<base::IpcServer> server_;
    std::unique_ptr<DesktopSessionIpc> link_;
    QList<std::shared_ptr<const base::Frame>> frames_;
    QList<std::shared_ptr<const base::MouseCursor>> cursors_;
    bool stopped_ = false;
};

struct FrameCase
{
    const char* name;
    int width;
    int height;
    QList<QRect> dirty;
    bool accepted;
};

TEST_F(LinkTest, FramesAreUsedOnlyWhenTheyFitTheirBlock)
{
    // A block for a 64 x 32 frame.
    std::unique_ptr<base::SharedMemory> memory = announceBlock(64 * 32 * 4);

    const FrameCase cases[] = {
        {"fits", 64, 32, {QRect(0, 0, 64, 32)}, true},
        {"smaller frame", 16, 16, {QRect(2, 2, 4, 4)}, true},
        {"zero width", 0, 32, {}, false},
        {"negative height", 64, -1, {}, false},
        {"one row too many", 64, 33, {QRect(0, 0, 1, 1)}, false},
        // 4 × 65536 × 65536 overflows 32 bits to 0.
        {"product overflows 32 bits", 65536, 65536, {QRect(0, 0, 1, 1)}, false},
        {"empty dirty rectangle", 64, 32, {QRect(0, 0, 0, 4)}, false},
        {"dirty rectangle outside", 64, 32, {QRect(60, 0, 8, 8)}, false},
        {"negative dirty position", 64, 32, {QRect(-1, 0, 8, 8)}, false},
    };

    for (const FrameCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        frames_.clear();
        const int requests = nextCaptureRequests();

        proto::internal::DesktopToService message;
        proto::internal::DesktopFrame* frame =
            message.mutable_screen_captured()->mutable_frame();
        frame->set_shared_buffer_id(memory->id());
        frame->set_width(c.width);
        frame->set_height(c.height);
        for (const QRect& rect : c.dirty)
        {
            proto::desktop::Rect* dirty = frame->add_dirty_rect();
            dirty->set_x(rect.x());
            dirty->set_y(rect.y());
            dirty->set_width(rect.width());
            dirty->set_height(rect.height());
        }
        sendFromAgent(message);

        ASSERT_TRUE(waitUntil([&]() { return !frames_.isEmpty(); }));
        // The capture loop goes on either way.
        ASSERT_TRUE(waitUntil([&]() { return nextCaptureRequests() == requests + 1; }));

        if (!c.accepted)
        {
            EXPECT_EQ(frames_.first(), nullptr);
            continue;
        }
        ASSERT_NE(frames_.first(), nullptr);
        EXPECT_EQ(frames_.first()->size(), QSize(c.width, c.height));
        QRegion expected;
        for (const QRect& rect : c.dirty)
            expected += rect;
        EXPECT_EQ(frames_.first()->constUpdatedRegion(), expected);
    }
}

TEST_F(LinkTest, CursorsAreUsedOnlyWithExactlyTheirPixels)
{
    struct Case
    {
        const char* name;
        int width;
        int height;
        qsizetype bytes;
        bool accepted;
    } const cases[] = {
        {"exact", 4, 3, 4 * 4 * 3, true},
        {"one byte short", 4, 3, 4 * 4 * 3 - 1, false},
        {"one byte over", 4, 3, 4 * 4 * 3 + 1, false},
        {"zero height", 4, 0, 0, false},
        {"negative width", -4, 3, 48, false},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cursors_.clear();

        proto::internal::DesktopToService message;
        proto::internal::MouseCursor* cursor =
            message.mutable_screen_captured()->mutable_mouse_cursor();
        cursor->set_width(c.width);
        cursor->set_height(c.height);
        cursor->set_data(std::string(static_cast<size_t>(c.bytes), '\x7f'));
        sendFromAgent(message);

        ASSERT_TRUE(waitUntil([&]() { return !cursors_.isEmpty(); }));
        if (c.accepted)
        {
            ASSERT_NE(cursors_.first(), nullptr);
            EXPECT_EQ(cursors_.first()->size(), QSize(c.width, c.height));
        }
        else
        {
            EXPECT_EQ(cursors_.first(), nullptr);
        }
    }
}

TEST_F(LinkTest, HandedCursorStaysUnchangedWhenTheNextOneArrives)
{
    auto sendCursor = [&](char fill)
    {
        proto::internal::DesktopToService message;
        proto::internal::MouseCursor* cursor =
            message.mutable_screen_captured()->mutable_mouse_cursor();
        cursor->set_width(2);
        cursor->set_height(2);
        cursor->set_data(std::string(16, fill));
        sendFromAgent(message);
    };

    sendCursor('\x01');
    ASSERT_TRUE(waitUntil([&]() { return cursors_.size() == 1; }));
    std::shared_ptr<const base::MouseCursor> first = cursors_.first();
    ASSERT_NE(first, nullptr);

    sendCursor('\x02');
    ASSERT_TRUE(waitUntil([&]() { return cursors_.size() == 2; }));

    // A receiver still holding the first cursor sees it as it was.
    EXPECT_EQ(first->constImage(), QByteArray(16, '\x01'));
    EXPECT_EQ(cursors_.last()->constImage(), QByteArray(16, '\x02'));
    EXPECT_NE(first.get(), cursors_.last().get());
}

TEST_F(LinkTest, UnknownBlockStillYieldsACaptureAndTheNextRequest)
{
    proto::internal::DesktopToService message;
    message.mutable_screen_captured()->mutable_frame()->set_shared_buffer_id(12345);
    message.mutable_screen_captured()->mutable_frame()->set_width(8);
    message.mutable_screen_captured()->mutable_frame()->set_height(8);
    sendFromAgent(message);

    ASSERT_TRUE(waitUntil([&]() { return !frames_.isEmpty(); }));
    EXPECT_EQ(frames_.first(), nullptr);
    EXPECT_TRUE(waitUntil([&]() { return nextCaptureRequests() == 1; }));
}

TEST_F(LinkTest, ReleasingTheLastBlockDropsTheLastFrame)
{
    std::unique_ptr<base::SharedMemory> memory = announceBlock(8 * 8 * 4);

    proto::internal::DesktopToService message;
    proto::internal::DesktopFrame* frame = message.mutable_screen_captured()->mutable_frame();
    frame->set_shared_buffer_id(memory->id());
    frame->set_width(8);
    frame->set_height(8);
    *frame->add_dirty_rect() = [] { proto::desktop::Rect r; r.set_width(8); r.set_height(8); return r; }();
    sendFromAgent(message);
    ASSERT_TRUE(waitUntil([&]() { return frames_.size() == 1; }));

    // With a last frame, a repeat re-emits it whole without asking the agent. (What the link
    // sent after the frame reaches the agent first, so that it is counted before.)
    syncWithAgent();
    const int requests = nextCaptureRequests();
    link_->captureScreen();
    ASSERT_EQ(frames_.size(), 2);
    ASSERT_NE(frames_.last(), nullptr);
    EXPECT_EQ(frames_.last()->constUpdatedRegion(), QRegion(0, 0, 8, 8));

    proto::internal::DesktopToService release;
    release.mutable_shared_buffer()->set_type(proto::internal::SharedBuffer::RELEASE);
    release.mutable_shared_buffer()->set_shared_buffer_id(memory->id());
    sendFromAgent(release);
    ASSERT_TRUE(waitUntil([&]() { return link_->sharedBufferCount() == 0; }));

    // Without a last frame a repeat has to wait for the agent; the request that followed the
    // frame is still unanswered, and its answer brings the frame.
    link_->captureScreen();
    EXPECT_EQ(frames_.size(), 2);
    syncWithAgent();
    EXPECT_EQ(nextCaptureRequests(), requests);
}

TEST_F(LinkTest, OneCaptureIsAskedForAtATime)
{
    // Two clients arrive before the first frame: one request, one answer for both.
    link_->captureScreen();
    link_->captureScreen();
    syncWithAgent();
    EXPECT_EQ(nextCaptureRequests(), 1);

    std::unique_ptr<base::SharedMemory> memory = announceBlock(8 * 8 * 4);
    sendFrame(*memory);
    EXPECT_TRUE(waitUntil([&]() { return nextCaptureRequests() == 2; }));
}

TEST_F(LinkTest, EnabledAgentCapturesWithoutBeingAsked)
{
    // Enabled, the agent captures by itself: a client arriving then waits for that frame.
    link_->control(proto::internal::DesktopControl::ENABLE);
    link_->captureScreen();
    syncWithAgent();
    EXPECT_EQ(nextCaptureRequests(), 0);
    EXPECT_TRUE(link_->isCaptureAwaited());

    // Disabled, it captures no more, and a client's repeat asks it again.
    link_->control(proto::internal::DesktopControl::DISABLE);
    EXPECT_FALSE(link_->isCaptureAwaited());
    link_->captureScreen();
    syncWithAgent();
    EXPECT_EQ(nextCaptureRequests(), 1);
}

TEST_F(LinkTest, NextCaptureWaitsUntilNoFrameOfTheOtherBlockIsHeld)
{
    enum class Way { LET_GO, BLOCK_RELEASED };
    for (Way way : {Way::LET_GO, Way::BLOCK_RELEASED})
    {
        SCOPED_TRACE(way == Way::LET_GO ? "let go" : "block released");
        frames_.clear();
        const size_t blocks = link_->sharedBufferCount();
        std::unique_ptr<base::SharedMemory> first = announceBlock(8 * 8 * 4);
        std::unique_ptr<base::SharedMemory> second = announceBlock(8 * 8 * 4);
        ASSERT_TRUE(waitUntil([&]() { return link_->sharedBufferCount() == blocks + 2; }));

        const int requests = nextCaptureRequests();
        sendFrame(*first);
        ASSERT_TRUE(waitUntil([&]() { return nextCaptureRequests() == requests + 1; }));

        // A client session still reads the frame of the first block when the agent's next
        // frame arrives in the second: the capture after it would go into the first block.
        std::shared_ptr<const base::Frame> held = frames_.last();
        sendFrame(*second);
        frames_.clear();
        syncWithAgent();
        EXPECT_EQ(nextCaptureRequests(), requests + 1);

        // Frames of the newest block are no obstacle: the link keeps the last one itself.
        if (way == Way::LET_GO)
        {
            held.reset();
        }
        else
        {
            proto::internal::DesktopToService release;
            release.mutable_shared_buffer()->set_type(proto::internal::SharedBuffer::RELEASE);
            release.mutable_shared_buffer()->set_shared_buffer_id(first->id());
            sendFromAgent(release);
        }
        EXPECT_TRUE(waitUntil([&]() { return nextCaptureRequests() == requests + 2; }));
        held.reset();
    }
}

TEST_F(LinkTest, CaptureRateSetsTheRequestedInterval)
{
    struct Case
    {
        int fps;
        int64_t interval;
    } const cases[] = {{24, 41}, {0, 41}, {30, 33}, {61, 33}, {60, 16}, {1, 1000}};

    EXPECT_EQ(link_->updateInterval(), 40);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fps);
        link_->setScreenCaptureFps(c.fps);
        EXPECT_EQ(link_->updateInterval(), c.interval);
    }
}

TEST_F(LinkTest, AgentClosingStopsTheSession)
{
    agent_thread_.run([&]() { agent_->disconnectFrom(); });
    EXPECT_TRUE(waitUntil([&]() { return stopped_; }));
}

} // namespace
} // namespace host
