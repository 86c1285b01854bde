// The session object of the two desktop session types (manage: see and control the host; view:
// only watch). Reads every HostToClient message (video into the shared frame, cursor shapes and
// positions, audio, clipboard, capabilities, extensions), builds every ClientToHost message
// (input, configuration, extensions), keeps the session's counters for the statistics dialog
// and records the session to WebM on request.
//
// Window contract (all signals queued to the GUI thread, in this order per video packet):
//   sig_frameChanged(screen size, frame)  a packet carried a format: a new frame replaces the
//                                          old one (a client::DesktopFrame; read it only under
//                                          DesktopFrame::Lock);
//   sig_drawFrame()                       the frame holds a newly decoded picture.
// The window calls setDesktopConfig() once before the session starts (nothing is sent then);
// the host's capabilities make the session send it.
//
// Threading: lives on the session thread like every client; slots are invoked queued.

#ifndef CLIENT_DESKTOP_CLIENT_DESKTOP_H
#define CLIENT_DESKTOP_CLIENT_DESKTOP_H

#include "base/serializer.h"
#include "client/client.h"
#include "client/desktop/desktop_clipboard.h"
#include "client/rate_meter.h"
#include "proto/desktop.pb.h"
#include "proto/system_info.pb.h"
#include "proto/task_manager.pb.h"

#include <QPointer>
#include <QSize>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

class QTimer;

namespace base {
class AudioDecoder;
class AudioPlayer;
class CursorDecoder;
class Frame;
class MouseCursor;
class VideoDecoder;
class WebmFileWriter;
class WebmVideoEncoder;
} // namespace base

namespace client {

class ClientDesktop final : public Client
{
    Q_OBJECT

public:
    struct Metrics
    {
        std::chrono::seconds duration{ 0 };
        int64_t total_rx = 0;
        int64_t total_tx = 0;
        int32_t speed_rx = 0;
        int32_t speed_tx = 0;
        int64_t video_packet_count = 0;
        int64_t video_pause_count = 0;
        int64_t video_resume_count = 0;
        int64_t min_video_packet = 0;
        int64_t max_video_packet = 0;
        int64_t avg_video_packet = 0;
        int64_t audio_packet_count = 0;
        int64_t audio_pause_count = 0;
        int64_t audio_resume_count = 0;
        int64_t min_audio_packet = 0;
        int64_t max_audio_packet = 0;
        int64_t avg_audio_packet = 0;
        int32_t video_capturer = 0;
        int32_t fps = 0;
        int32_t send_mouse = 0;
        int32_t drop_mouse = 0;
        int32_t send_key = 0;
        int32_t send_text = 0;
        int32_t read_clipboard = 0;
        int32_t send_clipboard = 0;
        int32_t cursor_shape_count = 0;
        int32_t cursor_pos_count = 0;
        int32_t cursor_cached = 0;
        int32_t cursor_taken_from_cache = 0;
    };

    explicit ClientDesktop(QObject* parent = nullptr);
    ~ClientDesktop() final;

    // The clipboard used by every desktop session made afterwards; none by default.
    static void setClipboardFactory(DesktopClipboardFactory factory);

    // Interval of the recording encoder.
    static constexpr std::chrono::milliseconds kRecordingInterval{ 60 };

    // A host's screen list is cut to this many screens and resolutions (the current screen's
    // choices) before anything is built from it; the surplus is logged once per list.
    static constexpr int kMaxScreens = 64;
    // The host's clipboard goes into the local one at most once in this time; what arrives in
    // between is kept as the latest content only (the clipboard holds one content anyway), so
    // a host that floods the clipboard costs one content of memory.
    static constexpr std::chrono::milliseconds kClipboardInterval { 100 };
    static constexpr int kMaxResolutions = 256;

Q_SIGNALS:
    void sig_configRequired();
    void sig_capabilities(const proto::desktop::Capabilities& capabilities);
    void sig_screenListChanged(const proto::desktop::ScreenList& screen_list);
    void sig_screenTypeChanged(const proto::desktop::ScreenType& screen_type);
    void sig_cursorPositionChanged(const proto::desktop::CursorPosition& cursor_position);
    void sig_systemInfo(const proto::system_info::SystemInfo& system_info);
    void sig_taskManager(const proto::task_manager::HostToClient& message);
    void sig_metrics(const client::ClientDesktop::Metrics& metrics);
    void sig_frameError(proto::desktop::VideoErrorCode error_code);
    void sig_frameChanged(const QSize& screen_size, std::shared_ptr<base::Frame> frame);
    void sig_drawFrame();
    void sig_mouseCursorChanged(std::shared_ptr<base::MouseCursor> mouse_cursor);

public Q_SLOTS:
    void setDesktopConfig(const proto::desktop::Config& config);
    void setCurrentScreen(const proto::desktop::Screen& screen);
    void setPreferredSize(int width, int height);
    void setVideoPause(bool enable);
    void setAudioPause(bool enable);
    void setVideoRecording(bool enable, const QString& file_path);
    void onKeyEvent(const proto::desktop::KeyEvent& event);
    void onTextEvent(const proto::desktop::TextEvent& event);
    void onMouseEvent(const proto::desktop::MouseEvent& event);
    void onPowerControl(proto::desktop::PowerControl::Action action);
    void onRemoteUpdate();
    void onSystemInfoRequest(const proto::system_info::SystemInfoRequest& request);
    void onTaskManager(const proto::task_manager::ClientToHost& message);
    void onMetricsRequest();

protected:
    void onSessionStarted() final;
    void onSessionMessageReceived(const QByteArray& buffer) final;
    void onSessionMessageWritten(size_t pending) final;

private Q_SLOTS:
    void onClipboardEvent(const proto::desktop::ClipboardEvent& event);

private:
    friend class ClientDesktopTestPeer;

    struct PacketStats
    {
        uint64_t count = 0;
        uint64_t min = std::numeric_limits<uint64_t>::max();
        uint64_t max = 0;
        uint64_t avg = 0;

        void add(uint64_t size);
    };

    bool isDesktopManage() const;
    bool canSendInput() const;
    void readVideoPacket(const proto::desktop::VideoPacket& packet);
    void readCursorShape(const proto::desktop::CursorShape& cursor_shape);
    void readAudioPacket(const proto::desktop::AudioPacket& packet);
    void readExtension(const proto::desktop::Extension& extension);
    void sendExtension(const char* name, const std::string& data);
    void sendOutgoing();
    void onRecordingTick();
    // Puts the latest content from the host into the local clipboard and holds the next one
    // back for kClipboardInterval.
    void injectHostClipboard();

    bool started_ = false;
    std::shared_ptr<base::Frame> desktop_frame_;
    proto::desktop::Config desktop_config_;
    proto::desktop::HostToClient incoming_message_;
    base::Serializer serializer_;
    proto::desktop::ClientToHost outgoing_message_;

    proto::desktop::VideoEncoding video_encoding_ = proto::desktop::VIDEO_ENCODING_UNKNOWN;
    proto::desktop::AudioEncoding audio_encoding_ = proto::desktop::AUDIO_ENCODING_UNKNOWN;
    std::unique_ptr<base::VideoDecoder> video_decoder_;
    std::unique_ptr<base::CursorDecoder> cursor_decoder_;
    std::unique_ptr<base::AudioDecoder> audio_decoder_;
    std::unique_ptr<base::AudioPlayer> audio_player_;
    QPointer<DesktopClipboard> clipboard_monitor_;
    std::optional<proto::desktop::ClipboardEvent> pending_clipboard_;
    QPointer<QTimer> clipboard_timer_;
    // Contents replaced by a later one before they went into the clipboard, in this flood.
    int64_t dropped_clipboard_ = 0;

    uint32_t session_type_ = 0;
    bool clipboard_enabled_ = false;
    bool input_paused_ = false;
    int32_t last_mouse_x_ = 0;
    int32_t last_mouse_y_ = 0;
    uint32_t last_mouse_mask_ = 0;

    // Metrics.
    std::chrono::steady_clock::time_point session_start_time_;
    RateMeter fps_meter_;
    PacketStats video_stats_;
    PacketStats audio_stats_;
    uint64_t video_pause_count_ = 0;
    uint64_t video_resume_count_ = 0;
    uint64_t audio_pause_count_ = 0;
    uint64_t audio_resume_count_ = 0;
    int32_t video_capturer_type_ = 0;
    int32_t send_mouse_ = 0;
    int32_t drop_mouse_ = 0;
    int32_t send_key_ = 0;
    int32_t send_text_ = 0;
    int32_t read_clipboard_ = 0;
    int32_t send_clipboard_ = 0;
    int32_t cursor_shape_count_ = 0;
    int32_t cursor_pos_count_ = 0;

    // Recording.
    std::unique_ptr<base::WebmFileWriter> webm_file_writer_;
    std::unique_ptr<base::WebmVideoEncoder> webm_video_encoder_;
    QPointer<QTimer> recording_timer_;

    Q_DISABLE_COPY_MOVE(ClientDesktop)
};

} // namespace client

Q_DECLARE_METATYPE(client::ClientDesktop::Metrics)

#endif // CLIENT_DESKTOP_CLIENT_DESKTOP_H
