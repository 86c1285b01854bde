#include "client/desktop/client_desktop.h"

#include "base/audio/audio_decoder.h"
#include "base/audio/audio_player.h"
#include "base/recording/webm_file_writer.h"
#include "base/recording/webm_video_encoder.h"
#include "base/codec/cursor_decoder.h"
#include "base/codec/video_decoder.h"
#include "base/codec/video_format_check.h"
#include "base/desktop/mouse_cursor.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "client/config.h"
#include "client/desktop/desktop_frame.h"
#include "client/session_state.h"
#include "proto/peer.pb.h"

#include <QTimer>

#include <mutex>

namespace client {

namespace {

constexpr uint32_t kWheelMask =
    proto::desktop::MouseEvent::WHEEL_UP | proto::desktop::MouseEvent::WHEEL_DOWN;

std::mutex g_clipboard_factory_lock;
DesktopClipboardFactory g_clipboard_factory;

bool isValidSide(int64_t value)
{
    return value >= 1 && value <= DesktopFrame::kMaxSide;
}

// What a decoded packet changed, inside the frame; the whole frame when it names no area.
QRegion changedRegion(const proto::desktop::VideoPacket& packet, const QSize& frame_size)
{
    const QRect frame_rect(QPoint(0, 0), frame_size);
    if (packet.dirty_rect_size() == 0)
        return frame_rect;

    QRegion region;
    for (const proto::desktop::Rect& rect : packet.dirty_rect())
        region += QRect(rect.x(), rect.y(), rect.width(), rect.height()).intersected(frame_rect);
    return region;
}

} // namespace

void ClientDesktop::PacketStats::add(uint64_t size)
{
    ++count;
    min = std::min(min, size);
    max = std::max(max, size);
    avg = static_cast<uint64_t>(static_cast<double>(avg) * 0.9 + static_cast<double>(size) * 0.1);
}

ClientDesktop::ClientDesktop(QObject* parent)
    : Client(parent)
{
    qRegisterMetaType<client::ClientDesktop::Metrics>();
    qRegisterMetaType<std::shared_ptr<base::Frame>>();
    qRegisterMetaType<std::shared_ptr<base::MouseCursor>>();
    LOG(INFO) << "Ctor";
}

ClientDesktop::~ClientDesktop()
{
    LOG(INFO) << "Dtor";

    webm_file_writer_.reset();
    webm_video_encoder_.reset();
    recording_timer_.clear();
    clipboard_monitor_.clear();
    audio_player_.reset();
    audio_decoder_.reset();
    cursor_decoder_.reset();
    video_decoder_.reset();
    desktop_frame_.reset();
}

// static
void ClientDesktop::setClipboardFactory(DesktopClipboardFactory factory)
{
    std::lock_guard<std::mutex> lock(g_clipboard_factory_lock);
    g_clipboard_factory = std::move(factory);
}

bool ClientDesktop::isDesktopManage() const
{
    return session_type_ == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
}

bool ClientDesktop::canSendInput() const
{
    return isDesktopManage() && !input_paused_;
}

void ClientDesktop::onSessionStarted()
{
    LOG(INFO) << "Desktop session started";
    session_start_time_ = std::chrono::steady_clock::now();
    started_ = true;

    session_type_ = sessionState()->config().session_type;
    LOG(INFO) << "Session type changed:"
              << static_cast<proto::peer::SessionType>(session_type_);

    // A reconnection reuses the monitor of the first start: a second one would send every
    // local clipboard change twice.
    if (!clipboard_monitor_)
    {
        DesktopClipboardFactory factory;
        {
            std::lock_guard<std::mutex> lock(g_clipboard_factory_lock);
            factory = g_clipboard_factory;
        }
        if (factory)
        {
            clipboard_monitor_ = factory(this);
            if (clipboard_monitor_)
            {
                connect(clipboard_monitor_, &DesktopClipboard::sig_clipboardEvent,
                        this, &ClientDesktop::onClipboardEvent);
                clipboard_monitor_->start();
            }
        }
    }

    audio_player_ = base::AudioPlayer::create();
}

void ClientDesktop::onSessionMessageReceived(const QByteArray& buffer)
{
    if (!incoming_message_.ParseFromArray(buffer.constData(), int(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from host";
        return;
    }

    if (incoming_message_.has_video_packet())
    {
        readVideoPacket(incoming_message_.video_packet());
        if (incoming_message_.has_cursor_shape())
            readCursorShape(incoming_message_.cursor_shape());
    }
    else if (incoming_message_.has_cursor_shape())
    {
        readCursorShape(incoming_message_.cursor_shape());
    }
    else if (incoming_message_.has_audio_packet())
    {
        readAudioPacket(incoming_message_.audio_packet());
    }
    else if (incoming_message_.has_cursor_position())
    {
        if (desktop_config_.flags() & proto::desktop::CURSOR_POSITION)
        {
            ++cursor_pos_count_;
            Q_EMIT sig_cursorPositionChanged(incoming_message_.cursor_position());
        }
        else
        {
            LOG(ERROR) << "Cursor position received not disabled in client";
        }
    }
    else if (incoming_message_.has_clipboard_event())
    {
        if (clipboard_monitor_)
        {
            if (isDesktopManage() && clipboard_enabled_)
            {
                ++read_clipboard_;
                if (pending_clipboard_)
                    ++dropped_clipboard_;
                pending_clipboard_ = incoming_message_.clipboard_event();
                if (!clipboard_timer_ || !clipboard_timer_->isActive())
                    injectHostClipboard();
            }
        }
        else
        {
            LOG(ERROR) << "Clipboard received not disabled in client";
        }
    }
    else if (incoming_message_.has_capabilities())
    {
        LOG(INFO) << "Capabilities received";
        Q_EMIT sig_capabilities(incoming_message_.capabilities());

        if (static_cast<uint32_t>(desktop_config_.video_encoding()) &
            incoming_message_.capabilities().video_encodings())
        {
            const proto::desktop::Config config = desktop_config_;
            setDesktopConfig(config);
        }
        else
        {
            LOG(ERROR) << "Current video encoding not supported";
            Q_EMIT sig_configRequired();
        }
    }
    else if (incoming_message_.has_extension())
    {
        readExtension(incoming_message_.extension());
    }
    else
    {
        LOG(ERROR) << "Unhandled message from host";
    }
}

void ClientDesktop::onSessionMessageWritten(size_t pending)
{
    input_paused_ = pending >= 2;
}

void ClientDesktop::readVideoPacket(const proto::desktop::VideoPacket& packet)
{
    if (packet.error_code() != proto::desktop::VIDEO_ERROR_CODE_OK)
    {
        LOG(ERROR) << "Video error detected:" << packet.error_code();
        Q_EMIT sig_frameError(packet.error_code());
        return;
    }

    if (packet.encoding() != video_encoding_)
    {
        LOG(INFO) << "Video encoding changed from:" << video_encoding_ << "to:"
                  << packet.encoding();
        video_decoder_ = base::VideoDecoder::create(packet.encoding());
        video_encoding_ = packet.encoding();
    }

    if (!video_decoder_)
    {
        LOG(ERROR) << "Video decoder not initialized";
        return;
    }

    if (packet.has_format())
    {
        const proto::desktop::VideoPacketFormat& format = packet.format();
        const int64_t video_width = format.video_rect().width();
        const int64_t video_height = format.video_rect().height();
        if (!isValidSide(video_width) || !isValidSide(video_height))
        {
            LOG(ERROR) << "Wrong video frame size:" << video_width << "x" << video_height;
            return;
        }

        int64_t screen_width = video_width;
        int64_t screen_height = video_height;
        if (format.has_screen_size())
        {
            screen_width = format.screen_size().width();
            screen_height = format.screen_size().height();
        }
        if (!isValidSide(screen_width) || !isValidSide(screen_height))
        {
            LOG(ERROR) << "Wrong screen size:" << screen_width << "x" << screen_height;
            return;
        }

        video_capturer_type_ = static_cast<int32_t>(format.capturer_type());
        LOG(INFO) << "New video size:" << video_width << "x" << video_height;
        LOG(INFO) << "New screen size:" << screen_width << "x" << screen_height;
        LOG(INFO) << "New video capturer:" << video_capturer_type_;

        desktop_frame_ =
            DesktopFrame::create(QSize(int(video_width), int(video_height)));

        Q_EMIT sig_frameChanged(QSize(int(screen_width), int(screen_height)), desktop_frame_);
    }

    if (!desktop_frame_)
    {
        LOG(ERROR) << "The desktop frame is not initialized";
        return;
    }

    bool decoded;
    if (DesktopFrame* frame = DesktopFrame::cast(desktop_frame_.get()))
    {
        DesktopFrame::Lock lock(*frame);
        decoded = video_decoder_->decode(packet, frame);
        if (decoded)
            frame->addChangedRegion(changedRegion(packet, frame->size()));
    }
    else
    {
        decoded = video_decoder_->decode(packet, desktop_frame_.get());
    }

    if (!decoded)
    {
        LOG(ERROR) << "The video packet could not be decoded";
        return;
    }

    fps_meter_.add(1);
    video_stats_.add(packet.ByteSizeLong());
    Q_EMIT sig_drawFrame();
}

void ClientDesktop::readCursorShape(const proto::desktop::CursorShape& cursor_shape)
{
    if (sessionState()->config().session_type != proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
    {
        LOG(ERROR) << "Cursor shape received not session type not desktop manage";
        return;
    }
    if (!(desktop_config_.flags() & proto::desktop::ENABLE_CURSOR_SHAPE))
    {
        LOG(ERROR) << "Cursor shape received not disabled in client";
        return;
    }

    ++cursor_shape_count_;
    if (!cursor_decoder_)
    {
        LOG(INFO) << "Cursor decoder initialization";
        cursor_decoder_ = std::make_unique<base::CursorDecoder>();
    }

    std::shared_ptr<base::MouseCursor> mouse_cursor = cursor_decoder_->decode(cursor_shape);
    if (mouse_cursor)
        Q_EMIT sig_mouseCursorChanged(std::move(mouse_cursor));
}

void ClientDesktop::readAudioPacket(const proto::desktop::AudioPacket& packet)
{
    if (webm_file_writer_)
        webm_file_writer_->addAudioPacket(packet);

    if (!audio_player_)
    {
        LOG(ERROR) << "Audio packet received but audio player not initialized";
        return;
    }

    if (packet.encoding() != audio_encoding_)
    {
        if (packet.encoding() != proto::desktop::AUDIO_ENCODING_OPUS)
        {
            LOG(WARNING) << "Unsupported audio encoding:" << packet.encoding();
            return;
        }
        audio_decoder_ = std::make_unique<base::AudioDecoder>();
        audio_encoding_ = packet.encoding();
        LOG(INFO) << "Audio encoding changed to:" << audio_encoding_;
    }

    if (!audio_decoder_)
    {
        LOG(INFO) << "Audio decoder not initialized now";
        return;
    }

    audio_stats_.add(packet.ByteSizeLong());

    std::unique_ptr<proto::desktop::AudioPacket> decoded = audio_decoder_->decode(packet);
    if (decoded)
        audio_player_->addPacket(std::move(decoded));
}

void ClientDesktop::readExtension(const proto::desktop::Extension& extension)
{
    const std::string& name = extension.name();
    const std::string& data = extension.data();

    if (name == "task_manager")
    {
        proto::task_manager::HostToClient message;
        if (!message.ParseFromString(data))
        {
            LOG(ERROR) << "Unable to parse task manager extension data";
            return;
        }
        Q_EMIT sig_taskManager(message);
    }
    else if (name == "select_screen")
    {
        proto::desktop::ScreenList screen_list;
        if (!screen_list.ParseFromString(data))
        {
            LOG(ERROR) << "Unable to parse select screen extension data";
            return;
        }

        // The tool bar makes a button per screen and a menu entry per resolution: the host
        // names far more than any computer has only to freeze the window.
        if (screen_list.screen_size() > kMaxScreens || screen_list.resolution_size() > kMaxResolutions)
        {
            LOG(ERROR) << "Screen list too long (screens:" << screen_list.screen_size()
                       << "resolutions:" << screen_list.resolution_size() << "), keeping the first"
                       << kMaxScreens << "screens and" << kMaxResolutions << "resolutions";
            if (screen_list.screen_size() > kMaxScreens)
            {
                screen_list.mutable_screen()->DeleteSubrange(kMaxScreens,
                                                             screen_list.screen_size() - kMaxScreens);
            }
            if (screen_list.resolution_size() > kMaxResolutions)
            {
                screen_list.mutable_resolution()->DeleteSubrange(
                    kMaxResolutions, screen_list.resolution_size() - kMaxResolutions);
            }
        }

        LOG(INFO) << "Screen list receive. Primary:" << screen_list.primary_screen()
                  << "Current:" << screen_list.current_screen();
        for (int i = 0; i < screen_list.screen_size(); ++i)
        {
            const proto::desktop::Screen& screen = screen_list.screen(i);
            LOG(INFO) << "Screen #" << i << ": id=" << screen.id()
                      << "title=" << screen.title()
                      << "dpi=" << QPoint(screen.dpi().x(), screen.dpi().y())
                      << "pos=" << QPoint(screen.position().x(), screen.position().y())
                      << "res=" << QSize(screen.resolution().width(),
                                         screen.resolution().height());
        }
        Q_EMIT sig_screenListChanged(screen_list);
    }
    else if (name == "screen_type")
    {
        proto::desktop::ScreenType screen_type;
        if (!screen_type.ParseFromString(data))
        {
            LOG(ERROR) << "Unable to parse screen type extension data";
            return;
        }
        LOG(INFO) << "Screen type received (type=" << screen_type.type()
                  << "name=" << screen_type.name() << ")";
        Q_EMIT sig_screenTypeChanged(screen_type);
    }
    else if (name == "system_info")
    {
        proto::system_info::SystemInfo system_info;
        if (!system_info.ParseFromString(data))
        {
            LOG(ERROR) << "Unable to parse system info extension data";
            return;
        }
        Q_EMIT sig_systemInfo(system_info);
    }
    else
    {
        LOG(ERROR) << "Unknown extension:" << name;
    }
}

void ClientDesktop::setDesktopConfig(const proto::desktop::Config& config)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "setDesktopConfig called";
    desktop_config_ = config;
    normalizeDesktopConfig(desktop_config_);

    if (!started_)
    {
        LOG(INFO) << "Session not started yet";
        return;
    }

    if (!(desktop_config_.flags() & proto::desktop::ENABLE_CURSOR_SHAPE))
    {
        LOG(INFO) << "Cursor shape disabled";
        cursor_decoder_.reset();
    }

    clipboard_enabled_ = (desktop_config_.flags() & proto::desktop::ENABLE_CLIPBOARD) != 0;
    LOG(INFO) << "Clipboard enabled:" << clipboard_enabled_;

    outgoing_message_.Clear();
    *outgoing_message_.mutable_config() = desktop_config_;
    LOG(INFO) << "Send new config to host";
    sendOutgoing();
}

void ClientDesktop::setCurrentScreen(const proto::desktop::Screen& screen)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Current screen changed:" << screen.id();
    sendExtension("select_screen", screen.SerializeAsString());
}

void ClientDesktop::setPreferredSize(int width, int height)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Preferred size changed:" << width << "x" << height;
    proto::desktop::Size size;
    size.set_width(width);
    size.set_height(height);
    sendExtension("preferred_size", size.SerializeAsString());
}

void ClientDesktop::setVideoPause(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Video pause changed:" << enable;
    if (enable)
    {
        ++video_pause_count_;
    }
    else
    {
        if (video_pause_count_ == 0)
            return;
        ++video_resume_count_;
    }

    proto::desktop::Pause pause;
    pause.set_enable(enable);
    sendExtension("video_pause", pause.SerializeAsString());
}

void ClientDesktop::setAudioPause(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Audio pause changed:" << enable;
    if (enable)
    {
        ++audio_pause_count_;
    }
    else
    {
        if (audio_pause_count_ == 0)
            return;
        ++audio_resume_count_;
    }

    proto::desktop::Pause pause;
    pause.set_enable(enable);
    sendExtension("audio_pause", pause.SerializeAsString());
}

void ClientDesktop::setVideoRecording(bool enable, const QString& file_path)
{
    DCHECK_ON_OWN_THREAD(this);
    proto::desktop::VideoRecording recording;

    if (enable)
    {
        LOG(INFO) << "Video recording enabled (file:" << file_path << ")";

        webm_file_writer_ = std::make_unique<base::WebmFileWriter>(
            file_path, sessionState()->config().computer_name);
        webm_video_encoder_ = std::make_unique<base::WebmVideoEncoder>();

        // One tick every 60 ms: a timer of an earlier start must not keep ticking beside it.
        if (recording_timer_)
        {
            recording_timer_->stop();
            recording_timer_->deleteLater();
        }
        QTimer* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &ClientDesktop::onRecordingTick);
        timer->start(kRecordingInterval);
        recording_timer_ = timer;

        recording.set_action(proto::desktop::VideoRecording::ACTION_STARTED);
    }
    else
    {
        LOG(INFO) << "Video recording disabled";
        if (recording_timer_)
        {
            recording_timer_->stop();
            recording_timer_->deleteLater();
            recording_timer_.clear();
        }
        webm_video_encoder_.reset();
        webm_file_writer_.reset();

        recording.set_action(proto::desktop::VideoRecording::ACTION_STOPPED);
    }

    sendExtension("video_recording", recording.SerializeAsString());
}

void ClientDesktop::onRecordingTick()
{
    if (!webm_video_encoder_ || !webm_file_writer_ || !desktop_frame_)
        return;

    // The recording holds no picture larger than a peer may announce.
    const QSize size = desktop_frame_->size();
    if (!base::isValidVideoFrameSize(size.width(), size.height()))
    {
        LOG(ERROR) << "Frame too large to record:" << size;
        return;
    }

    proto::desktop::VideoPacket packet;
    bool encoded;
    if (DesktopFrame* frame = DesktopFrame::cast(desktop_frame_.get()))
    {
        DesktopFrame::Lock lock(*frame);
        encoded = webm_video_encoder_->encode(*frame, &packet);
    }
    else
    {
        encoded = webm_video_encoder_->encode(*desktop_frame_, &packet);
    }

    if (encoded)
        webm_file_writer_->addVideoPacket(packet);
}

void ClientDesktop::onKeyEvent(const proto::desktop::KeyEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!canSendInput())
        return;

    ++send_key_;
    outgoing_message_.Clear();
    *outgoing_message_.mutable_key_event() = event;
    sendOutgoing();
}

void ClientDesktop::onTextEvent(const proto::desktop::TextEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!canSendInput())
        return;

    ++send_text_;
    outgoing_message_.Clear();
    *outgoing_message_.mutable_text_event() = event;
    sendOutgoing();
}

void ClientDesktop::onMouseEvent(const proto::desktop::MouseEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!canSendInput())
        return;

    const int32_t x = event.x();
    const int32_t y = event.y();
    const uint32_t mask = event.mask();

    // 64-bit differences: coordinates come from the window and may be anything.
    const int64_t dx = int64_t(x) - int64_t(last_mouse_x_);
    const int64_t dy = int64_t(y) - int64_t(last_mouse_y_);
    if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1 && mask == last_mouse_mask_)
    {
        ++drop_mouse_;
        return;
    }

    last_mouse_x_ = x;
    last_mouse_y_ = y;
    // Wheel bits are never remembered, so a wheel event is never dropped.
    last_mouse_mask_ = mask & ~kWheelMask;
    ++send_mouse_;

    outgoing_message_.Clear();
    *outgoing_message_.mutable_mouse_event() = event;
    sendOutgoing();
}

void ClientDesktop::injectHostClipboard()
{
    if (!pending_clipboard_)
    {
        // Quiet for a whole interval: a flood, if there was one, is over.
        if (dropped_clipboard_ > 0)
        {
            LOG(ERROR) << "The host's clipboard changed faster than it can be taken:" << dropped_clipboard_
                         << "contents were dropped, the latest was kept";
            dropped_clipboard_ = 0;
        }
        return;
    }

    if (clipboard_monitor_)
        clipboard_monitor_->injectClipboardEvent(*pending_clipboard_);
    pending_clipboard_.reset();

    if (!clipboard_timer_)
    {
        clipboard_timer_ = new QTimer(this);
        clipboard_timer_->setSingleShot(true);
        clipboard_timer_->setInterval(kClipboardInterval);
        connect(clipboard_timer_, &QTimer::timeout, this, &ClientDesktop::injectHostClipboard);
    }
    clipboard_timer_->start();
}

void ClientDesktop::onClipboardEvent(const proto::desktop::ClipboardEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!canSendInput() || !clipboard_enabled_)
        return;

    ++send_clipboard_;
    outgoing_message_.Clear();
    *outgoing_message_.mutable_clipboard_event() = event;
    sendOutgoing();
}

void ClientDesktop::onPowerControl(proto::desktop::PowerControl::Action action)
{
    DCHECK_ON_OWN_THREAD(this);
    if (sessionState()->config().session_type != proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
    {
        LOG(INFO) << "Power control supported only for desktop manage session";
        return;
    }

    proto::desktop::PowerControl power_control;
    power_control.set_action(action);
    sendExtension("power_control", power_control.SerializeAsString());
}

void ClientDesktop::onRemoteUpdate()
{
    DCHECK_ON_OWN_THREAD(this);
    sendExtension("remote_update", std::string());
}

void ClientDesktop::onSystemInfoRequest(const proto::system_info::SystemInfoRequest& request)
{
    DCHECK_ON_OWN_THREAD(this);
    sendExtension("system_info", request.SerializeAsString());
}

void ClientDesktop::onTaskManager(const proto::task_manager::ClientToHost& message)
{
    DCHECK_ON_OWN_THREAD(this);
    sendExtension("task_manager", message.SerializeAsString());
}

void ClientDesktop::onMetricsRequest()
{
    DCHECK_ON_OWN_THREAD(this);
    const auto now = std::chrono::steady_clock::now();
    const int32_t fps = fps_meter_.rate(now);

    Metrics metrics;
    metrics.duration =
        std::chrono::duration_cast<std::chrono::seconds>(now - session_start_time_);
    metrics.total_rx = totalRx();
    metrics.total_tx = totalTx();
    metrics.speed_rx = speedRx();
    metrics.speed_tx = speedTx();

    metrics.video_packet_count = int64_t(video_stats_.count);
    metrics.video_pause_count = int64_t(video_pause_count_);
    metrics.video_resume_count = int64_t(video_resume_count_);
    metrics.min_video_packet = video_stats_.count ? int64_t(video_stats_.min) : 0;
    metrics.max_video_packet = int64_t(video_stats_.max);
    metrics.avg_video_packet = int64_t(video_stats_.avg);

    metrics.audio_packet_count = int64_t(audio_stats_.count);
    metrics.audio_pause_count = int64_t(audio_pause_count_);
    metrics.audio_resume_count = int64_t(audio_resume_count_);
    metrics.min_audio_packet = audio_stats_.count ? int64_t(audio_stats_.min) : 0;
    metrics.max_audio_packet = int64_t(audio_stats_.max);
    metrics.avg_audio_packet = int64_t(audio_stats_.avg);

    metrics.video_capturer = video_capturer_type_;
    metrics.fps = fps;
    metrics.send_mouse = send_mouse_;
    metrics.drop_mouse = drop_mouse_;
    metrics.send_key = send_key_;
    metrics.send_text = send_text_;
    metrics.read_clipboard = read_clipboard_;
    metrics.send_clipboard = send_clipboard_;
    metrics.cursor_shape_count = cursor_shape_count_;
    metrics.cursor_pos_count = cursor_pos_count_;

    if (cursor_decoder_)
    {
        metrics.cursor_cached = cursor_decoder_->cachedCursors();
        metrics.cursor_taken_from_cache = cursor_decoder_->takenCursorsFromCache();
    }

    Q_EMIT sig_metrics(metrics);
}

void ClientDesktop::sendExtension(const char* name, const std::string& data)
{
    outgoing_message_.Clear();
    proto::desktop::Extension* extension = outgoing_message_.mutable_extension();
    extension->set_name(name);
    extension->set_data(data);
    sendOutgoing();
}

void ClientDesktop::sendOutgoing()
{
    sendMessage(serializer_.serialize(outgoing_message_));
}

} // namespace client
