// The desktop agent: the body of the process that the service starts in a user's session. It
// connects to the service's socket, obeys the service's messages and answers with its own:
// while enabled it owns the screen capturer, the shared-memory factory of the frame blocks,
// the audio capturer, the clipboard monitor and the input injector, and it paces the captures
// (one capture per interval, counted from the start of the previous one, and one frame sent
// per request of the service: a capture that finds nothing to send is repeated by itself). A
// capturer that hears of changes (the X server's damage notices) wakes a waiting capture at
// once when the last frame sent began at least an interval ago, and otherwise as soon as the
// interval after it has passed, so a change on a still screen is not left waiting for the
// next poll while continuous change keeps its pace. The pipe closing ends the process.
// Threading: the main thread (asio dispatcher) holds the agent and everything it owns; a UI
// thread owns a message window; audio and clipboard run on threads of their own.

#ifndef HOST_AGENT_DESKTOP_SESSION_AGENT_H
#define HOST_AGENT_DESKTOP_SESSION_AGENT_H

#include "base/desktop/screen_capturer.h"
#include "base/serializer.h"
#include "proto/internal_desktop.pb.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <memory>

namespace base {
class AudioCapturerWrapper;
class IpcChannel;
class MessageWindow;
class ScreenCapturerWrapper;
class SharedMemoryFactory;
class Thread;
} // namespace base

namespace common {
class ClipboardMonitor;
} // namespace common

namespace host {

class InputInjector;

class DesktopSessionAgent final : public QObject
{
    Q_OBJECT

public:
    explicit DesktopSessionAgent(QObject* parent = nullptr);
    ~DesktopSessionAgent() final;

public Q_SLOTS:
    // Connects to the service's agent link; false when it cannot, and the agent has no work.
    bool start(const QString& channel_id);

private Q_SLOTS:
    void onBeforeThreadRunning();
    void onAfterThreadRunning();
    void onSharedMemoryCreate(int id);
    void onSharedMemoryDestroy(int id);
    void onScreenListChanged(const base::ScreenCapturer::ScreenList& list,
                             base::ScreenCapturer::ScreenId current);
    void onCursorPositionChanged(const QPoint& position);
    void onScreenTypeChanged(base::ScreenCapturer::ScreenType type, const QString& name);
    void onIpcDisconnected();
    void onIpcMessageReceived(const QByteArray& buffer);
    void onClipboardEvent(const proto::desktop::ClipboardEvent& event);

private:
    void onCaptureScreen();
    void scheduleNextCapture(int64_t update_interval);
    void watchChanges();
    void onChangeNotice();
    void captureChange();
    void setEnabled(bool enable);
    void configure(const proto::internal::Configure& configure);
    void logoff();
    void lock();
    void sendOutgoing();

    bool enabled_ = false;
    std::unique_ptr<base::Thread> ui_thread_;
    std::unique_ptr<base::MessageWindow> message_window_;
    base::IpcChannel* channel_ = nullptr;
    QPointer<common::ClipboardMonitor> clipboard_monitor_;
    QPointer<InputInjector> input_injector_;
    QPointer<base::SharedMemoryFactory> shared_memory_factory_;
    QPointer<base::ScreenCapturerWrapper> screen_capturer_;
    QPointer<base::AudioCapturerWrapper> audio_capturer_;

    QTimer capture_timer_;
    int64_t update_interval_ = 40;
    std::chrono::steady_clock::time_point capture_start_time_;
    // The start of the last capture that sent something: the pace of continuous change.
    std::chrono::steady_clock::time_point last_frame_start_time_;
    // Watches the capturer's change descriptor between captures (a capture may replace it).
    std::unique_ptr<QSocketNotifier> change_notifier_;
    base::ScreenCapturer::Type preferred_video_capturer_ = base::ScreenCapturer::Type::DEFAULT;
    bool lock_at_disconnect_ = false;
    bool clear_clipboard_ = false;

    proto::internal::ServiceToDesktop incoming_message_;
    base::Serializer serializer_;
    proto::internal::DesktopToService outgoing_message_;

    Q_DISABLE_COPY_MOVE(DesktopSessionAgent)
};

} // namespace host

#endif // HOST_AGENT_DESKTOP_SESSION_AGENT_H
