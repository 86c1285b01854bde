#include "base/desktop/screen_capturer_wrapper.h"

#include "base/desktop/desktop_environment_win.h"
#include "base/desktop/desktop_resizer_win.h"
#include "base/desktop/dxgi_duplicator_controller.h"
#include "base/desktop/screen_capturer_dxgi.h"
#include "base/desktop/screen_capturer_gdi.h"
#include "base/logging.h"
#include "base/win/sleep_blocker.h"

#include <cstdlib>

namespace base {

ScreenCapturerWrapper::ScreenCapturerWrapper(ScreenCapturer::Type preferred_type, QObject* parent)
    : QObject(parent),
      preferred_type_(preferred_type),
      sleep_blocker_(std::make_unique<SleepBlocker>()),
      environment_(new DesktopEnvironmentWin(this))
{
    LOG(INFO) << "Ctor";
    selectCapturer(ScreenCapturer::Error::SUCCEEDED);
}

ScreenCapturerWrapper::~ScreenCapturerWrapper()
{
    LOG(INFO) << "Dtor";
    resizer_.reset();
    sleep_blocker_.reset();
}

// static
ScreenCapturer* ScreenCapturerWrapper::createCapturer(ScreenCapturer::Type preferred,
                                                      ScreenCapturer::Error last_error,
                                                      QObject* parent)
{
    if (last_error == ScreenCapturer::Error::PERMANENT)
    {
        LOG(INFO) << "Permanent error. Reset to GDI capturer";
    }
    else if (preferred == ScreenCapturer::Type::WIN_DXGI ||
             preferred == ScreenCapturer::Type::DEFAULT ||
             preferred == ScreenCapturer::Type::LINUX_X11)
    {
        auto* capturer = new ScreenCapturerDxgi();
        if (capturer->controller()->isInitialized() || capturer->controller()->initialize())
        {
            LOG(INFO) << "Using DXGI capturer";
            capturer->setParent(parent);
            return capturer;
        }
        capturer->controller()->deinitialize();
        delete capturer;
    }

    LOG(INFO) << "Using GDI capturer";
    auto* capturer = new ScreenCapturerGdi();
    capturer->setParent(parent);
    return capturer;
}

void ScreenCapturerWrapper::setSharedMemoryFactory(SharedMemoryFactory* factory)
{
    shared_memory_factory_ = factory;
    if (capturer_)
        capturer_->setSharedMemoryFactory(factory);
}

void ScreenCapturerWrapper::selectCapturer(ScreenCapturer::Error last_error)
{
    LOG(INFO) << "Selecting screen capturer. Preferred capturer:"
              << ScreenCapturer::typeToString(preferred_type_);

    delete capturer_.data();

    capturer_ = createCapturer(preferred_type_, last_error, this);
    if (!capturer_)
    {
        LOG(ERROR) << "Unable to create screen capturer";
        return;
    }

    LOG(INFO) << "Selected screen capturer:" << ScreenCapturer::typeToString(capturer_->type());

    connect(capturer_, &ScreenCapturer::sig_screenTypeChanged,
            this, &ScreenCapturerWrapper::sig_screenTypeChanged);
    connect(capturer_, &ScreenCapturer::sig_desktopChanged,
            this, &ScreenCapturerWrapper::onDesktopChanged);

    capturer_->setSharedMemoryFactory(shared_memory_factory_);

    if (last_screen_id_ != ScreenCapturer::kInvalidScreenId)
    {
        LOG(INFO) << "Restore selected screen:" << last_screen_id_;
        selectScreen(last_screen_id_, QSize(-1, -1));
    }
}

int ScreenCapturerWrapper::captureFrame(const Frame** frame, const MouseCursor** cursor)
{
    *frame = nullptr;
    *cursor = nullptr;

    if (!capturer_)
    {
        LOG(ERROR) << "Screen capturer NOT initialized";
        return static_cast<int>(ScreenCapturer::Error::TEMPORARY);
    }

    capturer_->switchToInputDesktop();

    const int count = capturer_->screenCount();
    if (count != screen_count_)
    {
        LOG(INFO) << "Screen count changed:" << count << "(old:" << screen_count_ << ")";
        resizer_.reset();
        resizer_ = std::make_unique<DesktopResizerWin>();
        screen_count_ = count;
        selectScreen(defaultScreen(), QSize(-1, -1));
    }

    ScreenCapturer::Error error = ScreenCapturer::Error::SUCCEEDED;
    *frame = capturer_->captureFrame(&error);
    if (!*frame)
    {
        if (error == ScreenCapturer::Error::PERMANENT)
        {
            selectCapturer(ScreenCapturer::Error::PERMANENT);
            return static_cast<int>(ScreenCapturer::Error::PERMANENT);
        }
        return static_cast<int>(ScreenCapturer::Error::TEMPORARY);
    }

    *cursor = capturer_->captureCursor();

    if (!cursor_position_enabled_)
        return static_cast<int>(ScreenCapturer::Error::SUCCEEDED);

    const QPoint pos = capturer_->cursorPosition();
    if (std::abs(pos.x() - last_cursor_pos_.x()) <= 1 && std::abs(pos.y() - last_cursor_pos_.y()) <= 1)
        return static_cast<int>(ScreenCapturer::Error::SUCCEEDED);

    Q_EMIT sig_cursorPositionChanged(pos);
    last_cursor_pos_ = pos;
    return static_cast<int>(ScreenCapturer::Error::SUCCEEDED);
}

ScreenCapturer::ScreenId ScreenCapturerWrapper::defaultScreen()
{
    if (!capturer_)
    {
        LOG(ERROR) << "Screen capturer not initialized";
        return ScreenCapturer::kInvalidScreenId;
    }

    ScreenCapturer::ScreenList list;
    if (!capturer_->screenList(&list))
        LOG(ERROR) << "ScreenCapturer::screenList failed";

    for (const ScreenCapturer::Screen& screen : std::as_const(list.screens))
    {
        if (screen.is_primary)
        {
            LOG(INFO) << "Primary screen found:" << screen.id;
            return screen.id;
        }
    }

    LOG(INFO) << "Primary screen NOT found";
    return ScreenCapturer::kFullDesktopScreenId;
}

void ScreenCapturerWrapper::selectScreen(ScreenCapturer::ScreenId screen_id, const QSize& resolution)
{
    if (!capturer_)
    {
        LOG(ERROR) << "Screen capturer not initialized";
        return;
    }

    if (screen_id != capturer_->currentScreen())
    {
        LOG(INFO) << "Try to select screen:" << screen_id;
        if (capturer_->selectScreen(screen_id))
        {
            LOG(INFO) << "Screen" << screen_id << "selected";
            last_screen_id_ = screen_id;
        }
        else
        {
            LOG(ERROR) << "ScreenCapturer::selectScreen failed";
        }
    }
    else if (resolution.width() < 1 || resolution.height() < 1)
    {
        LOG(ERROR) << "Empty resolution";
    }
    else if (resizer_)
    {
        LOG(INFO) << "Change resolution for screen" << screen_id << "to:" << resolution;
        if (!resizer_->setResolution(screen_id, resolution))
        {
            LOG(ERROR) << "setResolution failed";
            return;
        }
    }
    else
    {
        LOG(ERROR) << "No desktop resizer";
    }

    ScreenCapturer::ScreenList list;
    if (!capturer_->screenList(&list))
    {
        LOG(ERROR) << "ScreenCapturer::screenList failed";
        return;
    }

    // A refused selection leaves the previous screen captured: the receiver must hear about the
    // screen it actually gets, not the one it asked for.
    const ScreenCapturer::ScreenId current_screen_id = capturer_->currentScreen();

    LOG(INFO) << "Received an updated list of screens";
    if (resizer_)
    {
        list.resolutions = resizer_->supportedResolutions(current_screen_id);
        if (list.resolutions.isEmpty())
        {
            LOG(INFO) << "No supported resolutions";
        }
        else
        {
            for (const QSize& size : std::as_const(list.resolutions))
                LOG(INFO) << "Supported resolution:" << size;
        }
    }
    else
    {
        LOG(INFO) << "No desktop resizer";
    }

    for (const ScreenCapturer::Screen& screen : std::as_const(list.screens))
    {
        LOG(INFO) << "Screen #" << screen.id << "(position:" << screen.position
                  << "resolution:" << screen.resolution << "DPI:" << screen.dpi << ")";
    }

    Q_EMIT sig_screenListChanged(list, current_screen_id);
}

void ScreenCapturerWrapper::onDesktopChanged()
{
    if (!environment_)
    {
        LOG(ERROR) << "Desktop environment not initialized";
        return;
    }

    if (environment_->wallpaper().has_value() && !*environment_->wallpaper())
        environment_->disableWallpaper();
    if (environment_->fontSmoothing().has_value() && !*environment_->fontSmoothing())
        environment_->disableFontSmoothing();
    if (environment_->effects().has_value() && !*environment_->effects())
        environment_->disableEffects();
}

} // namespace base
