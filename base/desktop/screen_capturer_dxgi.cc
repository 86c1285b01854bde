#include "base/desktop/screen_capturer_dxgi.h"

#include "base/desktop/dxgi_cursor.h"
#include "base/desktop/dxgi_duplicator_controller.h"
#include "base/desktop/dxgi_frame.h"
#include "base/desktop/frame.h"
#include "base/desktop/mouse_cursor.h"
#include "base/desktop/screen_capture_utils.h"
#include "base/logging.h"
#include "base/sys/x11_display.h"

namespace base {

ScreenCapturerDxgi::ScreenCapturerDxgi(const QString& display_name)
    : ScreenCapturerWin(Type::WIN_DXGI, display_name),
      display_name_(display_name),
      controller_(std::make_shared<DxgiDuplicatorController>(display_name)),
      cursor_(std::make_unique<DxgiCursor>())
{
    LOG(INFO) << "Ctor";
}

ScreenCapturerDxgi::~ScreenCapturerDxgi()
{
    LOG(INFO) << "Dtor";
    frames_[0].reset();
    frames_[1].reset();
}

int ScreenCapturerDxgi::screenCount()
{
    if (!controller_->isInitialized() && !controller_->initialize())
    {
        controller_->deinitialize();
        return 0;
    }
    return controller_->screenCount();
}

bool ScreenCapturerDxgi::screenList(ScreenList* list)
{
    if (!controller_->isInitialized() && !controller_->initialize())
    {
        controller_->deinitialize();
        LOG(ERROR) << "deviceNames failed";
        return false;
    }

    if (!ScreenCaptureUtils::screenList(controller_->display(), list))
        return false;

    screen_rects_.clear();
    for (const Screen& screen : std::as_const(list->screens))
        screen_rects_.append({QRect(screen.position, screen.resolution), screen.dpi});
    return true;
}

bool ScreenCapturerDxgi::selectScreen(ScreenId screen_id)
{
    LOG(INFO) << "Select screen with ID:" << screen_id;

    if (screen_id == kFullDesktopScreenId)
    {
        current_screen_index_ = -1;
        current_screen_id_ = kFullDesktopScreenId;
        return true;
    }

    QStringList names;
    if (!controller_->deviceNames(&names))
    {
        controller_->deinitialize();
        LOG(ERROR) << "deviceNames failed";
        return false;
    }

    // Screen ids are monitor indexes and the outputs are the monitors in the same order.
    if (screen_id < 0 || screen_id >= names.size())
    {
        LOG(ERROR) << "indexFromScreenId failed";
        return false;
    }

    current_screen_index_ = screen_id;
    current_screen_id_ = screen_id;
    return true;
}

const Frame* ScreenCapturerDxgi::captureFrame(Error* error)
{
    queue_index_ = (queue_index_ + 1) % 2;
    std::unique_ptr<DxgiFrame>& slot = frames_[queue_index_];
    if (!slot)
        slot = std::make_unique<DxgiFrame>(controller_, sharedMemoryFactory());

    const DxgiDuplicatorController::Result result =
        controller_->duplicate(slot.get(), cursor_.get(), static_cast<int>(current_screen_index_));

    if (result == DxgiDuplicatorController::Result::SUCCEEDED)
    {
        temporary_errors_ = 0;
        *error = Error::SUCCEEDED;
        // Nothing changed, so the frame is not delivered: the next capture fills this buffer
        // again, and the other one, which the receiver holds as its newest, stays untouched.
        if (slot->frame()->constUpdatedRegion().isEmpty())
            queue_index_ = (queue_index_ + 1) % 2;
        return slot->frame();
    }

    LOG(ERROR) << "DxgiDuplicatorController failed to capture desktop, error code"
               << DxgiDuplicatorController::resultName(result);

    switch (result)
    {
        case DxgiDuplicatorController::Result::UNSUPPORTED_SESSION:
            LOG(ERROR) << "Current binary is running on a session not supported by DirectX screen capturer";
            *error = Error::PERMANENT;
            break;

        case DxgiDuplicatorController::Result::FRAME_PREPARATION_FAILED:
            LOG(ERROR) << "Failed to allocate a new Frame";
            *error = Error::PERMANENT;
            break;

        case DxgiDuplicatorController::Result::INVALID_MONITOR_ID:
            LOG(ERROR) << "Invalid monitor id" << current_screen_index_;
            *error = Error::PERMANENT;
            break;

        default:
            ++temporary_errors_;
            if (temporary_errors_ < kMaxTemporaryErrorCount)
            {
                *error = Error::TEMPORARY;
            }
            else
            {
                LOG(ERROR) << "More than" << kMaxTemporaryErrorCount << "temporary capture errors detected";
                *error = Error::PERMANENT;
            }
            break;
    }
    return nullptr;
}

const MouseCursor* ScreenCapturerDxgi::captureCursor()
{
    MouseCursor* cursor = cursor_->mouseCursor();
    if (!cursor)
        return nullptr;

    for (const ScreenRect& screen : std::as_const(screen_rects_))
    {
        if (screen.rect.contains(cursor_->screenPosition()))
            cursor->setDpi(screen.dpi);
    }
    return cursor;
}

QPoint ScreenCapturerDxgi::cursorPosition()
{
    return cursor_->position();
}

int ScreenCapturerDxgi::changeDescriptor() const
{
    sys::X11Display* display = controller_->display();
    return display ? display->damageDescriptor() : -1;
}

bool ScreenCapturerDxgi::takeChangeNotice()
{
    sys::X11Display* display = controller_->display();
    return display && display->takeDamageNotice();
}

void ScreenCapturerDxgi::reset()
{
    frames_[0].reset();
    frames_[1].reset();
    queue_index_ = 0;
    controller_ = std::make_shared<DxgiDuplicatorController>(display_name_);
}

size_t ScreenCapturerDxgi::lastCopiedBytes() const
{
    return controller_->lastCopiedBytes();
}

} // namespace base
