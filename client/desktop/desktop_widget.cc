#include "client/desktop/desktop_widget.h"

#include "base/desktop/frame.h"
#include "base/desktop/frame_qimage.h"
#include "base/logging.h"
#include "base/sys/x11_keyboard.h"
#include "client/desktop/desktop_frame.h"
#include "common/keycode_table.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace client {

namespace {

constexpr uint32_t kUsbLeftControl = 0x700E0;
constexpr uint32_t kUsbLeftShift = 0x700E1;
constexpr uint32_t kUsbLeftAlt = 0x700E2;
constexpr uint32_t kUsbLeftGui = 0x700E3;

constexpr uint32_t kWheelMask =
    proto::desktop::MouseEvent::WHEEL_UP | proto::desktop::MouseEvent::WHEEL_DOWN;

// The window whose keyboard grab is held now; at most one in the process.
QPointer<QWindow> g_grabbed_window;

// Grabs the keyboard for the focused desktop widget's window while that window is the active
// one and the widget sends key combinations; releases it otherwise.
void updateKeyboardCapture()
{
    QWindow* target = nullptr;
    auto* widget = qobject_cast<DesktopWidget*>(QApplication::focusWidget());
    if (widget && widget->keyCombinationsEnabled() &&
        QGuiApplication::applicationState() == Qt::ApplicationActive)
    {
        QWindow* window = widget->window()->windowHandle();
        if (window && window == QGuiApplication::focusWindow() && window->isVisible())
            target = window;
    }

    if (g_grabbed_window == target)
        return;

    if (g_grabbed_window)
    {
        LOG(INFO) << "Keyboard capture released";
        g_grabbed_window->setKeyboardGrabEnabled(false);
        g_grabbed_window = nullptr;
        // The local system gets its keyboard back now, not at the next event.
        base::sys::flushX11Requests();
    }
    if (target && target->setKeyboardGrabEnabled(true))
    {
        LOG(INFO) << "Keyboard capture started";
        g_grabbed_window = target;
    }
}

void watchKeyboardCapture()
{
    static bool connected = false;
    if (connected)
        return;
    connected = true;

    auto* app = qApp;
    QObject::connect(app, &QApplication::focusChanged, app, &updateKeyboardCapture,
                     Qt::QueuedConnection);
    QObject::connect(app, &QGuiApplication::focusWindowChanged, app, &updateKeyboardCapture,
                     Qt::QueuedConnection);
    QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                     &updateKeyboardCapture, Qt::QueuedConnection);
}

const char* applicationStateName(Qt::ApplicationState state)
{
    switch (state)
    {
        case Qt::ApplicationSuspended:
            return "ApplicationSuspended";
        case Qt::ApplicationHidden:
            return "ApplicationHidden";
        case Qt::ApplicationInactive:
            return "ApplicationInactive";
        case Qt::ApplicationActive:
            return "ApplicationActive";
    }
    return "Unknown";
}

bool isX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The native scan code of a key event: the X keycode on X11, the set-1 code elsewhere (tests
// post events that carry it directly).
int32_t nativeKeycode(const QKeyEvent* event)
{
    if (isX11())
        return base::sys::scanCodeFromX11Keycode(event->nativeScanCode());
    return static_cast<int32_t>(event->nativeScanCode());
}

const QImage* frameImageOf(base::Frame* frame)
{
    if (auto* desktop_frame = DesktopFrame::cast(frame))
        return &desktop_frame->constImage();
    if (auto* qimage_frame = dynamic_cast<base::FrameQImage*>(frame))
        return &qimage_frame->constImage();
    return nullptr;
}

} // namespace

DesktopWidget::DesktopWidget(QWidget* parent)
    : QWidget(parent)
{
    LOG(INFO) << "Ctor";

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);

    watchKeyboardCapture();

    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &DesktopWidget::onApplicationStateChanged);
}

DesktopWidget::~DesktopWidget()
{
    LOG(INFO) << "Dtor";
    if (g_grabbed_window && g_grabbed_window == window()->windowHandle())
    {
        g_grabbed_window->setKeyboardGrabEnabled(false);
        g_grabbed_window = nullptr;
    }
}

void DesktopWidget::setFrame(std::shared_ptr<base::Frame> frame)
{
    frame_ = std::move(frame);
    if (auto* desktop_frame = DesktopFrame::cast(frame_.get()))
    {
        // Everything is new to this widget: what was queued for the old view is moot.
        DesktopFrame::Lock lock(*desktop_frame);
        desktop_frame->takeChangedRegion();
    }
}

QImage DesktopWidget::frameImage() const
{
    if (!frame_)
        return QImage();

    if (auto* desktop_frame = DesktopFrame::cast(frame_.get()))
    {
        DesktopFrame::Lock lock(*desktop_frame);
        return desktop_frame->constImage().copy();
    }
    const QImage* image = frameImageOf(frame_.get());
    return image ? image->copy() : QImage();
}

void DesktopWidget::setFrameError(proto::desktop::VideoErrorCode error_code)
{
    if (error_code == frame_error_code_)
        return;

    LOG(INFO) << "Video error detected:" << proto::desktop::VideoErrorCode_Name(error_code);
    frame_error_code_ = error_code;

    delete error_timer_;

    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &DesktopWidget::onErrorTimer);
    error_timer_ = timer;
    timer->start(kErrorDelayMs);
}

void DesktopWidget::onErrorTimer()
{
    if (frame_error_code_ != proto::desktop::VIDEO_ERROR_CODE_OK)
    {
        shown_error_ = frame_error_code_;
        if (frame_)
        {
            QImage grey;
            if (auto* desktop_frame = DesktopFrame::cast(frame_.get()))
            {
                DesktopFrame::Lock lock(*desktop_frame);
                grey = desktop_frame->constImage().convertToFormat(QImage::Format_Grayscale8);
            }
            else if (const QImage* image = frameImageOf(frame_.get()))
            {
                grey = image->convertToFormat(QImage::Format_Grayscale8);
            }
            error_image_ = std::move(grey);
        }
    }

    if (error_timer_)
        error_timer_->deleteLater();
    update();
}

void DesktopWidget::refreshFrame()
{
    delete error_timer_;

    const bool had_error = shown_error_ != 0;
    if (had_error)
        error_image_ = QImage();
    frame_error_code_ = proto::desktop::VIDEO_ERROR_CODE_OK;
    shown_error_ = 0;

    auto* desktop_frame = DesktopFrame::cast(frame_.get());
    if (had_error || !desktop_frame)
    {
        update();
        return;
    }

    QRegion changed;
    QSize frame_size;
    {
        DesktopFrame::Lock lock(*desktop_frame);
        changed = desktop_frame->takeChangedRegion();
        frame_size = desktop_frame->constImage().size();
    }
    if (!changed.isEmpty())
        update(toWidgetRegion(changed, frame_size));
}

QRegion DesktopWidget::toWidgetRegion(const QRegion& frame_region, const QSize& frame_size) const
{
    if (frame_size == size() || frame_size.isEmpty())
        return frame_region;

    // Smooth scaling blends neighbours, so one extra pixel on every side.
    const double sx = double(width()) / frame_size.width();
    const double sy = double(height()) / frame_size.height();
    QRegion region;
    for (const QRect& rect : frame_region)
    {
        const int left = int(rect.left() * sx) - 1;
        const int top = int(rect.top() * sy) - 1;
        const int right = int((rect.right() + 1) * sx) + 1;
        const int bottom = int((rect.bottom() + 1) * sy) + 1;
        region += QRect(QPoint(left, top), QPoint(right, bottom));
    }
    return region;
}

void DesktopWidget::setCursorShape(QPixmap cursor_shape, QPoint hotspot)
{
    if (cursor_shape.isNull())
        setCursor(Qt::ArrowCursor);
    else
        setCursor(QCursor(cursor_shape, hotspot.x(), hotspot.y()));

    cursor_shape_ = std::move(cursor_shape);
    remote_cursor_hotspot_ = hotspot;
}

void DesktopWidget::setRemoteCursorPosition(const QPoint& position)
{
    remote_cursor_pos_ = position;
}

void DesktopWidget::handleMouseEvent(QEvent::Type type, Qt::MouseButtons buttons,
                                     const QPoint& position, const QPoint& wheel_delta)
{
    if (!frame_)
        return;

    uint32_t mask;
    int wheel_steps = 0;

    if (type == QEvent::MouseMove)
    {
        mask = last_mask_;
    }
    else
    {
        mask = 0;
        if (buttons & Qt::LeftButton)
            mask |= proto::desktop::MouseEvent::LEFT_BUTTON;
        if (buttons & Qt::MiddleButton)
            mask |= proto::desktop::MouseEvent::MIDDLE_BUTTON;
        if (buttons & Qt::RightButton)
            mask |= proto::desktop::MouseEvent::RIGHT_BUTTON;
        if (buttons & Qt::BackButton)
            mask |= proto::desktop::MouseEvent::BACK_BUTTON;
        if (buttons & Qt::ForwardButton)
            mask |= proto::desktop::MouseEvent::FORWARD_BUTTON;

        if (type == QEvent::Wheel)
        {
            // One event per notch of 120 units; a partial notch still counts once.
            wheel_steps = std::max(std::abs(wheel_delta.y()) / 120, 1);
            mask |= wheel_delta.y() < 0 ? proto::desktop::MouseEvent::WHEEL_DOWN
                                        : proto::desktop::MouseEvent::WHEEL_UP;
        }
    }

    if (position == last_pos_ && mask == last_mask_)
        return;

    last_pos_ = position;
    last_mask_ = mask & ~kWheelMask;

    proto::desktop::MouseEvent event;
    event.set_mask(mask);
    event.set_x(position.x());
    event.set_y(position.y());

    if (wheel_steps == 0)
    {
        Q_EMIT sig_mouseEvent(event);
        return;
    }
    for (int i = 0; i < wheel_steps; ++i)
        Q_EMIT sig_mouseEvent(event);
}

void DesktopWidget::handleKeyEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_CapsLock || key == Qt::Key_NumLock)
        return;

    if (!enable_key_sequenses_ &&
        (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta ||
         key == Qt::Key_Alt))
    {
        return;
    }

    // On X11 the event carries the lock state of its own moment.
    uint32_t flags = isX11() ? base::sys::lockKeyFlagsFromState(event->nativeModifiers())
                             : base::sys::lockKeyFlags();
    if (event->type() == QEvent::KeyPress)
        flags |= proto::desktop::KeyEvent::PRESSED;

    const uint32_t usb_keycode = common::nativeKeycodeToUsbKeycode(nativeKeycode(event));
    if (usb_keycode == 0)
        return;

    sendKeyEvent(usb_keycode, flags);
}

void DesktopWidget::sendKeyEvent(uint32_t usb_keycode, uint32_t flags)
{
    if (flags & proto::desktop::KeyEvent::PRESSED)
        pressed_keys_.insert(usb_keycode);
    else
        pressed_keys_.remove(usb_keycode);

    proto::desktop::KeyEvent event;
    event.set_usb_keycode(usb_keycode);
    event.set_flags(flags);
    Q_EMIT sig_keyEvent(event);
}

bool DesktopWidget::isCapturingKeyboard() const
{
    return g_grabbed_window && g_grabbed_window == window()->windowHandle() &&
           QApplication::focusWidget() == this;
}

void DesktopWidget::executeKeyCombination(QKeyCombination key_sequence)
{
    const uint32_t lock_flags = base::sys::lockKeyFlags();

    const uint32_t usb_keycode = common::qtKeycodeToUsbKeycode(static_cast<uint32_t>(key_sequence.toCombined()));
    if (usb_keycode == 0)
        return;

    const Qt::KeyboardModifiers modifiers = key_sequence.keyboardModifiers();

    proto::desktop::KeyEvent event;
    auto send = [&](uint32_t usage, bool pressed) {
        event.set_usb_keycode(usage);
        event.set_flags(lock_flags | (pressed ? proto::desktop::KeyEvent::PRESSED : 0u));
        Q_EMIT sig_keyEvent(event);
    };

    if (modifiers & Qt::AltModifier)
        send(kUsbLeftAlt, true);
    if (modifiers & Qt::ControlModifier)
        send(kUsbLeftControl, true);
    if (modifiers & Qt::ShiftModifier)
        send(kUsbLeftShift, true);
    if (modifiers & Qt::MetaModifier)
        send(kUsbLeftGui, true);

    send(usb_keycode, true);
    send(usb_keycode, false);

    if (modifiers & Qt::MetaModifier)
        send(kUsbLeftGui, false);
    if (modifiers & Qt::ShiftModifier)
        send(kUsbLeftShift, false);
    if (modifiers & Qt::ControlModifier)
        send(kUsbLeftControl, false);
    if (modifiers & Qt::AltModifier)
        send(kUsbLeftAlt, false);
}

void DesktopWidget::enableKeyCombinations(bool enable)
{
    enable_key_sequenses_ = enable;
    updateKeyboardCapture();
}

void DesktopWidget::enableRemoteCursorPosition(bool enable)
{
    enable_remote_cursor_pos_ = enable;
    update();
}

void DesktopWidget::userLeftFromWindow()
{
    releaseMouseButtons();
    releasePressedKeys();
}

void DesktopWidget::releaseMouseButtons()
{
    if (last_mask_ == 0)
        return;

    proto::desktop::MouseEvent event;
    event.set_x(last_pos_.x());
    event.set_y(last_pos_.y());
    event.set_mask(0);
    last_mask_ = 0;
    Q_EMIT sig_mouseEvent(event);
}

void DesktopWidget::releasePressedKeys()
{
    if (pressed_keys_.isEmpty())
        return;

    const uint32_t flags = base::sys::lockKeyFlags();
    const QSet<uint32_t> keys = std::exchange(pressed_keys_, QSet<uint32_t>());

    proto::desktop::KeyEvent event;
    for (uint32_t usb_keycode : keys)
    {
        event.set_usb_keycode(usb_keycode);
        event.set_flags(flags);
        Q_EMIT sig_keyEvent(event);
    }
}

void DesktopWidget::mousePressEvent(QMouseEvent* event)
{
    onMouse(event);
}

void DesktopWidget::mouseReleaseEvent(QMouseEvent* event)
{
    onMouse(event);
}

void DesktopWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    onMouse(event);
}

void DesktopWidget::mouseMoveEvent(QMouseEvent* event)
{
    onMouse(event);
}

void DesktopWidget::onMouse(QMouseEvent* event)
{
    handleMouseEvent(event->type(), event->buttons(), event->position().toPoint());
}

void DesktopWidget::keyPressEvent(QKeyEvent* event)
{
    handleKeyEvent(event);
}

void DesktopWidget::keyReleaseEvent(QKeyEvent* event)
{
    handleKeyEvent(event);
}

void DesktopWidget::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
}

void DesktopWidget::focusOutEvent(QFocusEvent* event)
{
    releaseMouseButtons();
    releasePressedKeys();
    QWidget::focusOutEvent(event);
}

void DesktopWidget::leaveEvent(QEvent* event)
{
    releaseMouseButtons();
    QWidget::leaveEvent(event);
}

void DesktopWidget::onApplicationStateChanged(Qt::ApplicationState state)
{
    LOG(INFO) << "Application state changed:" << applicationStateName(state);
    if (state != Qt::ApplicationActive)
    {
        releasePressedKeys();
        releaseMouseButtons();
    }
}

void DesktopWidget::paintEvent(QPaintEvent* event)
{
    painter_.begin(this);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform);

    if (shown_error_ != 0)
    {
        paintError();
    }
    else if (frame_)
    {
        auto* desktop_frame = DesktopFrame::cast(frame_.get());
        std::optional<DesktopFrame::Lock> lock;
        if (desktop_frame)
            lock.emplace(*desktop_frame);

        if (const QImage* image = frameImageOf(frame_.get()))
        {
            if (image->size() == size())
            {
                // One to one: copy only the rectangles asked for.
                for (const QRect& rect : event->region())
                    painter_.drawImage(rect.topLeft(), *image, rect);
            }
            else
            {
                // The painter's clip is the region asked for; only that part is scaled.
                painter_.drawImage(rect(), *image);
            }
        }
        lock.reset();

        if (enable_remote_cursor_pos_)
        {
            if (cursor_shape_.isNull())
            {
                painter_.setBrush(QBrush(Qt::black, Qt::SolidPattern));
                painter_.setPen(QPen(Qt::white));
                painter_.drawEllipse(remote_cursor_pos_, 3, 3);
            }
            else
            {
                painter_.drawPixmap(remote_cursor_pos_ - remote_cursor_hotspot_, cursor_shape_);
            }
        }
    }

    painter_.end();
}

void DesktopWidget::paintError()
{
    const QPoint center(width() / 2, height() / 2);

    if (!error_image_.isNull())
        painter_.drawImage(rect(), error_image_);

    painter_.fillRect(QRect(center.x() - 200, center.y() - 50, 400, 100), QColor(167, 167, 167));

    QRect title_rect(center.x() - 199, center.y() - 49, 398, 30);
    painter_.fillRect(title_rect, QColor(207, 207, 207));

    const QRect message_rect(center.x() - 199, center.y() - 19, 398, 68);
    painter_.fillRect(message_rect, Qt::white);

    const QPixmap icon(QStringLiteral(":/img/computer.svg"));
    const QPoint icon_pos(title_rect.left() + 8, title_rect.top() - icon.height() / 2 + 15);
    painter_.drawPixmap(icon_pos, icon);
    title_rect.setLeft(icon_pos.x() + icon.width() + 8);

    painter_.setPen(Qt::black);
    painter_.drawText(title_rect, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Kelto"));

    QString message;
    switch (shown_error_)
    {
        case proto::desktop::VIDEO_ERROR_CODE_PAUSED:
            message = tr("The session was paused by a remote user");
            break;
        case proto::desktop::VIDEO_ERROR_CODE_TEMPORARY:
            message = tr("The session is temporarily unavailable");
            break;
        case proto::desktop::VIDEO_ERROR_CODE_PERMANENT:
            message = tr("The session is permanently unavailable");
            break;
        default:
            message = tr("Error while receiving video stream: %1").arg(shown_error_);
            break;
    }
    painter_.drawText(message_rect, Qt::AlignCenter, message);
}

} // namespace client
