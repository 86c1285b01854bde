#include "host/agent/desktop_session_agent.h"

#include "base/audio/audio_capturer_wrapper.h"
#include "base/desktop/desktop_environment.h"
#include "base/desktop/frame.h"
#include "base/desktop/mouse_cursor.h"
#include "base/desktop/screen_capturer_wrapper.h"
#include "base/ipc/ipc_channel.h"
#include "base/ipc/shared_memory.h"
#include "base/ipc/shared_memory_factory.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/thread.h"
#include "base/win/message_window.h"
#include "base/win/power_controller.h"
#include "base/win/session_info.h"
#include "base/win/session_status.h"
#include "base/sys/heap_memory.h"
#include "base/sys/sessions.h"
#include "common/clipboard/clipboard_monitor.h"
#include "host/desktop_link/desktop_session.h"
#include "host/agent/input_injector_x11.h"
#include "host/system_settings.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <unistd.h>

namespace host {

DesktopSessionAgent::DesktopSessionAgent(QObject* parent)
    : QObject(parent),
      ui_thread_(std::make_unique<base::Thread>(base::Thread::QT_DISPATCHER)),
      capture_timer_(this)
{
    LOG(INFO) << "Ctor";
    DesktopSession::registerMetaTypes();
    qRegisterMetaType<base::ScreenCapturer::ScreenList>();
    qRegisterMetaType<base::ScreenCapturer::ScreenId>();
    qRegisterMetaType<base::ScreenCapturer::ScreenType>();

    connect(ui_thread_.get(), &QThread::started, this,
            &DesktopSessionAgent::onBeforeThreadRunning, Qt::DirectConnection);
    connect(ui_thread_.get(), &QThread::finished, this,
            &DesktopSessionAgent::onAfterThreadRunning, Qt::DirectConnection);

    preferred_video_capturer_ = SystemSettings().preferredVideoCapturer();
    LOG(INFO) << "Preferred video capturer:"
              << base::ScreenCapturer::typeToString(preferred_video_capturer_);

    ui_thread_->start(QThread::InheritPriority);

    // One capture per request of the service (or per capture that found nothing to send):
    // the service asks again once the frame before has been taken, and a capture never
    // writes a block that a client session still reads.
    capture_timer_.setSingleShot(true);
    capture_timer_.setTimerType(Qt::PreciseTimer);
    connect(&capture_timer_, &QTimer::timeout, this, &DesktopSessionAgent::onCaptureScreen);
}

DesktopSessionAgent::~DesktopSessionAgent()
{
    LOG(INFO) << "Dtor";
    setEnabled(false);
    ui_thread_->stop();
}

bool DesktopSessionAgent::start(const QString& channel_id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Starting (channel_id=" << channel_id << ")";

    channel_ = new base::IpcChannel(this);
    if (!channel_->connectTo(channel_id))
    {
        LOG(ERROR) << "Connection failed (channel_id=" << channel_id << ")";
        return false;
    }

    connect(channel_, &base::IpcChannel::sig_disconnected,
            this, &DesktopSessionAgent::onIpcDisconnected, Qt::QueuedConnection);
    connect(channel_, &base::IpcChannel::sig_messageReceived,
            this, &DesktopSessionAgent::onIpcMessageReceived, Qt::QueuedConnection);
    channel_->resume();
    return true;
}

void DesktopSessionAgent::onBeforeThreadRunning()
{
    LOG(INFO) << "UI thread starting";
    // Session changes reach the service through the session layer; the window only has to
    // exist for the desktop's own messages, which need no handling here.
    message_window_ = std::make_unique<base::MessageWindow>();
    if (!message_window_->create([](uint32_t, const void*) { return false; }))
    {
        LOG(ERROR) << "Couldn't create window";
        message_window_.reset();
    }
}

void DesktopSessionAgent::onAfterThreadRunning()
{
    LOG(INFO) << "UI thread stopping";
    message_window_.reset();
}

void DesktopSessionAgent::onIpcDisconnected()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "IPC channel disconnected";
    setEnabled(false);
    LOG(INFO) << "Post quit";
    QCoreApplication::quit();
}

void DesktopSessionAgent::onIpcMessageReceived(const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    incoming_message_.Clear();
    if (!incoming_message_.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from service";
        return;
    }

    if (incoming_message_.has_control())
    {
        LOG(INFO) << "Control received: "
                  << DesktopSession::actionToString(incoming_message_.control().action());
    }

    if (incoming_message_.has_next_screen_capture())
    {
        scheduleNextCapture(incoming_message_.next_screen_capture().update_interval());
    }
    else if (incoming_message_.has_mouse_event())
    {
        if (input_injector_)
            input_injector_->injectMouseEvent(incoming_message_.mouse_event());
        else
            LOG(ERROR) << "Input injector NOT initialized";
    }
    else if (incoming_message_.has_key_event())
    {
        if (input_injector_)
            input_injector_->injectKeyEvent(incoming_message_.key_event());
        else
            LOG(ERROR) << "Input injector NOT initialized";
    }
    else if (incoming_message_.has_touch_event())
    {
        if (input_injector_)
            input_injector_->injectTouchEvent(incoming_message_.touch_event());
        else
            LOG(ERROR) << "Input injector NOT initialized";
    }
    else if (incoming_message_.has_text_event())
    {
        if (input_injector_)
            input_injector_->injectTextEvent(incoming_message_.text_event());
        else
            LOG(ERROR) << "Input injector NOT initialized";
    }
    else if (incoming_message_.has_clipboard_event())
    {
        if (clipboard_monitor_)
            clipboard_monitor_->injectClipboardEvent(incoming_message_.clipboard_event());
        else
            LOG(ERROR) << "Clipboard monitor NOT initialized";
    }
    else if (incoming_message_.has_select_source())
    {
        LOG(INFO) << "Select source received";
        if (screen_capturer_)
        {
            const proto::desktop::Screen& screen = incoming_message_.select_source().screen();
            screen_capturer_->selectScreen(
                screen.id(), QSize(screen.resolution().width(), screen.resolution().height()));
        }
        else
        {
            LOG(ERROR) << "Screen capturer NOT initialized";
        }
    }
    else if (incoming_message_.has_configure())
    {
        configure(incoming_message_.configure());
    }
    else if (incoming_message_.has_control())
    {
        switch (incoming_message_.control().action())
        {
            case proto::internal::DesktopControl::DISABLE:
                LOG(INFO) << "Processing DISABLE control message";
                setEnabled(false);
                break;
            case proto::internal::DesktopControl::ENABLE:
                LOG(INFO) << "Processing ENABLE control message";
                setEnabled(true);
                break;
            case proto::internal::DesktopControl::LOGOFF:
                logoff();
                break;
            case proto::internal::DesktopControl::LOCK:
                lock();
                break;
            default:
                break;
        }
    }
    else
    {
        LOG(ERROR) << "Unhandled message from service";
    }
}

void DesktopSessionAgent::configure(const proto::internal::Configure& config)
{
    LOG(INFO) << "Configure received";
    LOG(INFO) << "Disable wallpaper:" << config.disable_wallpaper();
    LOG(INFO) << "Disable effects:" << config.disable_effects();
    LOG(INFO) << "Disable font smoothing:" << config.disable_font_smoothing();
    LOG(INFO) << "Block input:" << config.block_input();
    LOG(INFO) << "Lock at disconnect:" << config.lock_at_disconnect();
    LOG(INFO) << "Clear clipboard:" << config.clear_clipboard();
    LOG(INFO) << "Cursor position:" << config.cursor_position();

    if (screen_capturer_)
    {
        base::DesktopEnvironment* environment = screen_capturer_->environment();
        if (environment)
        {
            // A setting is touched only when it was set before or is now forbidden.
            if (environment->wallpaper().has_value() || config.disable_wallpaper())
                environment->setWallpaper(!config.disable_wallpaper());
            if (environment->effects().has_value() || config.disable_effects())
                environment->setEffects(!config.disable_effects());
            if (environment->fontSmoothing().has_value() || config.disable_font_smoothing())
                environment->setFontSmoothing(!config.disable_font_smoothing());
        }
        else
        {
            for (int i = 0; i < 3; ++i)
                LOG(ERROR) << "Desktop environment not initialized";
        }
        screen_capturer_->enableCursorPosition(config.cursor_position());
    }
    else
    {
        LOG(ERROR) << "Screen capturer NOT initialized";
    }

    if (input_injector_)
        input_injector_->setBlockInput(config.block_input());
    else
        LOG(ERROR) << "Input injector NOT initialized";

    lock_at_disconnect_ = config.lock_at_disconnect();
    clear_clipboard_ = config.clear_clipboard();
}

void DesktopSessionAgent::logoff()
{
    uint32_t session_id = base::sys::kInvalidSessionId;
    if (std::unique_ptr<base::sys::Sessions> sessions = base::sys::Sessions::create())
        session_id = sessions->sessionOfProcess(::getpid());
    if (session_id != base::sys::kInvalidSessionId)
    {
        base::SessionInfo session_info(session_id);
        if (!session_info.isValid() ||
            session_info.connectState() != base::SessionInfo::ConnectState::ACTIVE)
        {
            LOG(INFO) << "User session not in active state. Logoff not required";
            return;
        }
    }
    else
    {
        LOG(ERROR) << "ProcessIdToSessionId failed:" << "process" << ::getpid() << "belongs to no login session";
    }

    if (!base::PowerController::logoff())
    {
        LOG(ERROR) << "WTSLogoffSession failed";
        LOG(ERROR) << "base::PowerController::logoff failed";
    }
}

void DesktopSessionAgent::lock()
{
    if (!base::PowerController::lock())
        LOG(ERROR) << "base::PowerController::lock failed";
}

void DesktopSessionAgent::setEnabled(bool enable)
{
    LOG(INFO) << "Enable session: " << enable;
    if (enable == enabled_)
    {
        LOG(INFO) << "Session already" << (enabled_ ? "enabled" : "disabled");
        return;
    }
    enabled_ = enable;

    if (enable)
    {
        input_injector_ = new InputInjectorX11(this);

        clipboard_monitor_ = new common::ClipboardMonitor(this);
        connect(clipboard_monitor_, &common::ClipboardMonitor::sig_clipboardEvent,
                this, &DesktopSessionAgent::onClipboardEvent);
        clipboard_monitor_->start();

        shared_memory_factory_ = new base::SharedMemoryFactory(this);
        connect(shared_memory_factory_, &base::SharedMemoryFactory::sig_memoryCreated,
                this, &DesktopSessionAgent::onSharedMemoryCreate);
        connect(shared_memory_factory_, &base::SharedMemoryFactory::sig_memoryDestroyed,
                this, &DesktopSessionAgent::onSharedMemoryDestroy);

        update_interval_ = 40;

        screen_capturer_ = new base::ScreenCapturerWrapper(preferred_video_capturer_, this);
        screen_capturer_->setSharedMemoryFactory(shared_memory_factory_);
        connect(screen_capturer_, &base::ScreenCapturerWrapper::sig_screenListChanged,
                this, &DesktopSessionAgent::onScreenListChanged);
        connect(screen_capturer_, &base::ScreenCapturerWrapper::sig_cursorPositionChanged,
                this, &DesktopSessionAgent::onCursorPositionChanged);
        connect(screen_capturer_, &base::ScreenCapturerWrapper::sig_screenTypeChanged,
                this, &DesktopSessionAgent::onScreenTypeChanged);

        audio_capturer_ = new base::AudioCapturerWrapper(this);
        connect(audio_capturer_, &base::AudioCapturerWrapper::sig_sendMessage, this,
                [this](const QByteArray& data)
        {
            if (channel_)
                channel_->send(data);
        }, Qt::QueuedConnection);
        LOG(INFO) << "Starting audio capturer";
        audio_capturer_->start();

        LOG(INFO) << "Session successfully enabled";
        capture_timer_.start(0);
        return;
    }

    if (clear_clipboard_)
    {
        if (clipboard_monitor_)
        {
            LOG(INFO) << "Clearing clipboard";
            clipboard_monitor_->clearClipboard();
        }
        else
        {
            LOG(ERROR) << "Clipboard monitor not present";
        }
        clear_clipboard_ = false;
    }

    // The descriptor it watches goes with the capturer.
    change_notifier_.reset();
    delete input_injector_.data();
    delete screen_capturer_.data();
    delete shared_memory_factory_.data();
    delete clipboard_monitor_.data();
    delete audio_capturer_.data();

    if (lock_at_disconnect_)
    {
        LOG(INFO) << "Enabled locking of user session when disconnected";
        if (base::PowerController::lock())
            LOG(INFO) << "User session locked";
        else
            LOG(ERROR) << "base::PowerController::lock failed";
        lock_at_disconnect_ = false;
    }

    capture_timer_.stop();
    // What the capturers and their connections freed goes back to the system until the next
    // client.
    base::releaseFreedMemory();
    LOG(INFO) << "Session successfully disabled";
}

void DesktopSessionAgent::onCaptureScreen()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!screen_capturer_)
    {
        if (capture_timer_.isActive())
        {
            LOG(INFO) << "Stopping capture timer because screen_capturer_ is null";
            capture_timer_.stop();
        }
        return;
    }

    capture_start_time_ = std::chrono::steady_clock::now();

    // The capture may replace the display connection whose descriptor is watched.
    change_notifier_.reset();
    const base::Frame* frame = nullptr;
    const base::MouseCursor* cursor = nullptr;
    const auto error =
        static_cast<base::ScreenCapturer::Error>(screen_capturer_->captureFrame(&frame, &cursor));
    watchChanges();

    outgoing_message_.Clear();
    proto::internal::ScreenCaptured* screen_captured = outgoing_message_.mutable_screen_captured();

    if (error != base::ScreenCapturer::Error::SUCCEEDED)
    {
        LOG(ERROR) << "Screen capture failed with error: " << static_cast<int>(error);
        screen_captured->set_error_code(error == base::ScreenCapturer::Error::PERMANENT
                                            ? proto::desktop::VIDEO_ERROR_CODE_PERMANENT
                                            : proto::desktop::VIDEO_ERROR_CODE_TEMPORARY);
        sendOutgoing();
        return;
    }

    bool filled = false;
    if (frame && !frame->constUpdatedRegion().isEmpty())
    {
        base::SharedMemory* memory = frame->sharedMemory();
        if (!memory)
        {
            LOG(ERROR) << "Unable to get shared memory";
            scheduleNextCapture(update_interval_);
            return;
        }

        if (input_injector_)
            input_injector_->setScreenOffset(frame->topLeft());

        proto::internal::DesktopFrame* message = screen_captured->mutable_frame();
        message->set_capturer_type(static_cast<uint32_t>(frame->capturerType()));
        message->set_shared_buffer_id(memory->id());
        message->set_width(frame->size().width());
        message->set_height(frame->size().height());
        for (const QRect& rect : frame->constUpdatedRegion())
        {
            proto::desktop::Rect* dirty_rect = message->add_dirty_rect();
            dirty_rect->set_x(rect.x());
            dirty_rect->set_y(rect.y());
            dirty_rect->set_width(rect.width());
            dirty_rect->set_height(rect.height());
        }
        filled = true;
    }

    if (cursor)
    {
        proto::internal::MouseCursor* message = screen_captured->mutable_mouse_cursor();
        message->set_width(cursor->width());
        message->set_height(cursor->height());
        message->set_hotspot_x(cursor->hotSpotX());
        message->set_hotspot_y(cursor->hotSpotY());
        message->set_dpi_x(cursor->constDpi().x());
        message->set_dpi_y(cursor->constDpi().y());
        message->set_data(cursor->constImage().toStdString());
        filled = true;
    }

    if (!filled)
    {
        scheduleNextCapture(update_interval_);
        // A change noticed while capturing came after the area was taken.
        if (screen_capturer_->takeChangeNotice())
            captureChange();
        return;
    }

    last_frame_start_time_ = capture_start_time_;
    sendOutgoing();
}

void DesktopSessionAgent::scheduleNextCapture(int64_t update_interval)
{
    if (update_interval == 0)
    {
        capture_timer_.start(0);
        return;
    }

    update_interval_ = update_interval;
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - capture_start_time_).count();
    // The interval comes from the service; a negative or huge one must not wrap the delay.
    const int64_t delay = std::clamp<int64_t>(update_interval_ - elapsed, 0, INT32_MAX);
    capture_timer_.start(static_cast<int>(delay));
}

void DesktopSessionAgent::watchChanges()
{
    const int descriptor = screen_capturer_ ? screen_capturer_->changeDescriptor() : -1;
    if (descriptor < 0)
        return;
    change_notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    connect(change_notifier_.get(), &QSocketNotifier::activated,
            this, &DesktopSessionAgent::onChangeNotice);
}

void DesktopSessionAgent::onChangeNotice()
{
    if (!screen_capturer_)
    {
        // Not deleted here: the notifier is still emitting.
        change_notifier_->setEnabled(false);
        return;
    }
    // Reading the descriptor also empties it, whatever it carried.
    if (screen_capturer_->takeChangeNotice())
        captureChange();
}

void DesktopSessionAgent::captureChange()
{
    // Without a pending capture the service has not asked for the next frame yet; the change
    // waits in the capturer until it does.
    if (!capture_timer_.isActive())
        return;

    const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - last_frame_start_time_).count();
    const int64_t delay = std::clamp<int64_t>(update_interval_ - elapsed, 0, INT32_MAX);
    if (delay < capture_timer_.remainingTime())
        capture_timer_.start(static_cast<int>(delay));
}

void DesktopSessionAgent::onSharedMemoryCreate(int id)
{
    LOG(INFO) << "Shared memory created:" << id;
    outgoing_message_.Clear();
    proto::internal::SharedBuffer* shared_buffer = outgoing_message_.mutable_shared_buffer();
    shared_buffer->set_type(proto::internal::SharedBuffer::CREATE);
    shared_buffer->set_shared_buffer_id(id);
    // The block itself travels with the announcement, so the service can map it.
    if (channel_)
        channel_->sendWithSharedMemory(serializer_.serialize(outgoing_message_), id);
}

void DesktopSessionAgent::onSharedMemoryDestroy(int id)
{
    LOG(INFO) << "Shared memory destroyed:" << id;
    outgoing_message_.Clear();
    proto::internal::SharedBuffer* shared_buffer = outgoing_message_.mutable_shared_buffer();
    shared_buffer->set_type(proto::internal::SharedBuffer::RELEASE);
    shared_buffer->set_shared_buffer_id(id);
    sendOutgoing();
}

void DesktopSessionAgent::onScreenListChanged(const base::ScreenCapturer::ScreenList& list,
                                              base::ScreenCapturer::ScreenId current)
{
    LOG(INFO) << "Sending screen list to service";
    outgoing_message_.Clear();
    proto::desktop::ScreenList* screen_list = outgoing_message_.mutable_screen_list();
    screen_list->set_current_screen(current);

    for (const QSize& resolution : list.resolutions)
    {
        proto::desktop::Size* size = screen_list->add_resolution();
        size->set_width(resolution.width());
        size->set_height(resolution.height());
    }

    for (const base::ScreenCapturer::Screen& screen : list.screens)
    {
        proto::desktop::Screen* item = screen_list->add_screen();
        item->set_id(screen.id);
        item->set_title(screen.title.toStdString());
        item->mutable_position()->set_x(screen.position.x());
        item->mutable_position()->set_y(screen.position.y());
        item->mutable_resolution()->set_width(screen.resolution.width());
        item->mutable_resolution()->set_height(screen.resolution.height());
        item->mutable_dpi()->set_x(screen.dpi.x());
        item->mutable_dpi()->set_y(screen.dpi.y());
        if (screen.is_primary)
            screen_list->set_primary_screen(screen.id);
    }

    sendOutgoing();
}

void DesktopSessionAgent::onCursorPositionChanged(const QPoint& position)
{
    outgoing_message_.Clear();
    proto::desktop::CursorPosition* cursor_position = outgoing_message_.mutable_cursor_position();
    cursor_position->set_x(position.x());
    cursor_position->set_y(position.y());
    sendOutgoing();
}

void DesktopSessionAgent::onScreenTypeChanged(base::ScreenCapturer::ScreenType type,
                                              const QString& name)
{
    outgoing_message_.Clear();
    proto::desktop::ScreenType* screen_type = outgoing_message_.mutable_screen_type();
    screen_type->set_name(name.toStdString());

    switch (type)
    {
        case base::ScreenCapturer::ScreenType::DESKTOP:
            screen_type->set_type(proto::desktop::ScreenType::TYPE_DESKTOP);
            break;
        case base::ScreenCapturer::ScreenType::LOGIN:
            screen_type->set_type(proto::desktop::ScreenType::TYPE_LOGIN);
            break;
        case base::ScreenCapturer::ScreenType::LOCK:
            screen_type->set_type(proto::desktop::ScreenType::TYPE_LOCK);
            break;
        case base::ScreenCapturer::ScreenType::OTHER:
            screen_type->set_type(proto::desktop::ScreenType::TYPE_OTHER);
            break;
        default:
            screen_type->set_type(proto::desktop::ScreenType::TYPE_UNKNOWN);
            break;
    }

    sendOutgoing();
}

void DesktopSessionAgent::onClipboardEvent(const proto::desktop::ClipboardEvent& event)
{
    LOG(INFO) << "Send clipboard event";
    outgoing_message_.Clear();
    *outgoing_message_.mutable_clipboard_event() = event;
    sendOutgoing();
}

void DesktopSessionAgent::sendOutgoing()
{
    if (channel_)
        channel_->send(serializer_.serialize(outgoing_message_));
}

} // namespace host
