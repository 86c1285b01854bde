// Registers the frame and cursor types for queued signals. Called once at program start
// (repeated calls are harmless).

#ifndef BASE_DESKTOP_DESKTOP_META_TYPES_H
#define BASE_DESKTOP_DESKTOP_META_TYPES_H

namespace base {

void registerDesktopMetaTypes();

} // namespace base

#endif // BASE_DESKTOP_DESKTOP_META_TYPES_H
