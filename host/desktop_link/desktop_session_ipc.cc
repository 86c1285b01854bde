#include "host/desktop_link/desktop_session_ipc.h"

#include "base/desktop/pixel_format.h"
#include "base/desktop/shared_memory_frame.h"
#include "base/ipc/ipc_channel.h"
#include "base/ipc/shared_memory.h"
#include "base/logging.h"
#include "base/sequence_checker.h"

#include <QList>
#include <QRect>

#include <mutex>

namespace host {

// How many frames handed out from each block are still held. The client sessions let go of
// their frames on their own threads, possibly after the link has gone.
class DesktopSessionIpc::FrameLeases
{
public:
    explicit FrameLeases(DesktopSessionIpc* link) : link_(link) {}

    void detach()
    {
        std::scoped_lock lock(mutex_);
        link_ = nullptr;
    }

    void acquire(int buffer_id)
    {
        std::scoped_lock lock(mutex_);
        ++held_[buffer_id];
    }

    void release(int buffer_id)
    {
        std::scoped_lock lock(mutex_);
        auto it = held_.find(buffer_id);
        if (it == held_.end() || --it->second > 0)
            return;
        held_.erase(it);
        // Posted while the link cannot be destroyed; its destruction drops what is still posted.
        if (link_)
            QMetaObject::invokeMethod(link_, &DesktopSessionIpc::onFrameReleased, Qt::QueuedConnection);
    }

    // True when a frame of a block in |blocks| other than |newest| is still held.
    template <class Blocks>
    bool holdsOlder(const Blocks& blocks, int newest)
    {
        std::scoped_lock lock(mutex_);
        for (const auto& [id, count] : held_)
        {
            if (id != newest && blocks.find(id) != blocks.end())
                return true;
        }
        return false;
    }

private:
    std::mutex mutex_;
    DesktopSessionIpc* link_;
    std::map<int, int> held_;
};

DesktopSessionIpc::DesktopSessionIpc(base::IpcChannel* channel, QObject* parent)
    : DesktopSession(parent),
      session_id_(channel->peerSessionId()),
      channel_(channel),
      leases_(std::make_shared<FrameLeases>(this)),
      last_mouse_cursor_(std::make_shared<const base::MouseCursor>())
{
    channel_->setParent(this);
    registerMetaTypes();
    LOG(INFO) << "Ctor (sid" << session_id_ << ")";
}

DesktopSessionIpc::~DesktopSessionIpc()
{
    LOG(INFO) << "Dtor (sid" << session_id_ << ")";
    leases_->detach();
}

void DesktopSessionIpc::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Start IPC desktop session (sid" << session_id_ << ")";
    connect(channel_, &base::IpcChannel::sig_disconnected,
            this, &DesktopSessionIpc::onIpcDisconnected);
    connect(channel_, &base::IpcChannel::sig_messageReceived,
            this, &DesktopSessionIpc::onIpcMessageReceived);
    channel_->resume();
    Q_EMIT sig_desktopSessionStarted();
}

void DesktopSessionIpc::control(proto::internal::DesktopControl::Action action)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Send CONTROL with action:" << actionToString(action)
              << "(sid" << session_id_ << ")";
    outgoing_message_.Clear();
    outgoing_message_.mutable_control()->set_action(action);
    sendOutgoing();

    // The agent starts capturing by itself when it becomes enabled and stops when disabled;
    // the same state again changes nothing there.
    if (action == proto::internal::DesktopControl::ENABLE && !agent_enabled_)
    {
        agent_enabled_ = true;
        capture_awaited_ = true;
    }
    else if (action == proto::internal::DesktopControl::DISABLE && agent_enabled_)
    {
        agent_enabled_ = false;
        capture_awaited_ = false;
        capture_wanted_ = false;
    }
}

void DesktopSessionIpc::configure(const host::DesktopSession::Config& config)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Send CONFIGURE (sid" << session_id_ << ")";
    outgoing_message_.Clear();
    proto::internal::Configure* configure = outgoing_message_.mutable_configure();
    configure->set_disable_font_smoothing(config.disable_font_smoothing);
    configure->set_disable_wallpaper(config.disable_wallpaper);
    configure->set_disable_effects(config.disable_effects);
    configure->set_block_input(config.block_input);
    configure->set_lock_at_disconnect(config.lock_at_disconnect);
    configure->set_clear_clipboard(config.clear_clipboard);
    configure->set_cursor_position(config.cursor_position);
    sendOutgoing();
}

void DesktopSessionIpc::selectScreen(const proto::desktop::Screen& screen)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Send SELECT_SCREEN (sid" << session_id_ << ")";
    outgoing_message_.Clear();
    *outgoing_message_.mutable_select_source()->mutable_screen() = screen;
    sendOutgoing();
}

void DesktopSessionIpc::captureScreen()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!last_frame_)
    {
        // A capture already asked for brings a frame soon enough; a second request would
        // have the agent capture twice for one answer of the link.
        if (!capture_awaited_)
        {
            capture_awaited_ = true;
            capture_wanted_ = false;
            sendNextScreenCapture(0);
        }
        return;
    }

    std::shared_ptr<base::SharedMemoryFrame> frame = leased(
        std::make_unique<base::SharedMemoryFrame>(last_frame_->size(), last_frame_->format(),
                                                  last_frame_->memory()),
        last_buffer_id_);
    frame->setCapturerType(last_frame_->capturerType());
    *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), last_frame_->size()));

    if (last_screen_list_)
    {
        LOG(INFO) << "Has last screen list (sid" << session_id_ << ")";
        Q_EMIT sig_screenListChanged(*last_screen_list_);
    }
    else
    {
        LOG(INFO) << "No last screen list (sid" << session_id_ << ")";
    }

    std::shared_ptr<const base::MouseCursor> cursor;
    if (!last_mouse_cursor_->constImage().isEmpty() && last_mouse_cursor_->width() > 0 &&
        last_mouse_cursor_->height() > 0)
    {
        cursor = last_mouse_cursor_;
    }

    Q_EMIT sig_screenCaptured(std::move(frame), std::move(cursor));
}

void DesktopSessionIpc::setScreenCaptureFps(int fps)
{
    DCHECK_ON_OWN_THREAD(this);
    if (fps < 1 || fps > 60)
    {
        LOG(ERROR) << "Invalid fps:" << fps << "(sid" << session_id_ << ")";
        return;
    }
    update_interval_ = 1000 / fps;
}

void DesktopSessionIpc::injectKeyEvent(const proto::desktop::KeyEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    outgoing_message_.Clear();
    *outgoing_message_.mutable_key_event() = event;
    sendOutgoing();
}

void DesktopSessionIpc::injectTextEvent(const proto::desktop::TextEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    outgoing_message_.Clear();
    *outgoing_message_.mutable_text_event() = event;
    sendOutgoing();
}

void DesktopSessionIpc::injectMouseEvent(const proto::desktop::MouseEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    outgoing_message_.Clear();
    *outgoing_message_.mutable_mouse_event() = event;
    sendOutgoing();
}

void DesktopSessionIpc::injectTouchEvent(const proto::desktop::TouchEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    outgoing_message_.Clear();
    *outgoing_message_.mutable_touch_event() = event;
    sendOutgoing();
}

void DesktopSessionIpc::injectClipboardEvent(const proto::desktop::ClipboardEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    outgoing_message_.Clear();
    *outgoing_message_.mutable_clipboard_event() = event;
    sendOutgoing();
}

void DesktopSessionIpc::onIpcDisconnected()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "IPC channel disconnected (sid" << session_id_ << ")";
    // The agent is gone: nothing it announced is needed any more. Frames already handed out
    // keep their own references to the blocks.
    shared_buffers_.clear();
    capture_awaited_ = false;
    capture_wanted_ = false;
    Q_EMIT sig_desktopSessionStopped();
}

void DesktopSessionIpc::onIpcMessageReceived(const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    incoming_message_.Clear();
    if (!incoming_message_.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from desktop (sid" << session_id_ << ")";
        return;
    }

    if (incoming_message_.has_screen_captured())
    {
        onScreenCaptured(incoming_message_.screen_captured());
    }
    else if (incoming_message_.has_audio_packet())
    {
        Q_EMIT sig_audioCaptured(incoming_message_.audio_packet());
    }
    else if (incoming_message_.has_cursor_position())
    {
        Q_EMIT sig_cursorPositionChanged(incoming_message_.cursor_position());
    }
    else if (incoming_message_.has_screen_list())
    {
        LOG(INFO) << "Screen list received (sid" << session_id_ << ")";
        last_screen_list_ = std::make_unique<proto::desktop::ScreenList>();
        last_screen_list_->Swap(incoming_message_.mutable_screen_list());
        Q_EMIT sig_screenListChanged(*last_screen_list_);
    }
    else if (incoming_message_.has_screen_type())
    {
        LOG(INFO) << "Screen type received (sid" << session_id_ << ")";
        Q_EMIT sig_screenTypeChanged(incoming_message_.screen_type());
    }
    else if (incoming_message_.has_shared_buffer())
    {
        onSharedBuffer(incoming_message_.shared_buffer());
    }
    else if (incoming_message_.has_clipboard_event())
    {
        Q_EMIT sig_clipboardEvent(incoming_message_.clipboard_event());
    }
    else
    {
        LOG(ERROR) << "Unhandled message from desktop (sid" << session_id_ << ")";
    }
}

void DesktopSessionIpc::onSharedBuffer(const proto::internal::SharedBuffer& shared_buffer)
{
    const int id = shared_buffer.shared_buffer_id();

    switch (shared_buffer.type())
    {
        case proto::internal::SharedBuffer::CREATE:
        {
            LOG(INFO) << "Shared memory created:" << id << "(sid" << session_id_ << ")";
            std::unique_ptr<base::SharedMemory> memory =
                base::SharedMemory::open(base::SharedMemory::Mode::READ_ONLY, id);
            if (!memory)
            {
                LOG(ERROR) << "Failed to create the shared buffer" << id
                           << "(sid" << session_id_ << ")";
                return;
            }
            shared_buffers_[id] = base::SharedPointer<base::SharedMemory>(memory.release());
        }
        break;

        case proto::internal::SharedBuffer::RELEASE:
        {
            LOG(INFO) << "Shared memory destroyed:" << id << "(sid" << session_id_ << ")";
            shared_buffers_.erase(id);
            if (shared_buffers_.empty())
            {
                LOG(INFO) << "Reset last frame (sid" << session_id_ << ")";
                last_frame_.reset();
                last_buffer_id_ = -1;
            }
            // The agent never writes a released block again: frames still held from it no
            // longer stand in the way of the next capture.
            if (capture_wanted_)
                requestCapture();
        }
        break;

        default:
            break;
    }
}

std::shared_ptr<base::SharedMemoryFrame> DesktopSessionIpc::frameFromMessage(
    const proto::internal::DesktopFrame& message)
{
    auto it = shared_buffers_.find(message.shared_buffer_id());
    if (it == shared_buffers_.end())
    {
        LOG(ERROR) << "Failed to find the shared buffer" << message.shared_buffer_id()
                   << "(sid" << session_id_ << ")";
        return nullptr;
    }

    auto frame = std::make_unique<base::SharedMemoryFrame>();
    if (!frame->attachChecked(QSize(message.width(), message.height()),
                              base::PixelFormat::ARGB(), it->second))
    {
        LOG(ERROR) << "Frame from desktop dropped (sid" << session_id_ << ")";
        return nullptr;
    }

    QList<QRect> rects;
    rects.reserve(message.dirty_rect_size());
    for (const proto::desktop::Rect& rect : message.dirty_rect())
        rects.append(QRect(rect.x(), rect.y(), rect.width(), rect.height()));

    if (!frame->setUpdatedRegionChecked(rects))
    {
        LOG(ERROR) << "Frame from desktop dropped (sid" << session_id_ << ")";
        return nullptr;
    }

    frame->setCapturerType(static_cast<int>(message.capturer_type()));
    return leased(std::move(frame), message.shared_buffer_id());
}

std::shared_ptr<base::SharedMemoryFrame> DesktopSessionIpc::leased(
    std::unique_ptr<base::SharedMemoryFrame> frame, int buffer_id)
{
    leases_->acquire(buffer_id);
    return std::shared_ptr<base::SharedMemoryFrame>(
        frame.release(), [leases = leases_, buffer_id](base::SharedMemoryFrame* released)
    {
        delete released;
        leases->release(buffer_id);
    });
}

void DesktopSessionIpc::onScreenCaptured(const proto::internal::ScreenCaptured& screen_captured)
{
    std::shared_ptr<base::SharedMemoryFrame> frame;
    if (screen_captured.has_frame())
    {
        frame = frameFromMessage(screen_captured.frame());
        if (frame)
        {
            last_frame_ = frame;
            last_buffer_id_ = static_cast<int>(screen_captured.frame().shared_buffer_id());
        }
    }

    std::shared_ptr<const base::MouseCursor> cursor;
    if (screen_captured.has_mouse_cursor())
    {
        const proto::internal::MouseCursor& message = screen_captured.mouse_cursor();
        std::unique_ptr<base::MouseCursor> checked = base::MouseCursor::createChecked(
            QByteArray::fromStdString(message.data()),
            QSize(message.width(), message.height()),
            QPoint(message.hotspot_x(), message.hotspot_y()),
            QPoint(message.dpi_x(), message.dpi_y()));
        if (checked)
        {
            last_mouse_cursor_ = std::shared_ptr<const base::MouseCursor>(std::move(checked));
            cursor = last_mouse_cursor_;
        }
        else
        {
            LOG(ERROR) << "Cursor from desktop dropped (sid" << session_id_ << ")";
        }
    }

    if (screen_captured.error_code() != proto::desktop::VIDEO_ERROR_CODE_OK)
        Q_EMIT sig_screenCaptureError(screen_captured.error_code());
    else
        Q_EMIT sig_screenCaptured(std::move(frame), std::move(cursor));

    capture_awaited_ = false;
    capture_wanted_ = true;
    requestCapture();
}

void DesktopSessionIpc::onFrameReleased()
{
    if (capture_wanted_)
        requestCapture();
}

void DesktopSessionIpc::requestCapture()
{
    // The next capture goes into a block other than the newest one: it may still be read
    // by a client session that is behind, and the picture it reads must stay whole.
    if (capture_awaited_ || leases_->holdsOlder(shared_buffers_, last_buffer_id_))
        return;

    capture_awaited_ = true;
    capture_wanted_ = false;
    sendNextScreenCapture(update_interval_);
}

void DesktopSessionIpc::sendNextScreenCapture(int64_t update_interval)
{
    outgoing_message_.Clear();
    outgoing_message_.mutable_next_screen_capture()->set_update_interval(update_interval);
    sendOutgoing();
}

void DesktopSessionIpc::sendOutgoing()
{
    channel_->send(serializer_.serialize(outgoing_message_));
}

} // namespace host
