#include "base/win/message_window.h"

#include "base/logging.h"
#include "base/sys/x11_event_window.h"

#include <atomic>

namespace base {

namespace {

const char kWindowClassName[] = "Kelto_MessageWindowClass";
const char kWindowName[] = "Kelto_MessageWindow";

// X has no class to register; the flag keeps the once-per-process step and its log line.
std::atomic_bool g_class_registered { false };

} // namespace

MessageWindow::MessageWindow() = default;

MessageWindow::~MessageWindow()
{
    // The window goes first so that no event reaches a released handler.
    window_.reset();
    message_callback_ = nullptr;
}

bool MessageWindow::create(MessageCallback message_callback)
{
    message_callback_ = std::move(message_callback);

    if (g_class_registered.exchange(true))
        LOG(INFO) << "Window class already registered";

    QString error;
    window_ = sys::X11EventWindow::create(
        QString(), kWindowClassName, kWindowName,
        [this](uint32_t response_type, const void* event)
        {
            return onMessage(response_type, event);
        },
        &error);
    if (!window_)
    {
        LOG(ERROR) << "CreateWindowW failed:" << error;
        return false;
    }
    return true;
}

uint32_t MessageWindow::hwnd() const
{
    return window_ ? window_->window() : 0;
}

bool MessageWindow::onMessage(uint32_t response_type, const void* event)
{
    if (!message_callback_)
        return false;
    return message_callback_(response_type, event);
}

} // namespace base
