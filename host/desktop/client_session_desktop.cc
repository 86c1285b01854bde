// Past 800 lines on purpose: what is left all acts on one session's encoders and sizes.
#include "host/desktop/client_session_desktop.h"

#include "base/audio/audio_encoder.h"
#include "base/codec/cursor_encoder.h"
#include "base/codec/frame_scaler.h"
#include "base/codec/video_codecs.h"
#include "base/codec/video_encoder.h"
#include "base/desktop/frame.h"
#include "base/desktop/mouse_cursor.h"
#include "base/logging.h"
#include "base/net/tcp_channel.h"
#include "base/sequence_checker.h"
#include "host/capture_fps.h"
#include "host/desktop/desktop_viewer_group.h"
#include "host/desktop/stat_counter.h"

#include <QTimer>

#include <algorithm>
#include <utility>
#include <cmath>
#include <limits>

namespace host {

namespace {

constexpr uint32_t kSupportedAudioEncodings = proto::desktop::AUDIO_ENCODING_OPUS;

// Another description of a captured frame's pixels, with an updated region of its own: the
// frame scaler marks the whole picture as changed on a mode change, and the captured frame is
// shared with other sessions and must not change.
class FrameView final : public base::Frame
{
public:
    explicit FrameView(const base::Frame& source)
        : base::Frame(source.size(), source.format(), source.stride(), source.frameData(),
                      source.sharedMemory())
    {
        copyFrameInfoFrom(source);
    }
};

// A frame's pixels with other changes: it keeps the frame it shows alive.
class ChangedFrame final : public base::Frame
{
public:
    ChangedFrame(std::shared_ptr<const base::Frame> source, const QRegion& changes)
        : base::Frame(source->size(), source->format(), source->stride(), source->frameData(),
                      source->sharedMemory()),
          source_(std::move(source))
    {
        copyFrameInfoFrom(*source_);
        *updatedRegion() = changes;
    }

private:
    std::shared_ptr<const base::Frame> source_;
};

QString audioEncodingName(proto::desktop::AudioEncoding encoding)
{
    const std::string& name = proto::desktop::AudioEncoding_Name(encoding);
    if (name.empty())
        return QStringLiteral("proto::desktop::AudioEncoding(UNKNOWN)");
    return QString::fromStdString(name);
}


bool hasSize(const QSize& size)
{
    return size.width() >= 1 && size.height() >= 1;
}

} // namespace

ClientSessionDesktop::ClientSessionDesktop(base::TcpChannel* channel)
    : ClientSession(channel),
      refinement_(this, [this]() { onRefinement(); }),
      session_type_(channel ? static_cast<proto::peer::SessionType>(channel->peerSessionType())
                            : proto::peer::SESSION_TYPE_UNKNOWN),
      channel_(channel),
      extensions_(
          this, [this](const char* name, const std::string& data) { sendExtension(name, data); },
          [this](proto::internal::DesktopControl::Action action) { Q_EMIT sig_control(action); }),
      reader_(isManage(), this),
      stat_counter_(new StatCounter(id(), this))
{
    qRegisterMetaType<std::shared_ptr<const base::Frame>>("std::shared_ptr<const base::Frame>");
    qRegisterMetaType<std::shared_ptr<const base::MouseCursor>>(
        "std::shared_ptr<const base::MouseCursor>");

    overflow_timer_ = new QTimer(this);
    overflow_timer_->setInterval(DesktopFlowControl::kOverflowCheckIntervalMs);
    connect(overflow_timer_, &QTimer::timeout, this, &ClientSessionDesktop::onOverflowCheck);

    LOG(INFO) << "Ctor";
}

ClientSessionDesktop::~ClientSessionDesktop()
{
    LOG(INFO) << "Dtor";
    leaveGroup();
    stat_counter_->stop();
    audio_encoder_.reset();
    cursor_encoder_.reset();
    video_encoder_.reset();
    frame_scaler_.reset();
    refinement_.cancel();
    dropped_frame_.reset();
    dropped_cursor_.reset();
    received_frame_.reset();
    received_cursor_.reset();
    outgoing_message_ = proto::desktop::HostToClient();
    // ~ClientSession gives the freed memory back once the channel has gone too.
}

// static
QPoint ClientSessionDesktop::mapToSource(int x, int y, double scale_x, double scale_y,
                                         const QSize& source_size)
{
    // Until the scaler has scaled a frame its factors are 0: the client then sees the
    // captured frame as it is.
    if (!(scale_x > 0))
        scale_x = 100.0;
    if (!(scale_y > 0))
        scale_y = 100.0;

    auto map = [](int value, double scale, int side) {
        const double mapped = std::trunc(static_cast<double>(int64_t(value) * 100) / scale);
        double low = 0;
        double high = side >= 1 ? double(side - 1) : double(std::numeric_limits<int>::max());
        return static_cast<int>(std::clamp(mapped, low, high));
    };

    return QPoint(map(x, scale_x, source_size.width()), map(y, scale_y, source_size.height()));
}

DesktopSession::Config ClientSessionDesktop::desktopConfig() const
{
    QMutexLocker lock(&config_mutex_);
    return desktop_config_;
}

void ClientSessionDesktop::onStarted()
{
    DCHECK_ON_OWN_THREAD(this);
    flow_.setMaxFpsCap(maxCaptureFps());

    if (qEnvironmentVariableIsSet("KELTO_NO_OVERFLOW_DETECTION"))
    {
        LOG(INFO) << "Overflow detection disabled by environment variable (current FPS:"
                  << currentFps() << ")";
    }
    else
    {
        LOG(INFO) << "Overflow detection enabled (current FPS:" << currentFps()
                  << ", max FPS:" << flow_.maxFpsCap() << ")";
        overflow_timer_->start();
    }

    outgoing_message_.Clear();
    proto::desktop::Capabilities* capabilities = outgoing_message_.mutable_capabilities();
    capabilities->set_extensions(isManage() ? kManageExtensions : kViewExtensions);
    capabilities->set_video_encodings(base::supportedVideoEncodings());
    capabilities->set_audio_encodings(kSupportedAudioEncodings);
    capabilities->set_os_type(proto::desktop::Capabilities::OS_TYPE_LINUX);

    LOG(INFO) << "Sending config request";
    LOG(INFO) << "Supported extensions:" << capabilities->extensions();
    LOG(INFO) << "Supported video encodings:" << capabilities->video_encodings();
    LOG(INFO) << "Supported audio encodings:" << capabilities->audio_encodings();
    LOG(INFO) << "OS type:" << capabilities->os_type();

    sendOutgoing();
    capabilities_sent_ = true;
    if (held_video_error_ != proto::desktop::VIDEO_ERROR_CODE_OK)
        setVideoErrorCode(std::exchange(held_video_error_, proto::desktop::VIDEO_ERROR_CODE_OK));
}

void ClientSessionDesktop::onReceived(const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    reader_.read(buffer);
}

void ClientSessionDesktop::onMouseEvent(const proto::desktop::MouseEvent& event)
{
    if (!frame_scaler_)
    {
        LOG(ERROR) << "Scale reducer NOT initialized";
        return;
    }

    const QPoint pos = mapToSource(event.x(), event.y(), scale_x_, scale_y_, source_size_);

    proto::desktop::MouseEvent out;
    out.set_mask(event.mask());
    out.set_x(pos.x());
    out.set_y(pos.y());
    Q_EMIT sig_injectMouseEvent(out);
    stat_counter_->addMouseEvent();
}

void ClientSessionDesktop::onKeyEvent(const proto::desktop::KeyEvent& event)
{
    Q_EMIT sig_injectKeyEvent(event);
    stat_counter_->addKeyboardEvent();
}

void ClientSessionDesktop::onTouchEvent(const proto::desktop::TouchEvent& event)
{
    Q_EMIT sig_injectTouchEvent(event);
    stat_counter_->addTouchEvent();
}

void ClientSessionDesktop::onTextEvent(const proto::desktop::TextEvent& event)
{
    Q_EMIT sig_injectTextEvent(event);
    stat_counter_->addTextEvent();
}

void ClientSessionDesktop::onClipboardEvent(const proto::desktop::ClipboardEvent& event)
{
    Q_EMIT sig_injectClipboardEvent(event);
    stat_counter_->addIncomingClipboardEvent();
}

void ClientSessionDesktop::readConfig(const proto::desktop::Config& config)
{
    LOG(INFO) << "readConfig called with encoding:" << base::videoEncodingName(config.video_encoding());

    // The settings that shape the stream: viewers of one screen with equal ones share it.
    const std::optional<proto::desktop::Config> stream = base::videoStreamConfig(config);
    if (stream)
    {
        leaveGroup();
        stream_config_ = *stream;
        video_configured_ = true;
        // A session of a screen makes its encoder once it knows whether another viewer of the
        // screen already encodes this stream (updateGroup).
        video_encoder_ = screen_.load() ? nullptr : makeVideoEncoder(stream_config_);
    }

    if (!video_configured_)
    {
        LOG(ERROR) << "Video encoder not initialized!";
        return;
    }

    refinement_.cancel();

    audio_encoder_.reset();
    audio_bitrate_ = DesktopFlowControl::kBitrateHigh;
    if (config.audio_encoding() == proto::desktop::AUDIO_ENCODING_OPUS)
        audio_encoder_ = std::make_unique<base::AudioEncoder>();
    else
        LOG(ERROR) << "Unsupported audio encoding:" << audioEncodingName(config.audio_encoding());

    cursor_encoder_.reset();
    if (config.flags() & proto::desktop::ENABLE_CURSOR_SHAPE)
    {
        LOG(INFO) << "Cursor shape enabled. Init cursor encoder";
        cursor_encoder_ = std::make_unique<base::CursorEncoder>();
    }

    frame_scaler_ = std::make_unique<base::FrameScaler>();
    scaled_source_size_ = QSize(-1, -1);
    scaled_target_size_ = QSize(-1, -1);
    scale_x_ = 0;
    scale_y_ = 0;

    const uint32_t flags = config.flags();
    DesktopSession::Config settings;
    settings.disable_font_smoothing = flags & proto::desktop::DISABLE_FONT_SMOOTHING;
    settings.disable_wallpaper = flags & proto::desktop::DISABLE_WALLPAPER;
    settings.disable_effects = flags & proto::desktop::DISABLE_EFFECTS;
    settings.block_input = flags & proto::desktop::BLOCK_REMOTE_INPUT;
    settings.lock_at_disconnect = flags & proto::desktop::LOCK_AT_DISCONNECT;
    settings.cursor_position = flags & proto::desktop::CURSOR_POSITION;
    settings.clear_clipboard = flags & proto::desktop::CLEAR_CLIPBOARD;
    {
        QMutexLocker lock(&config_mutex_);
        desktop_config_ = settings;
    }

    LOG(INFO) << "Client configuration changed";
    LOG(INFO) << "Video encoding:" << base::videoEncodingName(stream_config_.video_encoding());
    LOG(INFO) << "Enable cursor shape:" << (cursor_encoder_ != nullptr);
    LOG(INFO) << "Disable font smoothing:" << settings.disable_font_smoothing;
    LOG(INFO) << "Disable desktop effects:" << settings.disable_effects;
    LOG(INFO) << "Disable desktop wallpaper:" << settings.disable_wallpaper;
    LOG(INFO) << "Block input:" << settings.block_input;
    LOG(INFO) << "Lock at disconnect:" << settings.lock_at_disconnect;
    LOG(INFO) << "Clear clipboard:" << settings.clear_clipboard;
    LOG(INFO) << "Cursor position:" << settings.cursor_position;

    Q_EMIT sig_clientSessionConfigured();
}

// static
std::unique_ptr<base::VideoEncoder> ClientSessionDesktop::makeVideoEncoder(
    const proto::desktop::Config& config)
{
    return base::createVideoEncoder(config);
}

void ClientSessionDesktop::encodeScreen(std::shared_ptr<const base::Frame> frame,
                                        std::shared_ptr<const base::MouseCursor> mouse_cursor)
{
    DCHECK_ON_OWN_THREAD(this);
    if (frame && screen_.load())
        newest_frame_ = frame;

    if (flow_.isCritical())
    {
        if (frame)
            dropped_frame_ = std::move(frame);
        if (mouse_cursor)
            dropped_cursor_ = std::move(mouse_cursor);
        return;
    }

    if (!video_configured_)
    {
        LOG(WARNING) << "encodeScreen called without video_encoder_ (frame=" << (frame != nullptr)
                     << ")";
    }

    outgoing_message_.Clear();

    if (!video_paused_ && frame && video_configured_)
    {
        const QSize frame_size = frame->size();
        if (frame_size != source_size_)
        {
            source_size_ = frame_size;
            preferred_size_ = QSize(0, 0);
            forced_size_ = QSize(0, 0);
        }

        const QSize target = targetSize();

        updateGroup(target);
        if (!video_encoder_)
        {
            // Another viewer of the group encodes this picture: its packets come through the
            // group (sendPublished). The mouse maps through the same sizes.
            updateScaleFactors(frame_size, target);
            frame.reset();
        }
    }

    if (!video_paused_ && frame && video_encoder_)
    {
        const QSize frame_size = frame->size();
        const QSize target = targetSize();

        FrameView source(*frame);
        const base::Frame* scaled = frame_scaler_ ? frame_scaler_->scale(&source, target) : nullptr;
        if (!scaled)
        {
            LOG(ERROR) << "No scaled frame";
            return;
        }

        updateScaleFactors(frame_size, target);

        proto::desktop::VideoPacket* packet = outgoing_message_.mutable_video_packet();
        const bool full_picture = video_encoder_->isKeyFrameRequired();
        if (!video_encoder_->encode(scaled, packet))
        {
            LOG(ERROR) << "Unable to encode video packet";
            return;
        }
        // A viewer that joined the stream sets its decoder up from the whole picture made for
        // it, which then carries the format again.
        if (format_for_joiner_ && !packet->has_format() && has_last_format_)
            *packet->mutable_format() = last_format_;

        refinement_.pictureSent(frame, source.constUpdatedRegion(), target, unforcedTargetSize(),
                                full_picture || packet->has_format(),
                                video_encoder_->refinementPasses());

        completeFormat(*frame, scaled->size(), packet);
        if (packet->has_format())
        {
            last_format_ = packet->format();
            has_last_format_ = true;
        }

        // The other viewers of the group get the picture alone, without this client's cursor.
        if (seat_.hasFollowers())
        {
            sendAndPublishVideo(full_picture || packet->has_format());
            outgoing_message_.Clear();
        }
    }

    if (mouse_cursor && cursor_encoder_)
    {
        if (!cursor_encoder_->encode(*mouse_cursor, outgoing_message_.mutable_cursor_shape()))
            outgoing_message_.clear_cursor_shape();
    }

    if (outgoing_message_.has_video_packet() || outgoing_message_.has_cursor_shape())
    {
        const bool has_video = outgoing_message_.has_video_packet();
        sendOutgoing();
        if (has_video)
            stat_counter_->addVideoPacket();
    }
}

void ClientSessionDesktop::receiveScreen(std::shared_ptr<const base::Frame> frame,
                                         std::shared_ptr<const base::MouseCursor> mouse_cursor)
{
    DCHECK_ON_OWN_THREAD(this);
    if (frame)
    {
        if (screen_.load())
            newest_frame_ = frame;
        if (received_frame_ && received_frame_->size() == frame->size())
            received_region_ += frame->constUpdatedRegion();
        else
            received_region_ = frame->constUpdatedRegion();
        // The agent captures again only once nobody holds a frame older than the newest one.
        // A sharpening still due reads the newer picture instead: its own changes follow it
        // in the queue and are sent (and sharpened) after it.
        refinement_.followCapture(frame);
        received_frame_ = std::move(frame);
    }
    if (mouse_cursor)
        received_cursor_ = std::move(mouse_cursor);

    // Queued behind the captures already waiting on this thread, so that they all join it.
    if (!encode_received_queued_)
    {
        encode_received_queued_ = true;
        QMetaObject::invokeMethod(this, &ClientSessionDesktop::encodeReceived,
                                  Qt::QueuedConnection);
    }
}

void ClientSessionDesktop::encodeReceived()
{
    DCHECK_ON_OWN_THREAD(this);
    encode_received_queued_ = false;
    std::shared_ptr<const base::Frame> frame = std::move(received_frame_);
    std::shared_ptr<const base::MouseCursor> cursor = std::move(received_cursor_);
    if (frame && received_region_ != frame->constUpdatedRegion())
        frame = std::make_shared<ChangedFrame>(std::move(frame), received_region_);
    received_region_ = QRegion();
    if (frame || cursor)
        encodeScreen(std::move(frame), std::move(cursor));
}

void ClientSessionDesktop::updateGroup(const QSize& target)
{
    const void* screen = screen_.load();
    if (!screen)
        return;

    const std::string key = std::to_string(reinterpret_cast<uintptr_t>(screen)) + ' ' +
        std::to_string(target.width()) + 'x' + std::to_string(target.height()) + ' ' +
        stream_config_.SerializeAsString();
    if (seat_.isIn(key))
        return;

    // The encoder of a leader (or of a session in no group) goes on with this client's stream
    // if the session leads the next group as well: the client has decoded all it made.
    std::unique_ptr<base::VideoEncoder> kept;
    if (seat_.role() == ViewerRole::ALONE || seat_.isLeader())
        kept = std::move(video_encoder_);
    leaveGroup();

    if (seat_.join(key) == ViewerRole::LEADER)
    {
        video_encoder_ = kept ? std::move(kept) : makeVideoEncoder(stream_config_);
        if (!kept && !video_encoder_)
            leaveGroup();
        return;
    }

    LOG(INFO) << "Joined the stream of" << (seat_.viewers() - 1) << "other viewers";
    refinement_.cancel();
}

void ClientSessionDesktop::leaveGroup()
{
    if (seat_.leave() == ViewerRole::LEADER)
    {
        video_encoder_.reset();
        refinement_.cancel();
    }
}

void ClientSessionDesktop::startLeading(uint64_t group_id)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!seat_.isCurrent(group_id))
        return;

    LOG(INFO) << "Leading the stream of" << seat_.viewers() << "viewers";
    seat_.takeLead();
    refinement_.cancel();
    if (!flow_.isCritical() && !video_paused_)
        video_encoder_ = makeVideoEncoder(stream_config_);
    if (!video_encoder_)
    {
        // Dropping frames or paused: the next viewer leads.
        leaveGroup();
        return;
    }

    // A new encoder starts with a whole picture, which every viewer of the group decodes.
    frame_scaler_ = std::make_unique<base::FrameScaler>();
    if (newest_frame_)
    {
        const QRegion whole(QRect(QPoint(0, 0), newest_frame_->size()));
        encodeScreen(std::make_shared<ChangedFrame>(newest_frame_, whole), nullptr);
    }
}

void ClientSessionDesktop::sendWholePicture(uint64_t group_id)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!seat_.isCurrent(group_id) || !seat_.isLeader() || !seat_.group()->takeWholePictureRequest())
        return;
    // A leader dropping frames hands the stream on; the next one starts with a whole picture.
    if (flow_.isCritical())
    {
        leaveGroup();
        return;
    }
    // Without a picture yet, the first one is whole anyway.
    if (!video_encoder_ || !newest_frame_ || video_paused_)
        return;

    // A zstd picture that covers everything is one to start from. A lossy stream's decoder
    // starts only at the first frame of an encoder: the stream starts again with a new one.
    if (stream_config_.video_encoding() == proto::desktop::VIDEO_ENCODING_ZSTD)
    {
        video_encoder_->setKeyFrameRequired(true);
    }
    else
    {
        video_encoder_.reset();
        video_encoder_ = makeVideoEncoder(stream_config_);
        frame_scaler_ = std::make_unique<base::FrameScaler>();
        if (!video_encoder_)
        {
            leaveGroup();
            return;
        }
    }
    format_for_joiner_ = true;
    const QRegion whole(QRect(QPoint(0, 0), newest_frame_->size()));
    encodeScreen(std::make_shared<ChangedFrame>(newest_frame_, whole), nullptr);
    format_for_joiner_ = false;
}

void ClientSessionDesktop::sendPublished(uint64_t group_id, const QByteArray& message, bool whole)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!seat_.isCurrent(group_id) || seat_.isLeader())
        return;

    // Dropped like the session's own frames in a critical overflow.
    if (!seat_.passPublished(whole, flow_.isCritical() || video_paused_))
        return;
    sendMessage(message);
    stat_counter_->addVideoPacket();
    seat_.reportPending(pendingMessages());
}

void ClientSessionDesktop::sendAndPublishVideo(bool whole)
{
    const QByteArray& bytes = serializer_.serialize(outgoing_message_);
    sendMessage(bytes);
    stat_counter_->addVideoPacket();
    seat_.publish(bytes, whole);
}

void ClientSessionDesktop::updateScaleFactors(const QSize& source, const QSize& target)
{
    if (scaled_source_size_ == source && scaled_target_size_ == target)
        return;
    scaled_source_size_ = source;
    scaled_target_size_ = target;
    scale_x_ = target.width() * 100.0 / source.width();
    scale_y_ = target.height() * 100.0 / source.height();
}

void ClientSessionDesktop::completeFormat(const base::Frame& frame, const QSize& video_size,
                                          proto::desktop::VideoPacket* packet)
{
    if (!packet->has_format())
        return;

    proto::desktop::VideoPacketFormat* format = packet->mutable_format();
    format->set_capturer_type(static_cast<uint32_t>(frame.capturerType()));
    format->mutable_screen_size()->set_width(frame.size().width());
    format->mutable_screen_size()->set_height(frame.size().height());

    LOG(INFO) << "Video packet has format";
    LOG(INFO) << "Capturer type:" << format->capturer_type();
    LOG(INFO) << "Screen size:" << frame.size();
    LOG(INFO) << "Video size:" << video_size;
}

void ClientSessionDesktop::onRefinement()
{
    DCHECK_ON_OWN_THREAD(this);
    // The flow control may change the forced size after the last frame went out; a picture
    // sent smaller than its own size is still sent whole below, whatever the size is now.
    const QSize full = unforcedTargetSize();
    const std::shared_ptr<const base::Frame>& frame = refinement_.frame();
    if (!frame || refinement_.passesLeft() <= 0 || !video_encoder_ || !frame_scaler_ ||
        video_paused_ || frame->size() != source_size_)
    {
        refinement_.cancel();
        return;
    }

    // Dropping frames or a queue already waiting: sharpening can wait its turn. The passes
    // go to every viewer of the group, so the longest queue among them counts.
    size_t pending = pendingMessages();
    if (seat_.hasFollowers())
        pending = std::max(pending, seat_.group()->mostPendingOfFollowers());
    if (flow_.isCritical() || pending >= DesktopFlowControl::kOverflowPending)
    {
        refinement_.retry();
        return;
    }

    // The flow control made the frames smaller while the screen moved. Now that it stands
    // still the smaller picture can only ever be a blurred one: once the queue has drained,
    // the picture goes out whole at its own size and is sharpened there.
    if (refinement_.target() != full && !seat_.hasFollowers())
    {
        if (pending != 0)
        {
            refinement_.retry();
            return;
        }

        FrameView source(*frame);
        *source.updatedRegion() = QRegion(QRect(QPoint(0, 0), source_size_));
        const base::Frame* scaled = frame_scaler_->scale(&source, full);
        outgoing_message_.Clear();
        proto::desktop::VideoPacket* packet = outgoing_message_.mutable_video_packet();
        if (!scaled || !video_encoder_->encode(scaled, packet))
        {
            refinement_.cancel();
            return;
        }
        updateScaleFactors(source_size_, full);
        completeFormat(*frame, scaled->size(), packet);
        if (packet->has_format())
        {
            last_format_ = packet->format();
            has_last_format_ = true;
        }
        sendAndPublishVideo(true);

        // The client now holds the picture at its own size and the queue is empty: later
        // changes go on at this size. Going back to the smaller one would send the whole
        // picture again for each small change (a blinking cursor), and once more at its own
        // size when it stops. A queue that grows again makes the frames smaller again.
        if (hasSize(forced_size_))
        {
            LOG(INFO) << "Forced size:" << forced_size_ << "to" << QSize(0, 0);
            forced_size_ = QSize(0, 0);
        }

        refinement_.sentWholeAt(full, source_size_, video_encoder_->refinementPasses());
        return;
    }

    FrameView source(*frame);
    *source.updatedRegion() = refinement_.region();
    const base::Frame* scaled = frame_scaler_->scale(&source, refinement_.target());

    outgoing_message_.Clear();
    if (!scaled ||
        !video_encoder_->encodeRefinement(scaled, outgoing_message_.mutable_video_packet()))
    {
        refinement_.cancel();
        return;
    }
    sendAndPublishVideo(false);
    refinement_.passSent();
}

QSize ClientSessionDesktop::unforcedTargetSize() const
{
    QSize target = preferred_size_;
    if (target.width() > source_size_.width() || target.height() > source_size_.height() ||
        !hasSize(target))
    {
        target = source_size_;
    }
    return target;
}

QSize ClientSessionDesktop::targetSize() const
{
    QSize target = unforcedTargetSize();
    if (hasSize(forced_size_) &&
        int64_t(forced_size_.width()) * forced_size_.height() <
            int64_t(target.width()) * target.height())
    {
        target = forced_size_;
    }
    return target;
}

void ClientSessionDesktop::encodeAudio(const proto::desktop::AudioPacket& audio_packet)
{
    DCHECK_ON_OWN_THREAD(this);
    if (flow_.isCritical() || audio_paused_ || !audio_encoder_)
        return;

    outgoing_message_.Clear();
    if (!audio_encoder_->encode(audio_packet, outgoing_message_.mutable_audio_packet()))
        return;

    sendOutgoing();
    stat_counter_->addAudioPacket();
}

void ClientSessionDesktop::setVideoErrorCode(proto::desktop::VideoErrorCode error_code)
{
    DCHECK_ON_OWN_THREAD(this);
    CHECK(error_code != proto::desktop::VIDEO_ERROR_CODE_OK);

    if (!capabilities_sent_)
    {
        held_video_error_ = error_code;
        return;
    }
    outgoing_message_.Clear();
    outgoing_message_.mutable_video_packet()->set_error_code(error_code);
    sendOutgoing();
    stat_counter_->addVideoError();
}

void ClientSessionDesktop::sendCursorPosition(const proto::desktop::CursorPosition& cursor_position)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!isCursorPosition())
        return;

    // Before the first scaled frame the client sees the captured frame as it is.
    const double scale_x = scale_x_ > 0 ? scale_x_ : 100.0;
    const double scale_y = scale_y_ > 0 ? scale_y_ : 100.0;

    outgoing_message_.Clear();
    proto::desktop::CursorPosition* position = outgoing_message_.mutable_cursor_position();
    position->set_x(static_cast<int32_t>(std::trunc(cursor_position.x() * scale_x / 100.0)));
    position->set_y(static_cast<int32_t>(std::trunc(cursor_position.y() * scale_y / 100.0)));
    sendOutgoing();
    stat_counter_->addCursorPosition();
}

void ClientSessionDesktop::sendClipboardEvent(const proto::desktop::ClipboardEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!isManage())
    {
        LOG(ERROR) << "Clipboard event can only be handled in a desktop manage session";
        return;
    }

    outgoing_message_.Clear();
    *outgoing_message_.mutable_clipboard_event() = event;
    sendOutgoing();
    stat_counter_->addOutgoingClipboardEvent();
}

void ClientSessionDesktop::sendScreenList(const proto::desktop::ScreenList& list)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Send screen list to client";
    sendExtension(desktopExtensionName(DesktopExtension::SELECT_SCREEN), list.SerializeAsString());
}

void ClientSessionDesktop::sendScreenType(const proto::desktop::ScreenType& type)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Send screen type to client";
    sendExtension(desktopExtensionName(DesktopExtension::SCREEN_TYPE), type.SerializeAsString());
}

void ClientSessionDesktop::onTaskManagerMessage(const proto::task_manager::HostToClient& message)
{
    DCHECK_ON_OWN_THREAD(this);
    extensions_.onTaskManagerMessage(message);
}

void ClientSessionDesktop::onSelectScreen(const proto::desktop::Screen& screen)
{
    Q_EMIT sig_selectScreen(screen);
    preferred_size_ = QSize(0, 0);
}

void ClientSessionDesktop::onPreferredSize(const QSize& size)
{
    preferred_size_ = size;
    Q_EMIT sig_captureScreen();
}

void ClientSessionDesktop::onAudioPause(bool paused)
{
    audio_paused_ = paused;
    LOG(INFO) << "Audio paused:" << audio_paused_;
}

void ClientSessionDesktop::onVideoPause(bool paused)
{
    video_paused_ = paused;
    LOG(INFO) << "Video paused:" << video_paused_;

    // A paused viewer leaves its group (and a leader its encoder): it joins again with its
    // next picture, which is then a whole one.
    if (video_paused_)
        leaveGroup();

    if (!video_paused_)
    {
        if (video_encoder_)
            video_encoder_->setKeyFrameRequired(true);
        else if (!video_configured_)
            LOG(ERROR) << "Video encoder not initialized";
    }
}

void ClientSessionDesktop::onVideoRecording(bool started)
{
    Q_EMIT sig_clientSessionVideoRecording(computerName(), userName(), started);
}

int ClientSessionDesktop::currentFps() const
{
    return screenCaptureFps();
}

size_t ClientSessionDesktop::pendingMessages() const
{
    if (pending_for_testing_)
        return pending_for_testing_();
    return channel_ ? channel_->pendingMessages() : 0;
}

void ClientSessionDesktop::onOverflowCheck()
{
    DCHECK_ON_OWN_THREAD(this);
    const uint64_t pending = pendingMessages();
    const DesktopFlowControl::Step step = flow_.check(pending, maxCaptureFps());

    switch (step.verdict)
    {
        case DesktopFlowControl::Verdict::kCritical:
            // A leader that drops frames would stop the other viewers' pictures too: it leaves
            // the group to the next viewer and joins again, for a whole picture, once drained.
            if (seat_.hasFollowers())
                leaveGroup();
            break;

        case DesktopFlowControl::Verdict::kDrained:
        {
            if (step.was_critical && video_encoder_)
                video_encoder_->setKeyFrameRequired(true);
            // A viewer of a group that dropped the group's messages asks for a whole picture.
            if (step.was_critical)
                seat_.requestWholePictureIfAwaiting();

            // The newest dropped capture holds the screen as it is now and goes out whole: the
            // key frame asked for above, made from the whole picture (a scaled picture is scaled
            // anew everywhere, not only where that last capture changed it). The newest dropped
            // cursor goes with it.
            std::shared_ptr<const base::Frame> dropped = std::move(dropped_frame_);
            if (dropped)
            {
                const QRegion whole(QRect(QPoint(0, 0), dropped->size()));
                dropped = std::make_shared<ChangedFrame>(std::move(dropped), whole);
            }
            std::shared_ptr<const base::MouseCursor> cursor = std::move(dropped_cursor_);
            if (dropped || cursor)
                encodeScreen(std::move(dropped), std::move(cursor));
            break;
        }

        default:
            break;
    }

    if (step.downgrade)
        downgradeQuality();
    if (step.upgrade)
        upgradeQuality();

    // A viewer dropping the group's messages holds nobody's sharpening up.
    seat_.reportPending(flow_.isCritical() ? 0 : size_t(pending));
}

void ClientSessionDesktop::downgradeQuality()
{
    int min_fps = 1;
    if (qEnvironmentVariableIsSet("KELTO_MIN_FPS"))
    {
        const QByteArray value = qgetenv("KELTO_MIN_FPS");
        bool ok = false;
        const int env_fps = value.trimmed().toInt(&ok);
        if (ok)
        {
            LOG(INFO) << "Minimum FPS specified by environment variable";
            if (env_fps >= 1 && env_fps <= 60)
                min_fps = env_fps;
            else
                LOG(WARNING) << "Environment variable contains an incorrect minimum FPS:" << env_fps;
        }
    }

    const DesktopFlowControl::Quality now{ currentFps(), audio_bitrate_, forced_size_ };
    applyQuality(now, flow_.downgraded(now, min_fps, source_size_));
}

void ClientSessionDesktop::upgradeQuality()
{
    const DesktopFlowControl::Quality now{ currentFps(), audio_bitrate_, forced_size_ };
    applyQuality(now, flow_.upgraded(now, source_size_));
}

void ClientSessionDesktop::applyQuality(const DesktopFlowControl::Quality& now,
                                        const DesktopFlowControl::Quality& next)
{
    if (next.fps != now.fps)
    {
        LOG(INFO) << "FPS:" << now.fps << "to" << next.fps;
        Q_EMIT sig_captureFpsChanged(next.fps);
    }
    changeBitrate(next.bitrate);
    changeForcedSize(next.forced_size);
}

void ClientSessionDesktop::changeForcedSize(const QSize& size)
{
    if (size == forced_size_)
        return;
    LOG(INFO) << "Forced size:" << forced_size_ << "to" << size;
    forced_size_ = size;
}

void ClientSessionDesktop::changeBitrate(int bitrate)
{
    // The encoder takes a bitrate only once its first packet has set it up.
    if (!audio_encoder_ || bitrate == audio_bitrate_ || !audio_encoder_->setBitrate(bitrate))
        return;
    LOG(INFO) << "Bitrate changed from" << audio_bitrate_ << "to" << bitrate;
    audio_bitrate_ = bitrate;
}

void ClientSessionDesktop::sendOutgoing()
{
    sendMessage(serializer_.serialize(outgoing_message_));
}

void ClientSessionDesktop::sendExtension(const char* name, const std::string& data)
{
    outgoing_message_.Clear();
    proto::desktop::Extension* extension = outgoing_message_.mutable_extension();
    extension->set_name(name);
    extension->set_data(data);
    sendOutgoing();
}

} // namespace host
