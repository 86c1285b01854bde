// The service's end of the link to one desktop agent: turns the session operations into
// messages for the agent and the agent's messages into the session signals. Frames stay in the
// shared-memory blocks that the agent announces; only ids, sizes and rectangles cross the pipe.
// Everything the agent sends is untrusted: frames and cursors are checked here, once, before
// they are used, and a bad one is logged and treated as missing.
// The agent captures only when asked, into the block it did not fill last. So that it never
// writes a block that a client session is still reading, one capture at a time is asked for,
// and only once every frame handed out from a block other than the newest one has been let go.
// Threading: lives on the manager's thread; the channel delivers messages there.

#ifndef HOST_DESKTOP_LINK_DESKTOP_SESSION_IPC_H
#define HOST_DESKTOP_LINK_DESKTOP_SESSION_IPC_H

#include "base/serializer.h"
#include "base/shared_pointer.h"
#include "host/desktop_link/desktop_session.h"

#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>

namespace base {
class IpcChannel;
class SharedMemory;
class SharedMemoryFrame;
} // namespace base

namespace host {

class DesktopSessionIpc final : public DesktopSession
{
    Q_OBJECT

public:
    // Takes |channel| as its child.
    DesktopSessionIpc(base::IpcChannel* channel, QObject* parent = nullptr);
    ~DesktopSessionIpc() final;

    void start() final;
    void control(proto::internal::DesktopControl::Action action) final;
    void configure(const host::DesktopSession::Config& config) final;
    void selectScreen(const proto::desktop::Screen& screen) final;
    void captureScreen() final;
    void setScreenCaptureFps(int fps) final;
    void injectKeyEvent(const proto::desktop::KeyEvent& event) final;
    void injectTextEvent(const proto::desktop::TextEvent& event) final;
    void injectMouseEvent(const proto::desktop::MouseEvent& event) final;
    void injectTouchEvent(const proto::desktop::TouchEvent& event) final;
    void injectClipboardEvent(const proto::desktop::ClipboardEvent& event) final;

    // Milliseconds between captures that the next request carries.
    int64_t updateInterval() const { return update_interval_; }
    // Blocks currently mapped.
    size_t sharedBufferCount() const { return shared_buffers_.size(); }
    // True while a capture has been asked for (or the agent started one itself when enabled)
    // and its answer has not come.
    bool isCaptureAwaited() const { return capture_awaited_; }

private Q_SLOTS:
    void onIpcDisconnected();
    void onIpcMessageReceived(const QByteArray& buffer);

private:
    class FrameLeases;

    void onFrameReleased();
    void onScreenCaptured(const proto::internal::ScreenCaptured& screen_captured);
    void onSharedBuffer(const proto::internal::SharedBuffer& shared_buffer);
    std::shared_ptr<base::SharedMemoryFrame> frameFromMessage(
        const proto::internal::DesktopFrame& frame);
    std::shared_ptr<base::SharedMemoryFrame> leased(std::unique_ptr<base::SharedMemoryFrame> frame,
                                                    int buffer_id);
    void requestCapture();
    void sendNextScreenCapture(int64_t update_interval);
    void sendOutgoing();

    uint32_t session_id_;
    base::IpcChannel* channel_;
    std::map<int, base::SharedPointer<base::SharedMemory>> shared_buffers_;
    std::shared_ptr<base::SharedMemoryFrame> last_frame_;
    int last_buffer_id_ = -1;
    std::shared_ptr<FrameLeases> leases_;
    bool agent_enabled_ = false;
    bool capture_awaited_ = false;
    bool capture_wanted_ = false;
    // Shared with the receivers of earlier signals; replaced, never changed.
    std::shared_ptr<const base::MouseCursor> last_mouse_cursor_;
    std::unique_ptr<proto::desktop::ScreenList> last_screen_list_;
    int64_t update_interval_ = 40;

    base::Serializer serializer_;
    proto::internal::ServiceToDesktop outgoing_message_;
    proto::internal::DesktopToService incoming_message_;

    Q_DISABLE_COPY_MOVE(DesktopSessionIpc)
};

} // namespace host

#endif // HOST_DESKTOP_LINK_DESKTOP_SESSION_IPC_H
