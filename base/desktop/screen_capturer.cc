#include "base/desktop/screen_capturer.h"

#include <QMetaEnum>

namespace base {

// static
const char* ScreenCapturer::typeToString(Type type)
{
    const char* name = QMetaEnum::fromType<Type>().valueToKey(static_cast<int>(type));
    return name ? name : "UNKNOWN";
}

} // namespace base
