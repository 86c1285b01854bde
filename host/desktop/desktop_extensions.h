// The named extensions of a desktop session: the requests with payloads of their own that a
// client may send and the host's notices, each with the session types that accept it. The
// capabilities announce the names a session accepts, in the table's order, joined by ';'.
// A new extension is a value here, a row in the table and its handling in the message reader.
//
// Compile-time data; usable from any thread.

#ifndef HOST_DESKTOP_DESKTOP_EXTENSIONS_H
#define HOST_DESKTOP_DESKTOP_EXTENSIONS_H

#include <array>
#include <cstddef>

namespace host {

enum class DesktopExtension
{
    SELECT_SCREEN,
    PREFERRED_SIZE,
    POWER_CONTROL,
    REMOTE_UPDATE,
    SYSTEM_INFO,
    VIDEO_RECORDING,
    TASK_MANAGER,
    VIDEO_PAUSE,
    AUDIO_PAUSE,
    SCREEN_TYPE,
};

struct DesktopExtensionInfo
{
    DesktopExtension extension;
    // The name on the wire.
    const char* name;
    // Accepted from a desktop manage session, from a desktop view session.
    bool manage;
    bool view;
};

// In the order the capabilities announce them; one row per value, in the values' order.
inline constexpr DesktopExtensionInfo kDesktopExtensions[] = {
    { DesktopExtension::SELECT_SCREEN, "select_screen", true, true },
    { DesktopExtension::PREFERRED_SIZE, "preferred_size", true, true },
    // Acting on the computer itself, not on the picture: for the person who may control it.
    { DesktopExtension::POWER_CONTROL, "power_control", true, false },
    { DesktopExtension::REMOTE_UPDATE, "remote_update", true, false },
    { DesktopExtension::SYSTEM_INFO, "system_info", true, true },
    { DesktopExtension::VIDEO_RECORDING, "video_recording", true, true },
    { DesktopExtension::TASK_MANAGER, "task_manager", true, false },
    { DesktopExtension::VIDEO_PAUSE, "video_pause", true, true },
    { DesktopExtension::AUDIO_PAUSE, "audio_pause", true, true },
    { DesktopExtension::SCREEN_TYPE, "screen_type", true, true },
};

constexpr const char* desktopExtensionName(DesktopExtension extension)
{
    return kDesktopExtensions[static_cast<size_t>(extension)].name;
}

namespace desktop_extensions_internal {

constexpr bool accepts(const DesktopExtensionInfo& info, bool manage)
{
    return manage ? info.manage : info.view;
}

// The length of the list with its terminating null.
constexpr size_t listSize(bool manage)
{
    size_t size = 0;
    for (const DesktopExtensionInfo& info : kDesktopExtensions)
    {
        if (!accepts(info, manage))
            continue;
        if (size != 0)
            ++size;
        for (const char* c = info.name; *c; ++c)
            ++size;
    }
    return size + 1;
}

template <bool kManage>
constexpr std::array<char, listSize(kManage)> makeList()
{
    std::array<char, listSize(kManage)> list{};
    size_t at = 0;
    for (const DesktopExtensionInfo& info : kDesktopExtensions)
    {
        if (!accepts(info, kManage))
            continue;
        if (at != 0)
            list[at++] = ';';
        for (const char* c = info.name; *c; ++c)
            list[at++] = *c;
    }
    return list;
}

template <bool kManage>
inline constexpr std::array<char, listSize(kManage)> kList = makeList<kManage>();

} // namespace desktop_extensions_internal

// "select_screen;preferred_size;...": the extensions a session accepts, null-terminated.
inline constexpr const char* kManageExtensionList = desktop_extensions_internal::kList<true>.data();
inline constexpr const char* kViewExtensionList = desktop_extensions_internal::kList<false>.data();

} // namespace host

#endif // HOST_DESKTOP_DESKTOP_EXTENSIONS_H
