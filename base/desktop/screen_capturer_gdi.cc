#include "base/desktop/screen_capturer_gdi.h"

#include "base/desktop/differ.h"
#include "base/desktop/frame_dib.h"
#include "base/desktop/mouse_cursor.h"
#include "base/desktop/screen_capture_utils.h"
#include "base/logging.h"
#include "base/sys/x11_display.h"

namespace base {

namespace {

// One failure in eleven is logged: a screen that stays unreadable would flood the log.
thread_local int t_blit_failure_counter = 0;

} // namespace

ScreenCapturerGdi::ScreenCapturerGdi(const QString& display_name)
    : ScreenCapturerWin(Type::WIN_GDI, display_name),
      display_name_(display_name)
{
    LOG(INFO) << "Ctor";
}

ScreenCapturerGdi::~ScreenCapturerGdi()
{
    LOG(INFO) << "Dtor";
    releaseFrame(0);
    releaseFrame(1);
}

int ScreenCapturerGdi::screenCount()
{
    ScreenList list;
    if (!screenList(&list))
        return 0;
    return static_cast<int>(list.screens.size());
}

bool ScreenCapturerGdi::screenList(ScreenList* list)
{
    if (!display_)
        display_ = sys::X11Display::open(display_name_);
    return ScreenCaptureUtils::screenList(display_.get(), list);
}

bool ScreenCapturerGdi::selectScreen(ScreenId screen_id)
{
    LOG(INFO) << "Select screen with ID:" << screen_id;

    QString device_key;
    if (screen_id != kFullDesktopScreenId)
    {
        if (!display_)
            display_ = sys::X11Display::open(display_name_);
        device_key = ScreenCaptureUtils::deviceKey(display_.get(), screen_id);
        if (device_key.isEmpty())
        {
            LOG(ERROR) << "EnumDisplayDevicesW failed:" << "no monitor" << screen_id << "on the X display"
                       << display_name_;
            LOG(ERROR) << "Invalid screen";
            return false;
        }
    }

    current_device_key_ = device_key;
    desktop_rect_ = QRect();
    current_screen_id_ = screen_id;
    return true;
}

void ScreenCapturerGdi::releaseFrame(int slot)
{
    if (segments_[slot] && display_)
        display_->detachSharedMemory(segments_[slot]);
    segments_[slot] = 0;
    frames_[slot].reset();
}

bool ScreenCapturerGdi::prepareCaptureResources()
{
    if (!display_)
    {
        display_ = sys::X11Display::open(display_name_);
        if (!display_)
        {
            LOG(ERROR) << "CreateCompatibleDC failed:" << "cannot open the X display" << display_name_
                       << "(or its root window is not 32 bits per pixel)";
            return false;
        }
    }

    const QRect desktop_rect = ScreenCaptureUtils::fullScreenRect(display_.get());
    if (desktop_rect == desktop_rect_)
        return true;

    if (!desktop_rect_.isNull())
        LOG(INFO) << "Desktop rect changed from" << desktop_rect_ << "to" << desktop_rect;

    desktop_rect_ = desktop_rect;
    releaseFrame(0);
    releaseFrame(1);
    queue_index_ = 0;
    return true;
}

bool ScreenCapturerGdi::copyScreen(FrameDib* frame)
{
    const int slot = queue_index_;
    const size_t bytes = static_cast<size_t>(frame->stride()) * frame->size().height();

    // Rows of the frame are exactly width × 4 bytes, as the server writes them.
    if (segments_[slot] && display_->blitToSharedMemory(segments_[slot], 0, screen_rect_))
    {
        last_copied_bytes_ = bytes;
        return true;
    }

    if (display_->blit(screen_rect_, frame->frameData(), frame->stride()))
    {
        // The server wrote into its own buffer and the rows were copied once more.
        last_copied_bytes_ = 2 * bytes;
        return true;
    }
    return false;
}

const Frame* ScreenCapturerGdi::captureFrame(Error* error)
{
    queue_index_ = (queue_index_ + 1) % 2;
    *error = Error::TEMPORARY;

    if (!prepareCaptureResources())
        return nullptr;

    screen_rect_ = ScreenCaptureUtils::screenRect(display_.get(), current_screen_id_, current_device_key_);
    if (screen_rect_.isEmpty())
    {
        LOG(ERROR) << "Failed to get screen rect";
        *error = Error::PERMANENT;
        return nullptr;
    }

    const int slot = queue_index_;
    if (!frames_[slot] || frames_[slot]->size() != screen_rect_.size())
    {
        releaseFrame(slot);
        std::unique_ptr<FrameDib> frame =
            FrameDib::create(screen_rect_.size(), PixelFormat::ARGB(), sharedMemoryFactory());
        if (!frame)
        {
            LOG(ERROR) << "Failed to create frame buffer";
            return nullptr;
        }
        frame->setCapturerType(static_cast<int>(type()));
        if (frame->sharedMemory())
        {
            segments_[slot] = display_->attachSharedMemory(
                frame->sharedMemoryHandle(),
                static_cast<size_t>(frame->stride()) * frame->size().height());
        }
        frames_[slot] = std::move(frame);
    }

    FrameDib* frame = frames_[slot].get();
    if (!copyScreen(frame))
    {
        if (t_blit_failure_counter == 0)
            LOG(ERROR) << "BitBlt failed:" << "the screen of the X display" << display_name_ << "could not be copied";
        if (++t_blit_failure_counter > 10)
            t_blit_failure_counter = 0;
        // This slot was not delivered: the next capture fills it again, so that its changes are
        // found against the frame the receiver really has.
        queue_index_ = (queue_index_ + 1) % 2;
        return nullptr;
    }

    frame->setTopLeft(screen_rect_.topLeft() - desktop_rect_.topLeft());

    FrameDib* previous = frames_[(slot + 1) % 2].get();
    QRegion* updated_region = frame->updatedRegion();
    if (previous && previous->size() == frame->size() && differ_)
    {
        differ_->calcDirtyRegion(previous->frameData(), frame->frameData(), updated_region);
    }
    else
    {
        differ_ = std::make_unique<Differ>(screen_rect_.size());
        *updated_region = QRegion(QRect(QPoint(0, 0), screen_rect_.size()));
    }

    // Nothing changed, so the frame is not delivered: the next capture fills this slot again,
    // and the other one, which the receiver holds as its newest, stays untouched.
    if (updated_region->isEmpty())
        queue_index_ = (queue_index_ + 1) % 2;

    *error = Error::SUCCEEDED;
    return frame;
}

const MouseCursor* ScreenCapturerGdi::captureCursor()
{
    if (!display_)
        return nullptr;

    QPoint position;
    if (display_->pointerPosition(&position))
        cursor_position_ = position;

    sys::X11Display::CursorImage image;
    if (!display_->cursorImage(&image))
    {
        LOG(ERROR) << "GetCursorInfo failed:" << "the cursor image could not be read (XFixes)";
        return nullptr;
    }

    if (has_prev_cursor_ && image.serial == prev_cursor_serial_)
        return nullptr;

    std::unique_ptr<MouseCursor> cursor = MouseCursor::createChecked(
        std::move(image.pixels), image.size, image.hotspot, display_->screenDpi());
    if (!cursor)
        return nullptr;

    has_prev_cursor_ = true;
    prev_cursor_serial_ = image.serial;
    mouse_cursor_ = std::move(cursor);
    return mouse_cursor_.get();
}

QPoint ScreenCapturerGdi::cursorPosition()
{
    if (display_)
    {
        QPoint position;
        if (display_->pointerPosition(&position))
            cursor_position_ = position;
    }

    if (current_screen_id_ == kFullDesktopScreenId)
        return cursor_position_ - desktop_rect_.topLeft();
    return cursor_position_ - screen_rect_.topLeft();
}

void ScreenCapturerGdi::reset()
{
    // The frames stay until the resources are prepared again; their segments belong to the
    // connection that goes away here.
    segments_[0] = 0;
    segments_[1] = 0;
    display_.reset();
    desktop_rect_ = QRect();
}

} // namespace base
