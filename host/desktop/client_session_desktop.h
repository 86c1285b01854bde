// The host side of one desktop connection (desktop manage or desktop view). It announces what
// the host can do, takes the client's configuration (which picks the video, audio and cursor
// encoders), encodes the frames, cursors and sound the desktop session manager captures, and
// passes the client's input and clipboard content back to the manager. It neither captures nor
// injects anything itself: its signals go to the manager's slots and the manager's signals to
// its slots, all queued.
//
// Its parts: DesktopMessageReader parses and checks the client's messages and calls the session
// back as its DesktopMessageSink; DesktopFlowControl decides the flow-control steps, which the
// session applies; RefinementSchedule says when a still picture is sharpened; DesktopViewerGroup
// shares one encoder among the viewers of a screen, and DesktopViewerSeat holds the session's
// role there; DesktopExtensionHandler serves the extensions that act on the computer.
//
// Flow control: once a second it reads how many messages wait in its channel's write queue
// and steps the shared capture rate, the opus bitrate and a forced frame size down or up; in a
// critical overflow it drops frames and audio until the queue has drained.
//
// Extensions: named requests with payloads of their own (screen choice, preferred size,
// pauses, power control, recording notices) and the host's notices of screen list and type.
//
// Threading: lives on its client session's thread; every operation runs there.

#ifndef HOST_DESKTOP_CLIENT_SESSION_DESKTOP_H
#define HOST_DESKTOP_CLIENT_SESSION_DESKTOP_H

#include "base/codec/video_encoder.h"
#include "base/serializer.h"
#include "host/client_session.h"
#include "host/desktop/desktop_extension_handler.h"
#include "host/desktop/desktop_extensions.h"
#include "host/desktop/desktop_flow_control.h"
#include "host/desktop/desktop_message_reader.h"
#include "host/desktop/desktop_viewer_seat.h"
#include "host/desktop_link/desktop_session.h"
#include "host/desktop/refinement_schedule.h"
#include "proto/desktop.pb.h"
#include "proto/internal_desktop.pb.h"
#include "proto/task_manager.pb.h"

#include <QMutex>
#include <QPointer>
#include <QRegion>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace base {
class AudioEncoder;
class CursorEncoder;
class Frame;
class FrameScaler;
class MouseCursor;
class TcpChannel;
class VideoEncoder;
} // namespace base

namespace host {


class StatCounter;

class ClientSessionDesktop final : public ClientSession, private DesktopMessageSink
{
    Q_OBJECT

public:
    explicit ClientSessionDesktop(base::TcpChannel* channel);
    ~ClientSessionDesktop() final;

    // Extensions accepted from each session type, as announced in the capabilities.
    static constexpr const char* kManageExtensions = kManageExtensionList;
    static constexpr const char* kViewExtensions = kViewExtensionList;

    // The client's desktop settings. The user session reads them from its own thread: they
    // are copied under a lock.
    DesktopSession::Config desktopConfig() const;
    bool isDisableFontSmoothing() const { return desktopConfig().disable_font_smoothing; }
    bool isDisableWallpaper() const { return desktopConfig().disable_wallpaper; }
    bool isDisableEffects() const { return desktopConfig().disable_effects; }
    bool isBlockInput() const { return desktopConfig().block_input; }
    bool isLockAtDisconnect() const { return desktopConfig().lock_at_disconnect; }
    bool isClearClipboard() const { return desktopConfig().clear_clipboard; }
    bool isCursorPosition() const { return desktopConfig().cursor_position; }

    // Flow-control state, for the owner's diagnostics and for tests.
    QSize preferredSize() const { return preferred_size_; }
    QSize forcedSize() const { return forced_size_; }
    bool isCriticalOverflow() const { return flow_.isCritical(); }
    int maxFpsCap() const { return flow_.maxFpsCap(); }
    bool isVideoPaused() const { return video_paused_; }
    bool isAudioPaused() const { return audio_paused_; }
    const StatCounter* statCounter() const { return stat_counter_; }
    // True while a lossy picture waits for (more) sharpening passes.
    bool isRefinementPending() const { return refinement_.isPending(); }

    // The screen this session shows (its desktop session manager), set once it is joined to
    // one. Sessions of one screen whose streams are alike share one video encoder
    // (DesktopViewerGroup); a session without a screen encodes on its own.
    void setScreen(const void* screen) { screen_ = screen; }
    // Whether the session encodes its pictures itself (alone or for its group) and how many
    // viewers its group has (0 outside a group); for tests.
    bool hasVideoEncoder() const { return video_encoder_ != nullptr; }
    int groupViewers() const { return seat_.viewers(); }

    // Maps a point of the frame sent to the client back onto the captured frame: before any
    // frame has been scaled the factors count as 100 %; the result lies inside |source_size|
    // when that is known.
    static QPoint mapToSource(int x, int y, double scale_x, double scale_y,
                              const QSize& source_size);

Q_SIGNALS:
    void sig_control(proto::internal::DesktopControl::Action action);
    void sig_selectScreen(const proto::desktop::Screen& screen);
    void sig_captureScreen();
    void sig_captureFpsChanged(int fps);
    void sig_injectKeyEvent(const proto::desktop::KeyEvent& event);
    void sig_injectTextEvent(const proto::desktop::TextEvent& event);
    void sig_injectMouseEvent(const proto::desktop::MouseEvent& event);
    void sig_injectTouchEvent(const proto::desktop::TouchEvent& event);
    void sig_injectClipboardEvent(const proto::desktop::ClipboardEvent& event);

public Q_SLOTS:
    // One capture result; either may be null. Both are shared with other sessions and never
    // changed here.
    void encodeScreen(std::shared_ptr<const base::Frame> frame,
                      std::shared_ptr<const base::MouseCursor> mouse_cursor);
    // The same, for captures that arrive faster than the encoder takes them: captures waiting
    // behind one another on this thread are encoded once, the newest frame with the changes of
    // all of them and the newest cursor.
    void receiveScreen(std::shared_ptr<const base::Frame> frame,
                       std::shared_ptr<const base::MouseCursor> mouse_cursor);
    void encodeAudio(const proto::desktop::AudioPacket& audio_packet);
    void setVideoErrorCode(proto::desktop::VideoErrorCode error_code);
    void sendCursorPosition(const proto::desktop::CursorPosition& cursor_position);
    void sendClipboardEvent(const proto::desktop::ClipboardEvent& event);
    void sendScreenList(const proto::desktop::ScreenList& list);
    void sendScreenType(const proto::desktop::ScreenType& type);
    void onTaskManagerMessage(const proto::task_manager::HostToClient& message);

protected:
    void onStarted() final;
    void onReceived(const QByteArray& buffer) final;

private Q_SLOTS:
    void onOverflowCheck();
    void onRefinement();
    void encodeReceived();

private:
    // Tests and the fuzzer drive a session without a connection.
    friend struct ClientSessionDesktopAccess;
    friend class DesktopViewerGroup;

    // The video encoder of |config|, null (logged) for an encoding or format it cannot make.
    static std::unique_ptr<base::VideoEncoder> makeVideoEncoder(const proto::desktop::Config& config);
    // Joins the group of the current screen, stream settings and |target| size, leaving the one
    // the session was in when that differs. A leader keeps its encoder when it was alone.
    void updateGroup(const QSize& target);
    // Leaves the group; a leader drops its encoder and any sharpening still due.
    void leaveGroup();
    // The group's calls, on this session's thread; |group_id| tells a call from a group the
    // session has since left.
    void startLeading(uint64_t group_id);
    void sendWholePicture(uint64_t group_id);
    void sendPublished(uint64_t group_id, const QByteArray& message, bool whole);
    // Sends the video message the leader has built, and passes its bytes to the group.
    void sendAndPublishVideo(bool whole);

    void readConfig(const proto::desktop::Config& config);
    void readPreferredSizeExtension(const std::string& data) { reader_.readPreferredSize(data); }

    // DesktopMessageSink: the client's messages, checked by |reader_|.
    void onMouseEvent(const proto::desktop::MouseEvent& event) final;
    void onKeyEvent(const proto::desktop::KeyEvent& event) final;
    void onTouchEvent(const proto::desktop::TouchEvent& event) final;
    void onTextEvent(const proto::desktop::TextEvent& event) final;
    void onClipboardEvent(const proto::desktop::ClipboardEvent& event) final;
    void onConfig(const proto::desktop::Config& config) final { readConfig(config); }
    void onTaskManagerRequest(const proto::task_manager::ClientToHost& request) final
    {
        extensions_.onTaskManagerRequest(request);
    }
    void onSelectScreen(const proto::desktop::Screen& screen) final;
    void onPreferredSize(const QSize& size) final;
    void onVideoPause(bool paused) final;
    void onAudioPause(bool paused) final;
    void onPowerControl(proto::desktop::PowerControl::Action action) final { extensions_.onPowerControl(action); }
    void onRemoteUpdate() final { extensions_.onRemoteUpdate(); }
    void onSystemInfoRequest(const proto::system_info::SystemInfoRequest& request) final
    {
        extensions_.onSystemInfoRequest(request);
    }
    void onVideoRecording(bool started) final;

    // The flow control's steps, as DesktopFlowControl decides them.
    void downgradeQuality();
    void upgradeQuality();
    void applyQuality(const DesktopFlowControl::Quality& now,
                      const DesktopFlowControl::Quality& next);
    void changeForcedSize(const QSize& size);
    void changeBitrate(int bitrate);
    int currentFps() const;
    size_t pendingMessages() const;
    // Replaces the channel's queue length (tests).
    std::function<size_t()> pending_for_testing_;

    bool isManage() const { return session_type_ == proto::peer::SESSION_TYPE_DESKTOP_MANAGE; }
    void sendOutgoing();
    void sendExtension(const char* name, const std::string& data);
    // The size frames are sent at, from the source size, the client's preferred size and the
    // flow control's forced size.
    QSize targetSize() const;
    // The same without the forced size.
    QSize unforcedTargetSize() const;
    // Keeps the mouse mapping's factors for frames of |source| sent at |target|.
    void updateScaleFactors(const QSize& source, const QSize& target);
    // Completes a packet's format (when the encoder gave it one) with what the client needs
    // to know of the captured |frame|.
    static void completeFormat(const base::Frame& frame, const QSize& video_size,
                               proto::desktop::VideoPacket* packet);

    std::unique_ptr<base::FrameScaler> frame_scaler_;
    std::unique_ptr<base::VideoEncoder> video_encoder_;
    // The configured stream settings (codec, pixel format, level, chroma), from which a video
    // encoder is made; empty until a configuration named a supported encoding.
    proto::desktop::Config stream_config_;
    bool video_configured_ = false;
    // The screen (set from the manager's thread before the session is used) and the session's
    // seat among the viewers of that screen.
    std::atomic<const void*> screen_{ nullptr };
    DesktopViewerSeat seat_{ this };
    // The newest capture, from which a new leader starts or a whole picture is made.
    std::shared_ptr<const base::Frame> newest_frame_;
    // The format of the last picture that carried one: a whole picture made for a viewer that
    // joined carries it again, so that its client can set its decoder up.
    proto::desktop::VideoPacketFormat last_format_;
    bool has_last_format_ = false;
    // Set while a whole picture for a viewer that joined is encoded.
    bool format_for_joiner_ = false;
    std::unique_ptr<base::CursorEncoder> cursor_encoder_;
    std::unique_ptr<base::AudioEncoder> audio_encoder_;

    mutable QMutex config_mutex_;
    // Guarded by |config_mutex_|.
    DesktopSession::Config desktop_config_ { true, true, true, false, false, true, false };

    QSize source_size_{ -1, -1 };
    QSize preferred_size_{ -1, -1 };
    QSize forced_size_{ -1, -1 };
    bool video_paused_ = false;
    bool audio_paused_ = false;

    // The scaler's mode (source and target of the last frame scaled) and its factors in
    // percent; 0 until the current scaler has scaled a frame.
    QSize scaled_source_size_{ -1, -1 };
    QSize scaled_target_size_{ -1, -1 };
    double scale_x_ = 0;
    double scale_y_ = 0;

    // Captures received and not yet encoded (receiveScreen): the newest frame, the changes since
    // the last one encoded, the newest cursor, and whether their encoding is already queued.
    std::shared_ptr<const base::Frame> received_frame_;
    QRegion received_region_;
    std::shared_ptr<const base::MouseCursor> received_cursor_;
    bool encode_received_queued_ = false;

    // Sharpening of a still picture.
    RefinementSchedule refinement_;

    QPointer<QTimer> overflow_timer_;
    DesktopFlowControl flow_;
    // The newest frame dropped in a critical overflow. Its changes never reached the client,
    // and a still screen brings no frame that would carry them: once the queue has drained it
    // is sent whole.
    std::shared_ptr<const base::Frame> dropped_frame_;
    // The same for the newest cursor shape.
    std::shared_ptr<const base::MouseCursor> dropped_cursor_;
    // The capabilities open the session: a picture error that comes before them (the stand-in
    // answers while the agent starts) waits for them; VIDEO_ERROR_CODE_OK when none waits.
    bool capabilities_sent_ = false;
    proto::desktop::VideoErrorCode held_video_error_ = proto::desktop::VIDEO_ERROR_CODE_OK;
    // The bitrate last given to the audio encoder.
    int audio_bitrate_ = DesktopFlowControl::kBitrateHigh;

    proto::peer::SessionType session_type_;
    QPointer<base::TcpChannel> channel_;
    // Power control, the remote update, the system information and the task manager.
    DesktopExtensionHandler extensions_;

    DesktopMessageReader reader_;
    base::Serializer serializer_;
    proto::desktop::HostToClient outgoing_message_;
    StatCounter* stat_counter_;

    Q_DISABLE_COPY_MOVE(ClientSessionDesktop)
};

} // namespace host

#endif // HOST_DESKTOP_CLIENT_SESSION_DESKTOP_H
