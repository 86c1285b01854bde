#include "base/desktop/screen_capturer.h"

#include <QMetaEnum>

namespace base {

namespace {

// The enums go into Qt's type registry at program start under their qualified names, so that
// queued signals and lookups by name find them before any object of the class exists.
void registerCapturerMetaTypes()
{
    qRegisterMetaType<ScreenCapturer::Type>();
    qRegisterMetaType<ScreenCapturer::Error>();
    qRegisterMetaType<ScreenCapturer::ScreenType>();
}
Q_CONSTRUCTOR_FUNCTION(registerCapturerMetaTypes)

} // namespace

// static
const char* ScreenCapturer::typeToString(Type type)
{
    const char* name = QMetaEnum::fromType<Type>().valueToKey(static_cast<int>(type));
    return name ? name : "UNKNOWN";
}

} // namespace base
