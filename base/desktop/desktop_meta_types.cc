#include "base/desktop/desktop_meta_types.h"

#include "base/desktop/frame.h"
#include "base/desktop/mouse_cursor.h"
#include "base/desktop/screen_capturer.h"

namespace base {

void registerDesktopMetaTypes()
{
    qRegisterMetaType<base::MouseCursor>("base::MouseCursor");
    qRegisterMetaType<std::shared_ptr<base::MouseCursor>>("std::shared_ptr<base::MouseCursor>");
    qRegisterMetaType<std::shared_ptr<base::Frame>>("std::shared_ptr<base::Frame>");
    qRegisterMetaType<base::ScreenCapturer::ScreenList>("base::ScreenCapturer::ScreenList");
    qRegisterMetaType<base::ScreenCapturer::ScreenId>("base::ScreenCapturer::ScreenId");
}

} // namespace base
